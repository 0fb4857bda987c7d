#pragma once
// RIFF/WAVE files: a reader that turns integer PCM (8, 16, 24, 32 bits) or float (32, 64 bits)
// files of any channel count, plain or extensible, into mono float samples, whole or block by
// block; and writers of mono 32-bit float and 16-bit integer files, whole or block by block.
//
// Errors: a failing file read or write throws std::filesystem::filesystem_error; a file that
// isn't a WAV file this reader can decode, and samples or rates the header can't hold, throw
// EngineError; so do the refusals of OutputFile, which every writer writes through.

#include "engine/formats/OutputFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vvx::engine::Wav {

struct Audio {
    std::vector<float> samples; // channels averaged into one
    std::int64_t sampleRate = 0;
};

// Reads one file in blocks, so memory stays the same whatever the file's length or rate.
class Reader {
  public:
    // A regular file, whose chunks are laid out the way read() takes them. Anything else (a
    // device, a FIFO) is refused with an EngineError: it may never end.
    static Reader open(const std::filesystem::path& path);
    // A stream read on purpose, such as standard input: the format chunk must come before the
    // data, which runs to the end of its chunk or of the stream. name stands for it in messages.
    static Reader stream(int fd, const std::string& name);
    ~Reader();
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;

    std::int64_t sampleRate() const noexcept;
    // Frames still to come; absent for a stream, whose length shows only at its end.
    std::optional<std::uint64_t> frames() const noexcept;
    // Fills out with the next frames, channels averaged; fewer than asked only at the end.
    std::size_t read(std::span<float> out);

  private:
    struct State;
    explicit Reader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

Audio read(const std::filesystem::path& path);
// The same for a file's bytes already in memory; name stands for the file in messages.
Audio decode(std::span<const std::uint8_t> bytes, const std::string& name);

enum class Encoding { float32, pcm16 };

// Writes one mono file in blocks; nothing lands at path until finish(). See OutputFile for
// what it replaces.
class Writer {
  public:
    // Refuses a rate the header can't hold, or more than the header can hold of expected.
    Writer(const std::filesystem::path& path, std::int64_t sampleRate, Encoding encoding,
           std::uint64_t expected = 0);
    // Refuses, before writing any of them, samples beyond what the header can hold.
    void append(std::span<const float> samples);
    void finish();

  private:
    std::int64_t sampleRate_;
    Encoding encoding_;
    std::uint64_t count_ = 0;
    std::vector<std::uint8_t> bytes_;
    OutputFile file_;
};

// Both writers create missing folders and replace the file at path in one step: the bytes go
// to a temporary file beside it, which is renamed into place once complete.
void writeFloat(const std::filesystem::path& path, std::span<const float> samples,
                std::int64_t sampleRate);
// Samples are clamped to -1...1 and scaled by 32767, rounding to nearest (ties to even);
// NaN writes 0.
void writePCM16(const std::filesystem::path& path, std::span<const float> samples,
                std::int64_t sampleRate);

} // namespace vvx::engine::Wav
