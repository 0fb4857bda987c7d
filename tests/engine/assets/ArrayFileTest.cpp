#include "engine/assets/ArrayFile.h"

#include "tests/support/EngineErrorOf.h"
#include "tests/support/TempDir.h"
#include "tools/lib/FileWriting.h"
#include "tools/lib/SafetensorsWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>

using vvx::testing::engineErrorOf;

namespace vvx::engine {
namespace {

using tools::SafetensorsWriter;
using tools::StoredType;

const std::string kNumpyScript = std::string(VVX_TEST_SOURCE_DIR) + "/safetensors_numpy.py";

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// A safetensors payload with the given header text (unpadded) and a zeroed buffer.
std::vector<std::uint8_t> payload(const std::string& header, std::size_t bufferSize) {
    std::vector<std::uint8_t> out(8 + header.size() + bufferSize);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(header.size() >> (8 * i));
    std::copy(header.begin(), header.end(), out.begin() + 8);
    return out;
}

std::string errorOf(std::span<const std::uint8_t> bytes) {
    return engineErrorOf([&] { ArrayFile::parse(bytes); });
}

std::uint32_t bitsOf(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

TEST(ArrayFileTest, WriterOutputReadsBackWithShapesTypesAndMetadata) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> exact = {1.5f, -0.0f, 65504.0f, 0x1p-24f, -inf, 0.25f};
    SafetensorsWriter writer;
    writer.add("w32", {2, 3}, exact, StoredType::f32);
    writer.add("w16", {3, 2}, exact, StoredType::f16);
    writer.add("wbf", {6}, std::vector<float>{1.5f, -0.0f, 65536.0f, 0x1p-130f, -inf, 0.25f},
               StoredType::bf16);
    writer.add("scalar", {}, std::vector<float>{7.0f});
    writer.add("empty", {0, 4}, std::vector<float>{}, StoredType::f16);
    writer.setMetadata("format", "pt");

    const auto file = ArrayFile::parse(writer.bytes());
    EXPECT_EQ(file.arrays().size(), 5u);
    EXPECT_EQ(file.metadata().at("format"), "pt");
    EXPECT_EQ(file.array("w32").shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(file.array("w16").shape, (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(file.array("scalar").shape, std::vector<std::int64_t>{});
    EXPECT_EQ(file.array("scalar").values, std::vector<float>{7.0f});
    EXPECT_EQ(file.array("empty").elementCount(), 0);
    EXPECT_EQ(file.array("empty").shape, (std::vector<std::int64_t>{0, 4}));
    for (std::size_t i = 0; i < exact.size(); ++i) {
        EXPECT_EQ(bitsOf(file.array("w32").values[i]), bitsOf(exact[i])) << i;
        EXPECT_EQ(bitsOf(file.array("w16").values[i]), bitsOf(exact[i])) << i;
    }
    EXPECT_EQ(file.array("wbf").values[2], 65536.0f);
    EXPECT_EQ(file.array("wbf").values[3], 0x1p-130f); // a float subnormal survives bf16
    EXPECT_TRUE(std::signbit(file.array("wbf").values[1]));
}

TEST(ArrayFileTest, HalfPrecisionRoundsToNearestEven) {
    struct Case {
        float in;
        std::uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00},
        {1.0f + 0x1p-11f, 0x3C00}, // a tie goes to the even mantissa
        {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00}, // past the largest half: infinity
        {0x1p-25f, 0x0000},
        {0x1p-25f + 0x1p-40f, 0x0001}, // half subnormals
        {0x1p-14f - 0x1p-26f, 0x0400}, // rounds up into the smallest normal
        {-2.0f, 0xC000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tools::floatToHalf(c.in), c.half) << c.in;
    EXPECT_EQ(tools::floatToHalf(std::nanf("")) & 0x7E00, 0x7E00);
}

TEST(ArrayFileTest, MalformedPayloadsAreBadData) {
    const std::string f32 = R"("dtype":"F32","shape":[2],"data_offsets":[0,8])";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"shorter than the length field", {1, 0, 0}},
        {"header runs past the end",
         [] {
             auto b = payload("{}", 0);
             b[0] = 3;
             return b;
         }()},
        {"header length near 2^64",
         [] {
             auto b = payload("{}", 0);
             for (int i = 0; i < 8; ++i)
                 b[i] = 0xFF;
             return b;
         }()},
        {"header not JSON", payload("{\"a\":", 8)},
        {"header a JSON array", payload("[]", 0)},
        {"tensor info not an object", payload(R"({"a":[1,2]})", 8)},
        {"no dtype", payload(R"({"a":{"shape":[2],"data_offsets":[0,8]}})", 8)},
        {"unsupported dtype",
         payload(R"({"a":{"dtype":"I32","shape":[2],"data_offsets":[0,8]}})", 8)},
        {"negative dimension",
         payload(R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8)},
        {"fractional dimension",
         payload(R"({"a":{"dtype":"F32","shape":[2.0],"data_offsets":[0,8]}})", 8)},
        {"element count overflows",
         payload(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,4],"data_offsets":[0,8]}})",
                 8)},
        {"element count wraps to the byte count",
         payload(R"({"a":{"dtype":"F32","shape":[4611686018427387906],"data_offsets":[0,8]}})", 8)},
        {"end past the buffer", payload("{\"a\":{" + f32 + "}}", 7)},
        {"begin after end",
         payload(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8)},
        {"offsets not a pair",
         payload(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0]}})", 8)},
        {"size does not match the shape",
         payload(R"({"a":{"dtype":"F16","shape":[2],"data_offsets":[0,8]}})", 8)},
        {"odd size for a 16-bit type",
         payload(R"({"a":{"dtype":"F16","shape":[1],"data_offsets":[0,3]}})", 8)},
        {"offset near 2^64",
         payload(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[18446744073709551615,7]}})",
                 8)},
        {"metadata value not a string", payload(R"({"__metadata__":{"k":1}})", 0)},
        {"metadata not an object", payload(R"({"__metadata__":"k"})", 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.bytes), "bad data") << c.what;

    // The well-formed neighbour of these cases parses.
    EXPECT_EQ(errorOf(payload("{\"a\":{" + f32 + "}}", 8)), "(no error)");
}

TEST(ArrayFileTest, MissingArrayIsAnErrorForTheCallerNotAStop) {
    SafetensorsWriter writer;
    writer.add("present", {1}, std::vector<float>{1.0f});
    const auto file = ArrayFile::parse(writer.bytes());
    EXPECT_TRUE(file.contains("present"));
    EXPECT_FALSE(file.contains("absent"));
    EXPECT_EQ(engineErrorOf([&] { file.array("absent"); }), "missing absent");
    const ArrayFile copy = file; // copies share the arrays
    EXPECT_EQ(&copy.array("present"), &file.array("present"));
}

TEST(ArrayFileTest, ReadsFilesAndReportsUnreadableOnes) {
    testing::TempDir dir;
    SafetensorsWriter writer;
    writer.add("x", {2}, std::vector<float>{1.0f, 2.0f});
    writer.write(dir / "x.safetensors");
    EXPECT_EQ(ArrayFile::read((dir / "x.safetensors").string()).array("x").values,
              (std::vector<float>{1.0f, 2.0f}));

    const auto missing = (dir / "absent.safetensors").string();
    EXPECT_EQ(engineErrorOf([&] { ArrayFile::read(missing); }),
              missing + ": No such file or directory");
    std::ofstream(dir / "empty.safetensors").close();
    EXPECT_THROW(ArrayFile::read((dir / "empty.safetensors").string()), EngineError);
}

TEST(ArrayFileTest, NumpyWrittenFileReadsBackEqual) {
    testing::TempDir dir;
    ASSERT_EQ(
        std::system(("/usr/bin/python3 " + kNumpyScript + " write " + dir.path().string()).c_str()),
        0);
    const auto file = ArrayFile::read((dir / "numpy.safetensors").string());
    const auto expected = nlohmann::json::parse(tools::readFile(dir / "expected.json"));

    EXPECT_EQ(file.metadata().size(), expected["__metadata__"].size());
    for (const auto& [key, value] : expected["__metadata__"].items())
        EXPECT_EQ(file.metadata().at(key), value.get<std::string>());
    EXPECT_EQ(file.arrays().size() + 1, expected.size());
    for (const auto& [name, want] : expected.items()) {
        if (name == "__metadata__") continue;
        const Tensor& got = file.array(name);
        EXPECT_EQ(got.shape, want["shape"].get<std::vector<std::int64_t>>()) << name;
        const auto values = want["values"].get<std::vector<double>>();
        ASSERT_EQ(got.values.size(), values.size()) << name;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(bitsOf(got.values[i]), bitsOf(static_cast<float>(values[i]))) << name << i;
    }
}

TEST(ArrayFileTest, NumpyAgreesWithTheWriter) {
    testing::TempDir dir;
    // Values between representable ones, so that every type's rounding is compared.
    const std::vector<float> values = {0.1f,  -1.0f / 3.0f, 1.0f + 0x1p-11f, 70000.0f, 1e-7f,
                                       -0.0f, 3.14159f,     1.0f + 0x1p-8f,  2.5e-6f,  -123.456f};
    SafetensorsWriter writer;
    nlohmann::json source;
    const std::pair<const char*, StoredType> types[] = {
        {"F32", StoredType::f32}, {"F16", StoredType::f16}, {"BF16", StoredType::bf16}};
    for (const auto& [type, stored] : types) {
        writer.add(std::string("t_") + type, {2, 5}, values, stored);
        source["t_" + std::string(type)] = {{"dtype", type}, {"shape", {2, 5}}, {"values", values}};
    }
    writer.setMetadata("origin", "writer");
    source["__metadata__"] = {{"origin", "writer"}};
    writer.write(dir / "ours.safetensors");
    const std::string text = source.dump();
    tools::writeFile(dir / "source.json", bytesOf(text));

    const std::string command = "/usr/bin/python3 " + kNumpyScript + " check " +
                                (dir / "ours.safetensors").string() + " " +
                                (dir / "source.json").string();
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
} // namespace vvx::engine
