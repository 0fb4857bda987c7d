// The frames between the application and the set-up process: whatever pieces the socket
// delivers them in, and a stream that breaks the format stops the reader for good.

#include "app/setup/SetupFrames.h"

#include <gtest/gtest.h>

namespace vvx::setup {
namespace {

// These are the types an application-side reader accepts. evaluate is not in the list, so the
// broken-stream test sees it as a frame meant for the other side.
const std::initializer_list<FrameType> toApplication{FrameType::posted, FrameType::quit,
                                                     FrameType::closed, FrameType::menu};

TEST(SetupFrames, FramesComeThroughWholeHoweverTheBytesAreCut) {
    // The payloads cover JSON, an empty body, 70000 bytes (more than 65535, so the length needs
    // more than two bytes) and an embedded NUL. The NUL payload shows that payloads are kept by
    // size, not cut at a terminator.
    const std::vector<Frame> sent{{FrameType::posted, R"({"action":"finish"})"},
                                  {FrameType::closed, ""},
                                  {FrameType::posted, std::string(70000, 'x')},
                                  {FrameType::menu, std::string("a\0b", 3)}};
    std::string stream;
    for (const Frame& frame : sent)
        stream += encodeFrame(frame.type, frame.payload);
    // The header is five bytes: one type byte and a four-byte length. Pieces of 4 cut a header one
    // byte short, pieces of 5 match it exactly, 4096 splits the large payload, and the whole size
    // arrives in one call.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(piece);
        FrameReader reader(toApplication);
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            for (Frame& frame : reader.read(std::string_view(stream).substr(at, piece)))
                got.push_back(std::move(frame));
        EXPECT_EQ(got, sent);
        EXPECT_FALSE(reader.failed());
    }
}

TEST(SetupFrames, ABrokenStreamStopsTheReader) {
    const std::string good = encodeFrame(FrameType::posted, "{}");
    std::string oversized = encodeFrame(FrameType::posted, "");
    // Bytes 1 to 4 hold the length, so setting them all to 0xff claims a payload of about 4 GB.
    oversized[1] = oversized[2] = oversized[3] = oversized[4] = '\xff';
    std::string justOver = encodeFrame(FrameType::posted, "");
    const auto over = static_cast<std::uint32_t>(kMaxFramePayload + 1);
    // This writes kMaxFramePayload + 1 lowest byte first, at offsets 1 to 4, giving a length
    // exactly one byte over the cap.
    for (int i = 0; i < 4; ++i)
        justOver[static_cast<std::size_t>(1 + i)] = static_cast<char>((over >> (8 * i)) & 0xff);
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"an unknown type", std::string("\x63\0\0\0\0", 5), "unexpected type 99"},
        {"type zero", std::string(5, '\0'), "unexpected type 0"},
        {"a type meant for the other side", encodeFrame(FrameType::evaluate, "1"),
         "unexpected type 1"},
        {"a length of 4 GB", oversized, "more than"},
        {"a byte over the cap", justOver, "more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameReader reader(toApplication);
        // The frame before the break still counts; nothing after it does.
        const auto frames = reader.read(good + c.bytes + good);
        EXPECT_EQ(frames.size(), 1u);
        EXPECT_TRUE(reader.failed());
        EXPECT_NE(reader.error().find(c.error), std::string::npos) << reader.error();
        // Even a well-formed frame read after the failure yields nothing.
        EXPECT_TRUE(reader.read(good).empty()) << "a broken stream stays broken";
    }
}

// The reader takes a length equal to the cap. The reader fails on any length over the cap, yet the
// longer payload comes back cut to the cap with no failure, so the cut must happen in encodeFrame.
TEST(SetupFrames, ALengthAtTheCapIsTakenAndLongerPayloadsAreCutToIt) {
    const std::string atCap(kMaxFramePayload, 'a');
    FrameReader reader(toApplication);
    auto frames = reader.read(encodeFrame(FrameType::posted, atCap));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload.size(), kMaxFramePayload);
    frames = reader.read(encodeFrame(FrameType::posted, atCap + "more"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, atCap);
    EXPECT_FALSE(reader.failed());
}

} // namespace
} // namespace vvx::setup
