#include "engine/formats/Wav.h"

#include "engine/EngineError.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace vvx::engine::Wav {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t formatPCM = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;
constexpr std::uint64_t maxRiffSize = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool isId(const std::uint8_t* p, const char (&id)[5]) {
    return std::memcmp(p, id, 4) == 0;
}

Bytes readFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwFileError("cannot open WAV file", path, errno);
    Bytes bytes;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throwFileError("cannot read WAV file", path, error);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

struct Format {
    std::uint16_t tag = formatPCM;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 16000;
    std::uint16_t bits = 16;
};

// The fields must lie inside both the chunk and the file; anything shorter is refused rather
// than read past.
Format parseFormat(std::span<const std::uint8_t> file, std::uint64_t body, std::uint32_t size) {
    const auto holds = [&](std::uint64_t length) {
        return size >= length && body + length <= file.size();
    };
    if (!holds(16)) throw EngineError("WAV fmt chunk cut short");
    const std::uint8_t* p = file.data() + body;
    Format format{u16(p), u16(p + 2), u32(p + 4), u16(p + 14)};
    if (format.tag == formatExtensible) {
        if (!holds(26)) throw EngineError("WAV fmt chunk cut short");
        format.tag = u16(p + 24);
    }
    return format;
}

using Decoder = float (*)(const std::uint8_t*);

std::optional<Decoder> decoderFor(const Format& format) {
    if (format.tag == formatPCM) {
        switch (format.bits) {
        case 8: // 8-bit WAV samples are unsigned, centred on 128
            return [](const std::uint8_t* p) { return static_cast<float>(p[0] - 128) / 128.0f; };
        case 16:
            return [](const std::uint8_t* p) {
                return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
            };
        case 24:
            return [](const std::uint8_t* p) {
                const std::uint32_t bytes = p[0] << 8 | p[1] << 16 | std::uint32_t{p[2]} << 24;
                const std::int32_t v = static_cast<std::int32_t>(bytes) >> 8; // sign from p[2]
                return static_cast<float>(v) / 8388608.0f;
            };
        case 32:
            return [](const std::uint8_t* p) {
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

// Writes the whole file beside its destination first, so that a failure never leaves a
// half-written file where a good one was.
void replaceFile(const fs::path& path, const Bytes& bytes) {
    const fs::path folder = path.parent_path();
    if (!folder.empty()) fs::create_directories(folder);
    static std::atomic<unsigned> counter{0};
    fs::path temporary;
    int fd = -1;
    while (fd < 0) {
        std::string name = ".";
        name.append(path.filename().string()).append(".").append(std::to_string(::getpid()));
        name.append(".").append(std::to_string(counter++)).append(".tmp");
        temporary = folder / name;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throwFileError("cannot create WAV file", path, errno);
    }
    const auto fail = [&](const char* what) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throwFileError(what, path, error);
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write WAV file");
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail("cannot write WAV file");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail("cannot write WAV file");
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace WAV file");
}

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
    if (sampleRate < 1 || static_cast<std::uint64_t>(sampleRate) > maxRiffSize / bytesPerSample)
        throw EngineError("WAV sample rate out of range: " + std::to_string(sampleRate));
    if (count > (maxRiffSize - 36) / bytesPerSample)
        throw EngineError("too many samples for a WAV file: " + std::to_string(count));
    const auto dataSize = static_cast<std::uint32_t>(count * bytesPerSample);
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    Bytes out;
    out.reserve(44 + dataSize);
    putId(out, "RIFF");
    put32(out, 36 + dataSize);
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, 16);
    put16(out, tag);
    put16(out, 1);
    put32(out, rate);
    put32(out, rate * bytesPerSample);
    put16(out, bytesPerSample);
    put16(out, bytesPerSample * 8);
    putId(out, "data");
    put32(out, dataSize);
    return out;
}

} // namespace

Audio read(const fs::path& path) {
    return decode(readFile(path), path.string());
}

Audio decode(std::span<const std::uint8_t> file, const std::string& name) {
    if (file.size() <= 12 || !isId(file.data(), "RIFF") || !isId(file.data() + 8, "WAVE"))
        throw EngineError("not a WAV file: " + name);

    Format format;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> data; // offset, length
    for (std::uint64_t at = 12; at <= file.size() && file.size() - at >= 8;) {
        const std::uint8_t* chunk = file.data() + at;
        const std::uint32_t size = u32(chunk + 4);
        const std::uint64_t body = at + 8;
        if (isId(chunk, "fmt ")) {
            format = parseFormat(file, body, size);
        } else if (isId(chunk, "data")) {
            data = {body, std::min<std::uint64_t>(size, file.size() - body)};
        }
        at = body + size + (size & 1);
    }
    if (!data) throw EngineError("WAV without data chunk");

    const std::uint64_t frameSize = std::uint64_t{format.channels} * (format.bits / 8);
    if (frameSize == 0) throw EngineError("WAV frame size 0");
    const auto decode = decoderFor(format);
    if (!decode)
        throw EngineError("unsupported WAV sample format: tag " + std::to_string(format.tag) +
                          ", " + std::to_string(format.bits) + " bits");

    const std::uint64_t frames = data->second / frameSize;
    Audio audio;
    audio.sampleRate = format.sampleRate;
    audio.samples.resize(frames);
    const std::uint8_t* p = file.data() + data->first;
    const std::size_t bytesPerSample = format.bits / 8;
    for (std::uint64_t f = 0; f < frames; ++f) {
        // Starting from the first channel keeps a mono -0.0 as it is.
        double sum = static_cast<double>((*decode)(p));
        p += bytesPerSample;
        for (unsigned c = 1; c < format.channels; ++c, p += bytesPerSample)
            sum += static_cast<double>((*decode)(p));
        audio.samples[f] = static_cast<float>(sum / format.channels);
    }
    return audio;
}

void writeFloat(const fs::path& path, std::span<const float> samples, std::int64_t sampleRate) {
    Bytes out = header(formatFloat, 4, samples.size(), sampleRate);
    for (float s : samples)
        put32(out, std::bit_cast<std::uint32_t>(s));
    replaceFile(path, out);
}

void writePCM16(const fs::path& path, std::span<const float> samples, std::int64_t sampleRate) {
    Bytes out = header(formatPCM, 2, samples.size(), sampleRate);
    for (float s : samples) {
        const double clamped = std::isnan(s) ? 0.0 : std::clamp(double(s), -1.0, 1.0);
        const auto v = static_cast<std::int16_t>(std::nearbyint(32767.0 * clamped));
        put16(out, static_cast<std::uint16_t>(v));
    }
    replaceFile(path, out);
}

} // namespace vvx::engine::Wav
