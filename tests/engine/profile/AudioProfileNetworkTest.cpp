/*
 * Checks the fixed-size audio model loader and its forward pass in two ways. One compares it with
 * reference outputs that a Python script writes once for the whole suite. The other uses
 * hand-built models whose bytes the helpers below lay out: zeroModel gives a valid header over
 * all-zero weights, and tests then overwrite single words with putU32 or putFloat to set one
 * weight, break one header field or change the length. Every malformed model must make the
 * constructor throw AudioProfileError with one fixed message.
 */
#include "engine/profile/AudioProfileNetwork.h"
#include "engine/profile/AudioProfileError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

using vvx::engine::AudioProfileError;
using vvx::engine::AudioProfileNetwork;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reinterprets the bytes as native-order floats and drops trailing bytes short of a whole float,
// so 10 bytes give 2 floats.
std::vector<float> readFloats(const std::filesystem::path& p) {
    auto bytes = readBytes(p);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Writes v little-endian into off..off+3, lowest byte first; b must already be at least off + 4
// bytes long.
void putU32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Stores the float's raw bit pattern through putU32, so NaN and infinity are written as they are.
void putFloat(std::vector<std::uint8_t>& b, std::size_t off, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(b, off, bits);
}

// Exactly modelBytes long, with the four header words at offsets 0, 4, 8 and 12 and every weight
// zero from offset 16 on. The layout arithmetic in the clamping test uses 16 and 64 as row widths
// and 2 as the layer count.
std::vector<std::uint8_t> zeroModel() {
    std::vector<std::uint8_t> b(AudioProfileNetwork::modelBytes, 0);
    putU32(b, 0, AudioProfileNetwork::magic);
    putU32(b, 4, 16);
    putU32(b, 8, 64);
    putU32(b, 12, 2);
    return b;
}

class AudioProfileReference : public ::testing::Test {
  protected:
    // Runs once for the suite, writing model.bin, input.f32 and expected.f32 into the static dir_;
    // a non-zero exit status fails the setup with the command line shown.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<vvx::testing::TempDir>();
        const std::string cmd =
            "/usr/bin/python3 audio_profile_reference.py " + dir_->path().string();
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // Destroying the TempDir at suite end removes the reference files.
    static void TearDownTestSuite() { dir_.reset(); }
    static inline std::unique_ptr<vvx::testing::TempDir> dir_;
};

} // namespace

TEST_F(AudioProfileReference, ForwardPassMatchesNumpy) {
    AudioProfileNetwork net(readBytes(*dir_ / "model.bin"));
    auto input = readFloats(*dir_ / "input.f32");
    auto expected = readFloats(*dir_ / "expected.f32");
    auto got = net.forward(input);
    ASSERT_EQ(got.size(), expected.size());
    // The tolerance is absolute, 1e-5 per sample, and a failure prints the sample's index.
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], expected[i], 1e-5f) << i;
}

TEST(AudioProfileNetwork, OutputLengthFollowsInput) {
    AudioProfileNetwork net(zeroModel());
    EXPECT_TRUE(net.forward({}).empty());
    EXPECT_EQ(net.forward(std::vector<float>(20, 0.1f)).size(), 20u);
    // The output length follows the input only up to 512: 20 samples in give 20 out, but 600 give
    // 512.
    EXPECT_EQ(net.forward(std::vector<float>(600, 0.1f)).size(), 512u);
}

TEST(AudioProfileNetwork, OutOfRangeSamplesAreClampedAndNonFiniteAreZero) {
    auto bytes = zeroModel();
    // One path that sees the input: layer 0 candidate row 0 reads input 0; output 0 reads h[0].
    const std::size_t wx0 = 16, candidateRow = 128;
    // Layer 0 rows are 16 floats wide, so row 128's first weight sits at byte 16 + 4 × (128 × 16)
    // = 8208.
    putFloat(bytes, wx0 + 4 * (candidateRow * 16 + 0), 1.0f);
    // Layer 0 in floats: 3072 = 192 × 16, then 12288 = 192 × 64, then two runs of 192, 15744 in
    // all.
    const std::size_t layer0 = 3072 + 12288 + 192 + 192;
    // Layer 1 begins right after layer 0, at byte 16 + 4 × 15744 = 62992.
    const std::size_t wx1 = 16 + 4 * layer0;
    // Layer 1's first matrix has rows 64 wide, so row 128 starts 128 × 64 floats in.
    putFloat(bytes, wx1 + 4 * (candidateRow * 64 + 0), 1.0f);
    // After layer 1's two 192 × 64 matrices and two runs of 192 come the output weights; their
    // first word is the one that reads h[0].
    const std::size_t outW = 16 + 4 * (layer0 + 12288 + 12288 + 192 + 192);
    putFloat(bytes, outW, 1.0f);
    AudioProfileNetwork net(bytes);
    auto first = [&](float v) { return net.forward(std::vector<float>{v})[0]; };
    // Samples beyond ±1 act exactly like the bound itself, and infinity and NaN act like silence.
    EXPECT_FLOAT_EQ(first(5.0f), first(1.0f));
    EXPECT_FLOAT_EQ(first(-5.0f), first(-1.0f));
    EXPECT_FLOAT_EQ(first(INFINITY), first(0.0f));
    EXPECT_FLOAT_EQ(first(NAN), first(0.0f));
    // Without this check, a model that ignored its input would pass every comparison above.
    EXPECT_NE(first(1.0f), first(0.0f));
}

TEST(AudioProfileNetwork, RefusesEveryMalformedModel) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Only a length of exactly modelBytes is accepted: empty, 15 bytes (less than the header), one
    // byte short and one byte long are all refused.
    cases.push_back({"empty", {}});
    const auto model = zeroModel();
    cases.push_back({"15 bytes", std::vector<std::uint8_t>(model.begin(), model.begin() + 15)});
    auto shortByOne = zeroModel();
    shortByOne.pop_back();
    cases.push_back({"one byte short", shortByOne});
    auto longByOne = zeroModel();
    longByOne.push_back(0);
    cases.push_back({"one byte long", longByOne});
    // Each header word is replaced in turn while the others stay valid, so each field is tested
    // alone.
    for (auto [offset, value] :
         {std::pair<std::size_t, std::uint32_t>{0, 0x314D5042}, {4, 32}, {8, 128}, {12, 3}}) {
        auto header = zeroModel();
        putU32(header, offset, value);
        cases.push_back({"header field", header});
    }
    // The last weight is set out of range or non-finite; ±100.5, NaN and infinity are all refused.
    for (float bad : {100.5f, -100.5f, NAN, INFINITY}) {
        auto weights = zeroModel();
        putFloat(weights, AudioProfileNetwork::modelBytes - 4, bad);
        cases.push_back({"weight", weights});
    }
    for (const auto& c : cases) {
        try {
            AudioProfileNetwork net(c.bytes);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const AudioProfileError& e) {
            // Every refusal carries the same message, whatever the cause.
            EXPECT_STREQ(e.what(), "Invalid audio model") << c.what;
        }
    }
    // A weight of exactly 100 is accepted, so the bound lies between 100 and 100.5.
    auto edge = zeroModel();
    putFloat(edge, 16, 100.0f);
    EXPECT_NO_THROW(AudioProfileNetwork{edge});
}
