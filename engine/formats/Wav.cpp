/*
 * Reads and writes RIFF/WAVE audio. walkChunks finds the format and data chunks through a
 * read-at-offset callback, which lets files on disk (pread) and bytes in memory share one parser;
 * walkStream does the same strictly in order for unseekable input. samplingOf turns the format
 * into a decoder and a frame size, and decodeFrames averages each frame's channels into one float.
 * Reader pulls the data chunk in bounded pieces. Writer first writes a header claiming no samples,
 * appends encoded blocks, and on finish rewrites the header with the real count before OutputFile
 * commits it; without finish nothing lands at the path.
 */
#include "engine/formats/Wav.h"

#include "engine/EngineError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace vvx::engine::Wav {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Format tags of the fmt chunk: integer PCM, IEEE float, and extensible, which carries the real
// tag in its subformat.
constexpr std::uint16_t formatPCM = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;
// RIFF size fields are 32 bits; every size the writer puts in a header is checked against this.
constexpr std::uint64_t maxRiffSize = std::numeric_limits<std::uint32_t>::max();
// The most bytes a read holds at once, unless one frame is larger.
constexpr std::uint64_t kReadPieceBytes = 64 * 1024;

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// Little-endian: bytes 0x34, 0x12 give 0x1234.
std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Only four bytes are compared; the fifth char of id is its terminating NUL.
bool isId(const std::uint8_t* p, const char (&id)[5]) {
    return std::memcmp(p, id, 4) == 0;
}

// These defaults stay when a file has no fmt chunk, so a data chunk alone decodes as 16 kHz mono
// 16-bit PCM.
struct Format {
    std::uint16_t tag = formatPCM;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 16000;
    std::uint16_t bits = 16;
};

// The fields must lie inside both the chunk and the file: `available` is how much of the
// chunk's body the file holds. Anything shorter is refused rather than read past.
Format parseFormat(const std::uint8_t* p, std::uint64_t available) {
    // Sixteen bytes hold tag, channels, rate, byte rate, block align and bits; bits sit at offset
    // 14, and byte rate and block align are not used.
    if (available < 16) throw EngineError("WAV fmt chunk cut short");
    Format format{u16(p), u16(p + 2), u32(p + 4), u16(p + 14)};
    if (format.tag == formatExtensible) {
        // In the extensible layout the subformat starts at offset 24, and its first two bytes are
        // the tag that counts.
        if (available < 26) throw EngineError("WAV fmt chunk cut short");
        format.tag = u16(p + 24);
    }
    return format;
}

// The most the fmt parser ever reads, so a fixed buffer of this size is enough.
constexpr std::size_t fmtFieldsSize = 26;

using Decoder = float (*)(const std::uint8_t*);

// Captureless lambdas convert to the plain function pointer; any other pairing, such as 12-bit PCM
// or 16-bit float, yields no decoder.
std::optional<Decoder> decoderFor(const Format& format) {
    if (format.tag == formatPCM) {
        switch (format.bits) {
        case 8: // 8-bit WAV samples are unsigned, centred on 128
            // Byte 0 gives -1.0, 128 gives 0, 255 gives 127/128.
            return [](const std::uint8_t* p) { return static_cast<float>(p[0] - 128) / 128.0f; };
        case 16:
            return [](const std::uint8_t* p) {
                return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
            };
        case 24:
            return [](const std::uint8_t* p) {
                // The three bytes go into the top of a 32-bit word and an arithmetic shift brings
                // them down sign-extended: FF FF FF becomes 0xFFFFFF00, then -1, so -1/8388608.
                const std::uint32_t bytes = std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]} << 16 |
                                            std::uint32_t{p[2]} << 24;
                const std::int32_t v = static_cast<std::int32_t>(bytes) >> 8; // sign from p[2]
                return static_cast<float>(v) / 8388608.0f;
            };
        case 32:
            return [](const std::uint8_t* p) {
                // Scales by 2^-31, so the most negative value maps to exactly -1.0.
                return std::ldexp(static_cast<float>(static_cast<std::int32_t>(u32(p))), -31);
            };
        }
    } else if (format.tag == formatFloat) {
        switch (format.bits) {
        case 32:
            return [](const std::uint8_t* p) { return std::bit_cast<float>(u32(p)); };
        case 64:
            return [](const std::uint8_t* p) {
                const std::uint64_t bits = u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
                return static_cast<float>(std::bit_cast<double>(bits));
            };
        }
    }
    return {};
}

// Takes 32 bits but keeps only the low 16.
void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void putId(Bytes& out, const char (&id)[5]) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(id[i]));
}

// The 44-byte header of a mono file; refuses what its 32-bit fields can't hold.
Bytes header(std::uint16_t tag, std::uint32_t bytesPerSample, std::size_t count,
             std::int64_t sampleRate) {
    // The byte-rate field holds rate × bytes per sample, so for float32 the rate may be at most
    // 4294967295 / 4 = 1073741823.
    if (sampleRate < 1 || static_cast<std::uint64_t>(sampleRate) > maxRiffSize / bytesPerSample)
        throw EngineError("WAV sample rate out of range: " + std::to_string(sampleRate));
    // The RIFF size is 36 + data bytes; for pcm16 that allows (4294967295 − 36) / 2 = 2147483629
    // samples.
    if (count > (maxRiffSize - 36) / bytesPerSample)
        throw EngineError("too many samples for a WAV file: " + std::to_string(count));
    const auto dataSize = static_cast<std::uint32_t>(count * bytesPerSample);
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    Bytes out;
    putId(out, "RIFF");
    // 36 counts everything after this field up to the samples: "WAVE" 4, fmt chunk 8 + 16, data
    // chunk head 8; with the first 8 bytes that makes the 44-byte header.
    put32(out, 36 + dataSize);
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, 16);
    put16(out, tag);
    put16(out, 1);
    put32(out, rate);
    put32(out, rate * bytesPerSample);
    // Block align equals bytes per sample because the file is mono.
    put16(out, bytesPerSample);
    put16(out, bytesPerSample * 8);
    putId(out, "data");
    put32(out, dataSize);
    return out;
}

struct Layout {
    Format format;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
};

// Reads up to n bytes from offset on into a buffer; fewer only at the end of the file.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::uint8_t* into, std::size_t n)>;

// Walks every chunk of a file of the given size: the last format and data chunks count, and
// data runs to the end of its chunk or of the file, whichever comes first.
Layout walkChunks(const ReadAt& readAt, std::uint64_t size, const std::string& name) {
    // A file of exactly 12 bytes is refused as well: it has no room for a single chunk.
    std::uint8_t head[12];
    if (size <= 12 || readAt(0, head, 12) != 12 || !isId(head, "RIFF") || !isId(head + 8, "WAVE"))
        throw EngineError("not a WAV file: " + name);

    Layout layout;
    bool data = false;
    // at <= size keeps size - at from wrapping when a chunk claims more than the file holds; the
    // loop then ends.
    for (std::uint64_t at = 12; at <= size && size - at >= 8;) {
        std::uint8_t chunk[8];
        if (readAt(at, chunk, 8) != 8) throw EngineError("not a WAV file: " + name);
        const std::uint32_t chunkSize = u32(chunk + 4);
        const std::uint64_t body = at + 8;
        // A chunk claiming 0xFFFFFFFF bytes with its body at 44 in a 1000-byte file counts as 956.
        const std::uint64_t inFile = std::min<std::uint64_t>(chunkSize, size - body);
        if (isId(chunk, "fmt ")) {
            std::uint8_t fields[fmtFieldsSize];
            // got is what the file actually holds of the first 26 bytes, so parseFormat refuses a
            // truncated chunk rather than reading stale bytes.
            const auto got = readAt(body, fields, std::min<std::uint64_t>(inFile, fmtFieldsSize));
            layout.format = parseFormat(fields, got);
        } else if (isId(chunk, "data")) {
            // A later data chunk overwrites an earlier one, so the last counts.
            layout.dataOffset = body;
            layout.dataLength = inFile;
            data = true;
        }
        // Bodies are padded to an even length: a chunk of 17 bytes is followed by one pad byte.
        at = body + chunkSize + (chunkSize & 1);
    }
    if (!data) throw EngineError("WAV without data chunk");
    return layout;
}

struct Sampling {
    Decoder decode;
    std::size_t bytesPerSample;
    unsigned channels;
    std::uint64_t frameSize;
};

Sampling samplingOf(const Format& format) {
    // Channels of 0, or bits below 8, give a frame size of 0 and are refused; bits/8 truncates,
    // but decoderFor refuses such widths anyway.
    const std::uint64_t frameSize = std::uint64_t{format.channels} * (format.bits / 8);
    if (frameSize == 0) throw EngineError("WAV frame size 0");
    const auto decode = decoderFor(format);
    if (!decode)
        throw EngineError("unsupported WAV sample format: tag " + std::to_string(format.tag) +
                          ", " + std::to_string(format.bits) + " bits");
    return {*decode, std::size_t{format.bits / 8u}, format.channels, frameSize};
}

void decodeFrames(const Sampling& sampling, const std::uint8_t* p, std::size_t frames, float* out) {
    for (std::size_t f = 0; f < frames; ++f) {
        // Starting from the first channel keeps a mono -0.0 as it is.
        double sum = static_cast<double>(sampling.decode(p));
        p += sampling.bytesPerSample;
        for (unsigned c = 1; c < sampling.channels; ++c, p += sampling.bytesPerSample)
            sum += static_cast<double>(sampling.decode(p));
        out[f] = static_cast<float>(sum / sampling.channels);
    }
}

// Reads until n bytes or the end; retries what signals interrupt.
std::size_t readFully(int fd, std::uint8_t* into, std::size_t n, std::optional<std::uint64_t> at,
                      const std::string& name) {
    std::size_t done = 0;
    // With an offset, pread leaves the descriptor's position alone; without one, read advances it.
    // Fewer than n bytes come back only when a read returns 0.
    while (done < n) {
        const ssize_t got = at ? ::pread(fd, into + done, n - done, static_cast<off_t>(*at + done))
                               : ::read(fd, into + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throwFileError("cannot read WAV file", name, errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Skips n bytes of a stream by reading them.
void skip(int fd, std::uint64_t n, const std::string& name) {
    std::uint8_t scratch[4096];
    while (n > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
        const auto got = readFully(fd, scratch, want, std::nullopt, name);
        // An early end stops the skip quietly; the next chunk-header read then fails.
        if (got == 0) return;
        n -= got;
    }
}

// The layout of a stream up to its data chunk, whose body is next to read.
Layout walkStream(int fd, const std::string& name) {
    std::uint8_t head[12];
    if (readFully(fd, head, 12, std::nullopt, name) != 12 || !isId(head, "RIFF") ||
        !isId(head + 8, "WAVE"))
        throw EngineError("not a WAV file: " + name);
    Layout layout;
    for (;;) {
        std::uint8_t chunk[8];
        if (readFully(fd, chunk, 8, std::nullopt, name) != 8)
            throw EngineError("WAV without data chunk");
        const std::uint32_t chunkSize = u32(chunk + 4);
        // The body is left unread for Reader::read; the length is what the header claims, since a
        // stream's real end is unknown until reached.
        if (isId(chunk, "data")) {
            layout.dataLength = chunkSize;
            return layout;
        }
        // rest covers body and pad byte; whatever the fmt read took is subtracted, so a 40-byte
        // fmt chunk leaves 14 to skip and a 17-byte one leaves the pad byte.
        std::uint64_t rest = chunkSize + (chunkSize & 1);
        if (isId(chunk, "fmt ")) {
            std::uint8_t fields[fmtFieldsSize];
            const auto want = std::min<std::uint64_t>(chunkSize, fmtFieldsSize);
            const auto got = readFully(fd, fields, want, std::nullopt, name);
            layout.format = parseFormat(fields, got);
            rest -= got;
        }
        skip(fd, rest, name);
    }
}

} // namespace

// ownsFd is set only by open: a stream's descriptor stays the caller's. position matters only when
// seekable.
struct Reader::State {
    int fd = -1;
    bool ownsFd = false;
    bool seekable = false;
    std::string name;
    std::int64_t sampleRate = 0;
    Sampling sampling{};
    std::uint64_t position = 0;  // of the next byte to read, in a seekable file
    std::uint64_t remaining = 0; // data bytes left, as far as the header or the file knows
    std::vector<std::uint8_t> bytes;

    // Because ownsFd is set right after a successful open, a throw later in open still closes the
    // descriptor.
    ~State() {
        if (ownsFd) ::close(fd);
    }
};

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Reader Reader::open(const fs::path& path) {
    auto state = std::make_unique<State>();
    state->name = path.string();
    state->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (state->fd < 0) throwFileError("cannot open WAV file", path, errno);
    state->ownsFd = true;
    struct stat info {};
    if (::fstat(state->fd, &info) != 0) throwFileError("cannot open WAV file", path, errno);
    // A folder is reported as a file error with EISDIR rather than as a refusal.
    if (S_ISDIR(info.st_mode)) throwFileError("cannot read WAV file", path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw EngineError("refusing to read something that is not a regular file: " + state->name);
    state->seekable = true;
    const int fd = state->fd;
    const Layout layout =
        walkChunks([&](std::uint64_t at, std::uint8_t* into,
                       std::size_t n) { return readFully(fd, into, n, at, path.string()); },
                   static_cast<std::uint64_t>(info.st_size), state->name);
    state->sampling = samplingOf(layout.format);
    state->sampleRate = layout.format.sampleRate;
    state->position = layout.dataOffset;
    state->remaining = layout.dataLength;
    return Reader(std::move(state));
}

Reader Reader::stream(int fd, const std::string& name) {
    auto state = std::make_unique<State>();
    state->fd = fd;
    state->name = name;
    const Layout layout = walkStream(fd, name);
    state->sampling = samplingOf(layout.format);
    state->sampleRate = layout.format.sampleRate;
    state->remaining = layout.dataLength;
    return Reader(std::move(state));
}

std::int64_t Reader::sampleRate() const noexcept {
    return state_->sampleRate;
}

// Only whole frames count: 10 bytes left with 4-byte frames give 2.
std::optional<std::uint64_t> Reader::frames() const noexcept {
    if (!state_->seekable) return {};
    return state_->remaining / state_->sampling.frameSize;
}

std::size_t Reader::read(std::span<float> out) {
    State& s = *state_;
    const std::uint64_t frameSize = s.sampling.frameSize;
    // Bytes come a bounded piece at a time: a header may claim frames of half a megabyte each
    // (65535 channels of 64 bits), and a whole block of those at once would be gigabytes.
    const std::uint64_t perPiece = std::max<std::uint64_t>(1, kReadPieceBytes / frameSize);
    std::size_t done = 0;
    while (done < out.size()) {
        const auto frames = static_cast<std::size_t>(std::min(
            {static_cast<std::uint64_t>(out.size() - done), s.remaining / frameSize, perPiece}));
        if (frames == 0) break;
        s.bytes.resize(frames * frameSize);
        const std::size_t got =
            readFully(s.fd, s.bytes.data(), s.bytes.size(),
                      s.seekable ? std::optional(s.position) : std::nullopt, s.name);
        s.position += got;
        // A short read means the file ended before the header said, so nothing more is expected.
        s.remaining = got < s.bytes.size() ? 0 : s.remaining - got;
        // Bytes of a trailing partial frame are dropped.
        const std::size_t whole = got / frameSize;
        decodeFrames(s.sampling, s.bytes.data(), whole, out.data() + done);
        done += whole;
        if (got < s.bytes.size()) break;
    }
    return done;
}

Audio read(const fs::path& path) {
    Reader reader = Reader::open(path);
    Audio audio;
    audio.sampleRate = reader.sampleRate();
    // open always gives a seekable reader, so frames() has a value; the second resize trims to
    // what was really there if the file shrank.
    audio.samples.resize(static_cast<std::size_t>(*reader.frames()));
    audio.samples.resize(reader.read(audio.samples));
    return audio;
}

Audio decode(std::span<const std::uint8_t> file, const std::string& name) {
    const Layout layout = walkChunks(
        [&](std::uint64_t at, std::uint8_t* into, std::size_t n) {
            // walkChunks only asks within the file, since its chunk lengths are already clamped to
            // the size; the clamp keeps the copy inside the span.
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, file.size() - at));
            std::memcpy(into, file.data() + at, count);
            return count;
        },
        file.size(), name);
    const Sampling sampling = samplingOf(layout.format);
    Audio audio;
    audio.sampleRate = layout.format.sampleRate;
    // dataLength is already clamped to the span, so decoding never reads past it; a trailing
    // partial frame is dropped.
    audio.samples.resize(layout.dataLength / sampling.frameSize);
    decodeFrames(sampling, file.data() + layout.dataOffset, audio.samples.size(),
                 audio.samples.data());
    return audio;
}

namespace {

// Every encoding other than float32 is treated as pcm16 here.
std::uint16_t tagOf(Encoding encoding) {
    return encoding == Encoding::float32 ? formatFloat : formatPCM;
}
std::uint32_t bytesPerSampleOf(Encoding encoding) {
    return encoding == Encoding::float32 ? 4 : 2;
}

// The header of a file with no samples yet, once its fields are known to hold `expected`.
Bytes openingHeader(Encoding encoding, std::int64_t sampleRate, std::uint64_t expected) {
    // Built only for its checks and discarded; the header that is written claims no samples until
    // finish rewrites it.
    header(tagOf(encoding), bytesPerSampleOf(encoding), static_cast<std::size_t>(expected),
           sampleRate);
    return header(tagOf(encoding), bytesPerSampleOf(encoding), 0, sampleRate);
}

} // namespace

Writer::Writer(const fs::path& path, std::int64_t sampleRate, Encoding encoding,
               std::uint64_t expected)
    : sampleRate_(sampleRate), encoding_(encoding),
      // Checked before the file is made: nothing is created for a count that can't be written.
      bytes_(openingHeader(encoding, sampleRate, expected)), file_(path) {
    // The header written now is a placeholder that finish overwrites in place.
    file_.write(bytes_);
}

void Writer::append(std::span<const float> samples) {
    // The header refuses a count its fields can't hold.
    header(tagOf(encoding_), bytesPerSampleOf(encoding_),
           static_cast<std::size_t>(count_ + samples.size()), sampleRate_);
    // The check above threw before anything was written, leaving count_ and the file as they were.
    bytes_.clear();
    if (encoding_ == Encoding::float32) {
        for (float s : samples)
            put32(bytes_, std::bit_cast<std::uint32_t>(s));
    } else {
        for (float s : samples) {
            const double clamped = std::isnan(s) ? 0.0 : std::clamp(double(s), -1.0, 1.0);
            // 0.5 gives 16383.5, which ties to even as 16384; −1 gives −32767, so −32768 is never
            // written.
            const auto v = static_cast<std::int16_t>(std::nearbyint(32767.0 * clamped));
            put16(bytes_, static_cast<std::uint16_t>(v));
        }
    }
    file_.write(bytes_);
    // Counted only after the write succeeded; a failing write throws from OutputFile, which closes
    // and removes the temporary.
    count_ += samples.size();
}

void Writer::finish() {
    // The header now states the real sample count; commit then flushes and renames the file into
    // place.
    file_.writeAt(0, header(tagOf(encoding_), bytesPerSampleOf(encoding_),
                            static_cast<std::size_t>(count_), sampleRate_));
    file_.commit();
}

void writeFloat(const fs::path& path, std::span<const float> samples, std::int64_t sampleRate) {
    // Passing the count as expected lets the constructor refuse it before any file is created.
    Writer writer(path, sampleRate, Encoding::float32, samples.size());
    writer.append(samples);
    writer.finish();
}

void writePCM16(const fs::path& path, std::span<const float> samples, std::int64_t sampleRate) {
    Writer writer(path, sampleRate, Encoding::pcm16, samples.size());
    writer.append(samples);
    writer.finish();
}

} // namespace vvx::engine::Wav
