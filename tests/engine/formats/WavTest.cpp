/*
 * Tests Wav::read and the writers writeFloat and writePCM16 against files built byte by byte. The
 * helpers put, chunk, fmtBody and riff follow the RIFF layout: a 12-byte RIFF/WAVE header, then
 * chunks with a 4-byte id, a 4-byte little-endian length and a body padded to an even length. The
 * WavFiles fixture writes those bytes into a fresh temporary directory, reads files back and lists
 * the directory, so tests check both the decoded samples and that writes leave no stray files.
 * Where sox is installed, files are also exchanged with it in both directions.
 */
#include "engine/formats/Wav.h"
#include "engine/EngineError.h"
#include "tests/support/EngineErrorOf.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>

namespace fs = std::filesystem;
namespace Wav = vvx::engine::Wav;
using vvx::engine::EngineError;
using Bytes = std::vector<std::uint8_t>;

namespace {

// --- Building files byte by byte

void put(Bytes& b, std::uint64_t v, int size) {
    // Appends the low size bytes of v, least significant first, since RIFF fields are
    // little-endian; put(b, 0x1234, 2) appends 0x34 then 0x12.
    for (int i = 0; i < size; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// declared lets a chunk claim a length that differs from its body, such as a data chunk longer
// than the file; an odd body gets one pad byte that the length does not count.
Bytes chunk(const char* id, const Bytes& body, std::optional<std::uint32_t> declared = {}) {
    Bytes b(id, id + 4);
    put(b, declared.value_or(static_cast<std::uint32_t>(body.size())), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
    return b;
}

// Byte rate and block align are derived from the arguments, so 8000 Hz mono 16-bit gives 16000 and
// 2. With a subFormat the body grows from 16 to 40 bytes, and the sub-format code sits at offset
// 24.
Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
              std::optional<std::uint16_t> subFormat = {}) {
    Bytes b;
    put(b, tag, 2);
    put(b, channels, 2);
    put(b, rate, 4);
    put(b, rate * channels * (bits / 8), 4);
    put(b, channels * (bits / 8), 2);
    put(b, bits, 2);
    if (subFormat) {
        put(b, 22, 2);   // extension size
        put(b, bits, 2); // valid bits
        put(b, 0, 4);    // channel mask
        put(b, *subFormat, 2);
        const std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), guidTail, guidTail + 14);
    }
    return b;
}

// The RIFF length counts everything after its own field, that is "WAVE" plus all chunks, so
// riff({}) is exactly 12 bytes.
Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes body{'W', 'A', 'V', 'E'};
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes b{'R', 'I', 'F', 'F'};
    put(b, body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Negative values wrap through uint16_t to their two's-complement bytes, so -32768 is written as
// 0x8000.
Bytes le16(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values)
        put(b, static_cast<std::uint16_t>(v), 2);
    return b;
}

class WavFiles : public ::testing::Test {
  protected:
    // Overwrites any earlier file of the same name, since many cases reuse in.wav.
    fs::path file(const Bytes& bytes, const std::string& name = "in.wav") const {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return dir / name;
    }
    static Bytes contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes the bytes to in.wav and returns the message that reading it produces, to be compared
    // with the exact expected text.
    std::string engineError(const Bytes& bytes) const {
        return vvx::testing::engineErrorOf([&] { Wav::read(file(bytes)); });
    }

    // temp is declared before dir, so it is built first and dir can take its path.
    const vvx::testing::TempDir temp;
    const fs::path dir = temp.path();
};

} // namespace

// --- Reading

TEST_F(WavFiles, DecodesEverySupportedSampleFormat) {
    struct Case {
        const char* what;
        Bytes file;
        std::vector<float> samples;
    };
    Bytes pcm8, pcm24, pcm32, float32, float64;
    // 8-bit samples are unsigned, centred on 0x80: 0x00 gives -1, 0x80 gives 0 and 0xFF gives
    // 127/128.
    for (std::uint64_t v : {0x00, 0x80, 0xFF})
        put(pcm8, v, 1);
    // 0x800000 is the most negative 24-bit value, 0x400000 is half scale, and 0xFFFFFF is -1,
    // which gives -1/8388608.
    for (std::uint64_t v : {0x800000, 0x400000, 0xFFFFFF})
        put(pcm24, v, 3);
    // 0x80000000 gives -1, 0x40000000 gives 0.5, and 1 gives 2^-31.
    for (std::uint64_t v : {0x80000000u, 0x40000000u, 1u})
        put(pcm32, v, 4);
    for (float f : {0.25f, -2.5f})
        put(float32, std::bit_cast<std::uint32_t>(f), 4);
    for (double d : {0.125, -1.0 / 3})
        put(float64, std::bit_cast<std::uint64_t>(d), 8);
    // Integer PCM is divided by 2^(bits-1), so 16384/32768 = 0.5. Floats pass through unclamped,
    // -2.5 included, and doubles are narrowed to float. Stereo frames are averaged, so 0x4000 and
    // 0xC000 (0.5 and -0.5) give 0.
    const Case cases[] = {
        {"8-bit",
         riff({chunk("fmt ", fmtBody(1, 1, 8000, 8)), chunk("data", pcm8)}),
         {-1.0f, 0.0f, 127.0f / 128}},
        {"16-bit",
         riff({chunk("fmt ", fmtBody(1, 1, 8000, 16)), chunk("data", le16({16384, -32768, 1}))}),
         {0.5f, -1.0f, 1.0f / 32768}},
        {"24-bit",
         riff({chunk("fmt ", fmtBody(1, 1, 8000, 24)), chunk("data", pcm24)}),
         {-1.0f, 0.5f, -1.0f / 8388608}},
        {"32-bit",
         riff({chunk("fmt ", fmtBody(1, 1, 8000, 32)), chunk("data", pcm32)}),
         {-1.0f, 0.5f, std::ldexp(1.0f, -31)}},
        {"float",
         riff({chunk("fmt ", fmtBody(3, 1, 8000, 32)), chunk("data", float32)}),
         {0.25f, -2.5f}},
        {"double",
         riff({chunk("fmt ", fmtBody(3, 1, 8000, 64)), chunk("data", float64)}),
         {0.125f, static_cast<float>(-1.0 / 3)}},
        {"extensible float",
         riff({chunk("fmt ", fmtBody(0xFFFE, 1, 8000, 32, 3)), chunk("data", float32)}),
         {0.25f, -2.5f}},
        {"extensible PCM",
         riff({chunk("fmt ", fmtBody(0xFFFE, 1, 8000, 16, 1)), chunk("data", le16({16384}))}),
         {0.5f}},
        {"stereo averaged",
         riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)),
               chunk("data", le16({0x4000, 0xC000, 0x4000, 0x4000}))}),
         {0.0f, 0.5f}},
    };
    for (const auto& c : cases) {
        const auto audio = Wav::read(file(c.file));
        EXPECT_EQ(audio.sampleRate, 8000) << c.what;
        EXPECT_EQ(audio.samples, c.samples) << c.what;
    }
}

TEST_F(WavFiles, WalksChunksTheWayTheFileLaysThemOut) {
    struct Case {
        const char* what;
        Bytes file;
        std::vector<float> samples;
        std::int64_t rate;
    };
    // The data chunk declares 100 bytes but holds 4, so only the 4 are read.
    Bytes cutData =
        riff({chunk("fmt ", fmtBody(1, 1, 22050, 16)), chunk("data", le16({16384, 16384}), 100)});
    // Three samples in stereo: the unpaired third sample is dropped.
    Bytes halfFrame =
        riff({chunk("fmt ", fmtBody(1, 2, 22050, 16)), chunk("data", le16({16384, 16384, 1}))});
    // Without fmt, 16-bit mono at 16 kHz is assumed. Unknown chunks, and the pad byte after the
    // 3-byte LIST, are skipped. A later data chunk replaces an earlier one.
    const Case cases[] = {
        {"no fmt: 16-bit mono 16 kHz", riff({chunk("data", le16({16384}))}), {0.5f}, 16000},
        {"odd chunk padded, other chunks skipped",
         riff({chunk("LIST", Bytes{1, 2, 3}), chunk("fmt ", fmtBody(1, 1, 22050, 16)),
               chunk("fact", Bytes(4, 0)), chunk("data", le16({-16384}))}),
         {-0.5f},
         22050},
        {"later data replaces earlier",
         riff({chunk("data", le16({1})), chunk("data", le16({16384, 16384}))}),
         {0.5f, 0.5f},
         16000},
        {"data cut at the end of the file", cutData, {0.5f, 0.5f}, 22050},
        {"incomplete last frame ignored", halfFrame, {0.5f}, 22050},
        {"empty data", riff({chunk("data", {})}), {}, 16000},
    };
    for (const auto& c : cases) {
        const auto audio = Wav::read(file(c.file));
        EXPECT_EQ(audio.samples, c.samples) << c.what;
        EXPECT_EQ(audio.sampleRate, c.rate) << c.what;
    }
}

TEST_F(WavFiles, RefusesWhatItCannotDecode) {
    // 14 bytes stop just before the bits-per-sample field, and the extensible body cut to 24 bytes
    // stops just before its sub-format code.
    Bytes shortFmt = fmtBody(1, 1, 8000, 16);
    shortFmt.resize(14);
    Bytes shortExtensible = fmtBody(0xFFFE, 1, 8000, 32, 3);
    shortExtensible.resize(24);
    Bytes fileCutInFmt = riff({chunk("fmt ", fmtBody(1, 1, 8000, 16))});
    // 12 + 8 + 10 is the RIFF header, the fmt chunk header and 10 of the 16 body bytes, so the
    // declared fmt chunk runs past the end of the file.
    fileCutInFmt.resize(12 + 8 + 10);
    struct Case {
        const char* what;
        Bytes file;
        std::string error;
    };
    // No channels, or 4 bits per sample, make channels × (bits / 8) zero. Tag 2, 12-bit PCM and
    // 16-bit float are refused with the tag and bit count in the message.
    const Case cases[] = {
        {"only another chunk", riff({chunk("LIST", Bytes(6, 0))}), "WAV without data chunk"},
        {"short fmt chunk", riff({chunk("fmt ", shortFmt), chunk("data", le16({1}))}),
         "WAV fmt chunk cut short"},
        {"short extensible fmt", riff({chunk("fmt ", shortExtensible), chunk("data", le16({1}))}),
         "WAV fmt chunk cut short"},
        {"fmt declared longer than the file", fileCutInFmt, "WAV fmt chunk cut short"},
        {"no channels", riff({chunk("fmt ", fmtBody(1, 0, 8000, 16)), chunk("data", le16({1}))}),
         "WAV frame size 0"},
        {"4 bits", riff({chunk("fmt ", fmtBody(1, 1, 8000, 4)), chunk("data", le16({1}))}),
         "WAV frame size 0"},
        {"ADPCM", riff({chunk("fmt ", fmtBody(2, 1, 8000, 16)), chunk("data", le16({1}))}),
         "unsupported WAV sample format: tag 2, 16 bits"},
        {"12-bit", riff({chunk("fmt ", fmtBody(1, 1, 8000, 12)), chunk("data", le16({1}))}),
         "unsupported WAV sample format: tag 1, 12 bits"},
        {"16-bit float", riff({chunk("fmt ", fmtBody(3, 1, 8000, 16)), chunk("data", le16({1}))}),
         "unsupported WAV sample format: tag 3, 16 bits"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engineError(c.file), c.error) << c.what;

    // A bare 12-byte header with no chunks, a header whose fourth byte is changed, and an empty
    // file are all refused with the path in the message.
    Bytes twelve = riff({});
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(engineError(twelve), "not a WAV file: " + (dir / "in.wav").string());
    Bytes rifx = riff({chunk("data", le16({1}))});
    rifx[3] = 'X';
    EXPECT_EQ(engineError(rifx), "not a WAV file: " + (dir / "in.wav").string());
    EXPECT_EQ(engineError(Bytes{}), "not a WAV file: " + (dir / "in.wav").string());

    // A missing path or a directory raises filesystem_error rather than EngineError.
    EXPECT_THROW(Wav::read(dir / "missing.wav"), fs::filesystem_error);
    EXPECT_THROW(Wav::read(dir), fs::filesystem_error);
}

// --- Writing

TEST_F(WavFiles, WritersLayOutTheDocumentedHeader) {
    Wav::writeFloat(dir / "f.wav", std::vector<float>{0.25f, -1.5f}, 48000);
    Bytes expected = riff({chunk("fmt ", fmtBody(3, 1, 48000, 32)), chunk("data", {})});
    // The RIFF length is 36 + 8 at byte 4 and the data length is 8 at byte 40, because two floats
    // are 8 bytes; riff was built with an empty data chunk, so both are set by hand.
    expected[4] = 36 + 8;
    expected[40] = 8;
    put(expected, std::bit_cast<std::uint32_t>(0.25f), 4);
    put(expected, std::bit_cast<std::uint32_t>(-1.5f), 4);
    EXPECT_EQ(contents(dir / "f.wav"), expected);

    // An empty PCM16 file matches riff's own header byte for byte and reads back as no samples at
    // its rate.
    Wav::writePCM16(dir / "i.wav", {}, 16000);
    EXPECT_EQ(contents(dir / "i.wav"),
              riff({chunk("fmt ", fmtBody(1, 1, 16000, 16)), chunk("data", {})}));
    const auto empty = Wav::read(dir / "i.wav");
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.sampleRate, 16000);
}

TEST_F(WavFiles, PCM16RoundsClampsAndWritesNaNAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Samples are scaled by 32767 and clamped symmetrically, so -1.5 and -inf give -32767, never
    // -32768; NaN gives 0.
    Wav::writePCM16(dir / "i.wav", std::vector<float>{0.5f, -1.5f, 1.0f, nan, -inf, -0.5f}, 8000);
    const Bytes bytes = contents(dir / "i.wav");
    // A 44-byte header plus six 2-byte samples.
    ASSERT_EQ(bytes.size(), 44u + 12);
    EXPECT_EQ(Bytes(bytes.begin() + 44, bytes.end()),
              le16({16384, -32767, 32767, 0, -32767, -16384})); // ±16383.5 round to even
}

TEST_F(WavFiles, FloatRoundTripKeepsEverySampleBitForBit) {
    // Signed zero, a subnormal value and the float maximum survive only an exact bit copy; memcmp
    // rather than == keeps -0.0 apart from 0.0.
    const std::vector<float> samples{0.0f, -0.0f, 1e-38f,
                                     3.5f, -1.0f, std::numeric_limits<float>::max()};
    // The sub/dir folders do not exist beforehand, so the writer must create them.
    Wav::writeFloat(dir / "sub/dir/f.wav", samples, 44100);
    const auto audio = Wav::read(dir / "sub/dir/f.wav");
    EXPECT_EQ(audio.sampleRate, 44100);
    ASSERT_EQ(audio.samples.size(), samples.size());
    EXPECT_EQ(std::memcmp(audio.samples.data(), samples.data(), samples.size() * 4), 0);
}

TEST_F(WavFiles, WritingReplacesTheFileInOneStepAndLeavesNothingBehind) {
    Wav::writePCM16(dir / "a.wav", std::vector<float>(1000, 0.5f), 16000);
    Wav::writeFloat(dir / "a.wav", std::vector<float>{0.25f}, 16000);
    EXPECT_EQ(Wav::read(dir / "a.wav").samples, std::vector<float>{0.25f});
    // After replacing a.wav the directory holds only that file, so nothing used along the way
    // remains.
    EXPECT_EQ(entries(), std::vector<std::string>{"a.wav"});

    // A destination the rename can't replace: the error is passed on, no temporary remains.
    fs::create_directories(dir / "taken.wav" / "inside");
    EXPECT_THROW(Wav::writeFloat(dir / "taken.wav", std::vector<float>{1}, 16000),
                 fs::filesystem_error);
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.wav", "taken.wav"}));

    // A folder that can't be created.
    EXPECT_THROW(Wav::writeFloat(dir / "a.wav" / "x.wav", std::vector<float>{1}, 16000),
                 fs::filesystem_error);
    EXPECT_EQ(Wav::read(dir / "a.wav").samples, std::vector<float>{0.25f});
}

TEST_F(WavFiles, RefusesWhatThe32BitHeaderFieldsCannotHold) {
    // A float file's byte rate is rate × 4, which must fit 32 bits: 2^30 × 4 = 2^32 does not, and
    // neither do 0 or negative rates.
    for (std::int64_t rate : {0LL, -8000LL, 1LL << 30, 1LL << 32})
        EXPECT_THROW(Wav::writeFloat(dir / "r.wav", std::vector<float>{0}, rate), EngineError)
            << rate;
    EXPECT_THROW(Wav::writePCM16(dir / "r.wav", std::vector<float>{0}, 1LL << 31), EngineError);
    // (2^31 - 1) × 2 still fits in 32 bits, so this PCM16 rate is written and read back unchanged.
    Wav::writePCM16(dir / "r.wav", std::vector<float>{0}, (1LL << 31) - 1);
    EXPECT_EQ(Wav::read(dir / "r.wav").sampleRate, (1LL << 31) - 1);
    fs::remove(dir / "r.wav");

    // One sample more than fits: never touched, since the header is refused first. The span
    // lies on untouched address space.
    const std::size_t floats = (0xFFFFFFFFull - 36) / 4 + 1;
    const std::size_t shorts = (0xFFFFFFFFull - 36) / 2 + 1;
    // The mapping is sized for the larger span, shorts floats (about 8 GiB), and is anonymous,
    // read-only and without swap reservation.
    const std::size_t bytes = shorts * sizeof(float);
    void* space =
        ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(space, MAP_FAILED);
    const auto* huge = static_cast<const float*>(space);
    EXPECT_THROW(Wav::writeFloat(dir / "big.wav", std::span(huge, floats), 16000), EngineError);
    EXPECT_THROW(Wav::writePCM16(dir / "big.wav", std::span(huge, shorts), 16000), EngineError);
    ::munmap(space, bytes);
    // Neither refused write left a file behind, and r.wav was removed earlier.
    EXPECT_TRUE(entries().empty());
}

// --- Cross-checks with sox, an independent reader and writer

namespace {

// Asks the shell whether both sox and soxi are on the PATH.
bool haveSox() {
    return std::system("command -v sox >/dev/null 2>&1 && command -v soxi >/dev/null 2>&1") == 0;
}

// Collects the command's standard output and strips trailing newlines, so soxi answers compare as
// plain strings. A non-zero exit is a test failure, but the output is still returned. If popen
// fails, the result is empty.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (::pclose(pipe) != 0) ADD_FAILURE() << command << " failed";
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::vector<float> testSignal(std::size_t n, double hz, double rate, double amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return out;
}

} // namespace

TEST_F(WavFiles, SoxReadsWhatWeWrite) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    auto samples = testSignal(1000, 440, 22050, 0.9);
    // Exact full-scale 1 and -1 test the extremes, which become ±32767 in PCM16.
    samples.push_back(1.0f);
    samples.push_back(-1.0f);
    Wav::writeFloat(dir / "f.wav", samples, 22050);
    Wav::writePCM16(dir / "i.wav", samples, 22050);
    struct Case {
        const char* name;
        const char* bits;
        const char* encoding;
    };
    for (auto c :
         {Case{"f.wav", "32", "Floating Point PCM"}, Case{"i.wav", "16", "Signed Integer PCM"}}) {
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(run("soxi -r " + path), "22050") << c.name;
        EXPECT_EQ(run("soxi -c " + path), "1") << c.name;
        EXPECT_EQ(run("soxi -s " + path), "1002") << c.name;
        EXPECT_EQ(run("soxi -b " + path), c.bits) << c.name;
        EXPECT_EQ(run("soxi -e " + path), c.encoding) << c.name;
        run("sox " + path + " -t raw -e floating-point -b 32 -L " + path + ".raw");
        const Bytes raw = contents(path + ".raw");
        ASSERT_EQ(raw.size(), samples.size() * 4) << c.name;
        std::vector<float> decoded(samples.size());
        std::memcpy(decoded.data(), raw.data(), raw.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // sox carries samples as 32-bit integers: floats come back within a few ulps.
            if (c.bits == std::string("32"))
                ASSERT_NEAR(decoded[i], samples[i], 1e-7) << "sample " << i;
            else
                ASSERT_EQ(decoded[i], std::nearbyint(32767.0 * double{samples[i]}) / 32768)
                    << "sample " << i;
        }
    }
}

TEST_F(WavFiles, ReadsWhatSoxWrites) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    struct Case {
        int channels;
        const char* format; // sox output options
        std::uint16_t tag;  // what sox puts in the header, to know the case is the one meant
        float tolerance;
    };
    // sox writes 24-bit and 32-bit integers with tag 0xFFFE unless -t wavpcm forces tag 1, and
    // writes floats with tag 3. Tolerances are one quantisation step for 8-, 16- and 24-bit, and
    // 1e-7 otherwise.
    const Case cases[] = {
        {1, "-b 16 -e signed-integer", 1, 1.0f / 32768},
        {2, "-b 16 -e signed-integer", 1, 1.0f / 32768},
        {2, "-b 8 -e unsigned-integer", 1, 1.0f / 128},
        {1, "-b 24 -e signed-integer", 0xFFFE, 1.0f / 8388608},
        {2, "-b 24 -e signed-integer", 0xFFFE, 1.0f / 8388608},
        {2, "-t wavpcm -b 24 -e signed-integer", 1, 1.0f / 8388608},
        {2, "-b 32 -e signed-integer", 0xFFFE, 1e-7f},
        {1, "-b 32 -e floating-point", 3, 1e-7f},
        {2, "-b 32 -e floating-point", 3, 1e-7f},
        {2, "-b 64 -e floating-point", 3, 1e-7f},
    };
    const std::size_t frames = 2000;
    const auto left = testSignal(frames, 300, 32000, 0.7);
    const auto right = testSignal(frames, 1100, 32000, 0.25);
    for (const auto& c : cases) {
        std::vector<float> interleaved, expected;
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved.push_back(left[i]);
            if (c.channels == 2) interleaved.push_back(right[i]);
            // Stereo is expected back as the average of the two channels.
            expected.push_back(c.channels == 2 ? (left[i] + right[i]) / 2 : left[i]);
        }
        const fs::path raw = dir / "in.raw", wav = dir / "sox.wav";
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(interleaved.data()),
                   std::streamsize(interleaved.size() * 4));
        // -D turns off sox's dither, so integer output differs from the float input by rounding
        // alone.
        run("sox -D -t raw -r 32000 -e floating-point -b 32 -L -c " + std::to_string(c.channels) +
            " " + raw.string() + " " + c.format + " " + wav.string());
        const Bytes header = contents(wav);
        ASSERT_GT(header.size(), 22u);
        // Bytes 20 and 21 hold the format tag when fmt is the first chunk: they follow the 12-byte
        // RIFF header and the 8-byte chunk header.
        EXPECT_EQ(header[20] | header[21] << 8, c.tag) << c.format;

        const auto audio = Wav::read(wav);
        EXPECT_EQ(audio.sampleRate, 32000) << c.format;
        ASSERT_EQ(audio.samples.size(), frames) << c.format;
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_NEAR(audio.samples[i], expected[i], c.tolerance) << c.format << " frame " << i;
    }
}
