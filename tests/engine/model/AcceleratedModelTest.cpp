// The accelerated side: reading outputs with their own strides and types, and the window
// model answering for the voice model.

#include "engine/EngineError.h"
#include "engine/model/MultiArray.h"
#include "engine/model/VoiceModel.h"
#include "engine/model/WindowModel.h"
#include "engine/tensor/Half.h"
#include "tests/engine/model/ModelFixtures.h"
#include "tools/lib/SafetensorsWriter.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vvx::engine;
using namespace vvx::engine::model;
using tensor::Array;

namespace {

// [batch, rows, cols] of value(r, k) at the given strides (batch element 0 only; the others
// hold a marker that must never be read).
MultiArray laidOut(std::int64_t batch, std::int64_t rows, std::int64_t cols,
                   std::vector<std::int64_t> strides, int type) {
    MultiArray m;
    m.shape = {batch, rows, cols};
    m.strides = strides;
    m.dataType = type;
    // Two bytes per float16 element, four otherwise.
    const std::size_t size = type == MultiArray::float16 ? 2 : 4;
    // elements is the offset of the last element plus one; for padded rows (shape 1x5x3, strides
    // 40, 8, 1) that is 4 * 8 + 2 * 1 + 1 = 35.
    const auto elements = static_cast<std::size_t>(
        (batch - 1) * strides[0] + (rows - 1) * strides[1] + (cols - 1) * strides[2] + 1);
    m.bytes.assign(elements * size, 0);
    for (std::size_t i = 0; i < elements; ++i) { // the marker everywhere first
        const float marker = 999.0f;
        if (size == 2) {
            const std::uint16_t bits = tensor::halfFromFloat(marker);
            std::memcpy(m.bytes.data() + i * 2, &bits, 2);
        } else {
            std::memcpy(m.bytes.data() + i * 4, &marker, 4);
        }
    }
    // Only batch 0 gets real values, r + 0.25 k; the largest is 4.5, and all are exact in float16
    // too, so the test compares with ASSERT_EQ.
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t k = 0; k < cols; ++k) {
            const float v = static_cast<float>(r) + 0.25f * static_cast<float>(k);
            const auto at = static_cast<std::size_t>(r * strides[1] + k * strides[2]) * size;
            if (size == 2) {
                const std::uint16_t bits = tensor::halfFromFloat(v);
                std::memcpy(m.bytes.data() + at, &bits, 2);
            } else {
                std::memcpy(m.bytes.data() + at, &v, 4);
            }
        }
    return m;
}

// Returns the message of an EngineError, or an empty string when f returns normally; other
// exceptions pass through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.message();
    }
    return "";
}

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Serializes every array of the file by name, shape and values into safetensors bytes, the weights
// the accelerated loaders take.
std::vector<std::uint8_t> weightBytes(const ArrayFile& file) {
    vvx::tools::SafetensorsWriter writer;
    for (const auto& [name, tensor] : file.arrays())
        writer.add(name, tensor.shape, tensor.values);
    return writer.bytes();
}

} // namespace

TEST(AcceleratedOutput, StridesAndTypesAreReadAsTheyAre) {
    struct Case {
        const char* name;
        MultiArray m;
    };
    const Case cases[] = {
        {"row-major f32", laidOut(1, 5, 3, {15, 3, 1}, MultiArray::float32)},
        {"transposed f32", laidOut(1, 5, 3, {15, 1, 5}, MultiArray::float32)},
        {"row-major f16", laidOut(1, 5, 3, {15, 3, 1}, MultiArray::float16)},
        {"transposed f16, batch 3", laidOut(3, 5, 3, {15, 1, 5}, MultiArray::float16)},
        {"padded rows", laidOut(1, 5, 3, {40, 8, 1}, MultiArray::float32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // readOutput drops the batch and swaps the two remaining axes: the [1, 5, 3] output comes
        // back as [3, 5], with element (k, r) holding value(r, k), whatever the strides or element
        // type.
        const Array a = readOutput("x", {{"x", c.m}});
        ASSERT_EQ(a.shape(), (tensor::Shape{3, 5}));
        for (std::int64_t k = 0; k < 3; ++k)
            for (std::int64_t r = 0; r < 5; ++r)
                ASSERT_EQ(a.at({k, r}), static_cast<float>(r) + 0.25f * static_cast<float>(k));
    }
}

TEST(AcceleratedOutput, RefusesWhatItCannotReadSafely) {
    const MultiArray good = laidOut(1, 5, 3, {15, 3, 1}, MultiArray::float32);
    // Copies the good output, applies one change, and returns the error from reading it, or an
    // empty string.
    const auto with = [&](auto change) {
        MultiArray m = good;
        change(m);
        return errorOf([&] { readOutput("gain", {{"gain", m}}); });
    };
    EXPECT_EQ(errorOf([&] { readOutput("gain", {}); }), "no gain");
    // A rank-2 output is reported the same way as a missing one.
    EXPECT_EQ(with([](MultiArray& m) { m.shape = {5, 3}; }), "no gain");
    EXPECT_EQ(with([](MultiArray& m) { m.dataType = MultiArray::float64; }),
              "gain: unexpected 65600");
    // Strides 15, 3, 2 put the last element at 4 * 3 + 2 * 2 = 16, past the 15 stored, and 15, 4,
    // 1 reaches 18. Of the others, one is negative, one overflows when scaled, and one has too few
    // entries.
    for (auto strides : {std::vector<std::int64_t>{15, 3, 2},
                         {15, 4, 1},
                         {15, -3, 1},
                         {15, 1LL << 62, 1},
                         {15, 3}})
        EXPECT_EQ(with([&](MultiArray& m) { m.strides = strides; }),
                  "gain: strides outside its data");
    // Removing one byte leaves the last float incomplete, so even correct strides reach outside
    // the data.
    EXPECT_EQ(with([](MultiArray& m) { m.bytes.resize(m.bytes.size() - 1); }),
              "gain: strides outside its data");
}

TEST(WindowModel, AnswersLikeTheModelsOwnPath) {
    const auto design = fixtures::smallDesign();
    const ArrayFile file = vvx::tools::makeStandInVoiceModel(design);
    const std::int64_t frames = 40;
    // (40 - 1) * 160 + 37 = 6277 samples.
    const std::int64_t n = (frames - 1) * 160 + 37;
    const Array samples({n}, fixtures::voiceLike(n, 5));
    for (auto [type, bins, tolerance] : {std::tuple{MultiArray::float32, true, 1e-5},
                                         {MultiArray::float32, false, 1e-5},
                                         {MultiArray::float16, false, 1e-3}}) {
        // Adding bins to type keeps the two float32 cases apart in the trace.
        SCOPED_TRACE(type + (bins ? 1 : 0));
        VoiceModel model(fixtures::standardDsp(), 1, file);
        model.loadAccelerated(
            bytes(vvx::tools::windowModelDescription(design, frames, {type, bins, 2})),
            weightBytes(file));
        EXPECT_EQ(model.acceleratedFrames(), frames);
        // run must take the accelerated path once and match forward, the model's own path, within
        // 1e-5 for float32 and 1e-3 for float16.
        const auto [first, second] = model.run(samples);
        EXPECT_EQ(model.acceleratedCalls(), 1);
        const auto [ownFirst, ownSecond] = model.forward(samples);
        ASSERT_EQ(first.shape(), ownFirst.shape());
        for (std::int64_t i = 0; i < first.size(); ++i) {
            ASSERT_NEAR(first.values()[static_cast<std::size_t>(i)],
                        ownFirst.values()[static_cast<std::size_t>(i)], tolerance);
            ASSERT_NEAR(second.values()[static_cast<std::size_t>(i)],
                        ownSecond.values()[static_cast<std::size_t>(i)], tolerance);
        }
    }
}

TEST(WindowModel, MalformedDescriptionsAreRefused) {
    const auto design = fixtures::smallDesign();
    const ArrayFile file = vvx::tools::makeStandInVoiceModel(design);
    const auto weights = weightBytes(file);
    const std::string good = vvx::tools::windowModelDescription(design, 40);
    const auto refused = [&](const std::string& description) {
        return errorOf([&] { WindowModel(bytes(description), weights); });
    };
    // An empty message means the good description is accepted, so each failure below comes from
    // its one replacement.
    EXPECT_EQ(refused(good), "");
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string d = good;
        // Only the first occurrence of from is replaced.
        d.replace(d.find(from), from.size(), to);
        return d;
    };
    for (const std::string& bad :
         {std::string("{"), replaced("\"frames\": 40", "\"frames\": 0"),
          replaced("\"frames\"", "\"count\""), replaced("\"frames\",", "\"diagonal\","),
          replaced("65552", "65600"), replaced("\"spectrum\"", "\"spectra\""),
          replaced("\"b\": 4", "\"b\": -1")}) {
        const std::string message = refused(bad);
        // rfind from position 0 tests that the message starts with the prefix.
        EXPECT_EQ(message.rfind("accelerated model: ", 0), 0u) << bad << " → " << message;
    }
    // Weights for another variant length do not fit the declared voice input.
    auto other = design;
    other.variantLength = 5;
    EXPECT_EQ(refused(vvx::tools::windowModelDescription(other, 40)),
              "accelerated model: weights do not fit the declared inputs");
    EXPECT_EQ(errorOf([&] {
                  // Weights that are not valid safetensors bytes fail with a message that lacks
                  // the accelerated-model prefix.
                  WindowModel(bytes(good), std::vector<std::uint8_t>{1, 2, 3});
              }),
              "bad data");
}

TEST(WindowModel, LoadsFromTheShippedContainerAndFromAFolder) {
    VoiceModel model(std::make_shared<const DSP>(), 0, "b");
    model.loadBundledAccelerated();
    // The bundled model is built for 560 frames.
    EXPECT_EQ(model.acceleratedFrames(), 560);
    // 200 * 160 = 32000 samples.
    const std::int64_t n = 200 * 160;
    const Array samples({n}, fixtures::voiceLike(n, 6));
    const auto [first, second] = model.run(samples);
    EXPECT_EQ(model.acceleratedCalls(), 1);
    EXPECT_EQ(first.shape(), (tensor::Shape{201, 201}));
    // The failed load from a folder leaves the already loaded accelerated model in place, still at
    // 560 frames.
    EXPECT_EQ(errorOf([&] { model.loadAccelerated(std::filesystem::path("/nonexistent")); }),
              "cannot read /nonexistent/c");
    EXPECT_EQ(model.acceleratedFrames(), 560);
}
