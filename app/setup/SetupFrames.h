#pragma once
// What the application and the process that shows the set-up page say to each other over their
// socket: frames of one type byte, a four-byte little-endian length and that many bytes. Either
// side reads the other's bytes with a FrameReader; a stream that breaks the format ends the
// conversation, never the reader.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::setup {

enum class FrameType : std::uint8_t {
    // To the page's process.
    evaluate = 1, // a script to run in the page
    close,        // close the window
    declineSheet, // show "Quit Veilvox?" on the window
    raise,        // bring the window forward
    // To the application.
    posted, // what the page posted, as JSON text
    quit,   // the decline sheet's Quit, or the window's Quit menu item
    closed, // the window closed; the process ends next
    menu,   // a menu item of the application's own: "about" or "settings"
};

struct Frame {
    FrameType type;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

// The largest payload either side sends or takes: a state push with the terms' whole text is
// tens of kilobytes.
inline constexpr std::size_t kMaxFramePayload = 4 * 1024 * 1024;
inline constexpr std::size_t kFrameHeader = 5;

// The bytes of one frame; the payload is cut at kMaxFramePayload.
std::string encodeFrame(FrameType type, std::string_view payload);

class FrameReader {
  public:
    // The types this side takes; any other stops the stream.
    explicit FrameReader(std::initializer_list<FrameType> accepted);

    // Takes bytes as they arrive and returns the frames they complete. Once the stream breaks
    // the format, error() says how and nothing after the break is returned.
    std::vector<Frame> read(std::string_view bytes);
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }

  private:
    std::vector<FrameType> accepted_;
    std::string pending_;
    std::string error_;
};

} // namespace vvx::setup
