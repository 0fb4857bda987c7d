// The voice model: its description, frame operations, causality, and how runs are routed
// between its own path and an accelerated model.

#include "engine/model/VoiceModel.h"
#include "engine/EngineError.h"
#include "engine/model/FrameOps.h"
#include "engine/model/Tags.h"
#include "engine/model/VoiceInfo.h"
#include "engine/tensor/Layout.h"
#include "tests/engine/model/ModelFixtures.h"

#include <gtest/gtest.h>

using namespace vvx::engine;
using namespace vvx::engine::model;
using tensor::Array;

namespace {

// Tests the model package: Tags scrambling, VoiceInfo parsing and its limits, the frame operations
// previousFrame, advance and smooth, VoiceModel construction errors, causality and the default
// shift, and how run chooses between an accelerated model and forward. values copies an Array's
// contents for vector comparison, withMetadata rebuilds a file with other metadata, and errorOf
// reduces a thrown EngineError to its message. FakeAccelerated answers with rows that hold their
// own frame number, so a test can see how the input window was padded and cut.
std::vector<float> values(const Array& a) {
    return {a.values().begin(), a.values().end()};
}

ArrayFile withMetadata(const ArrayFile& file, std::map<std::string, std::string, std::less<>> m) {
    return ArrayFile(file.arrays(), std::move(m));
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.message();
    }
    return "";
}

// Answers with fixed rows, or fails, and records what it was given.
class FakeAccelerated : public AcceleratedModel {
  public:
    // shape is what inputShape reports for the spectrum input; fails makes every predict throw
    // after the call is counted.
    FakeAccelerated(std::vector<std::int64_t> shape, bool fails)
        : shape_(std::move(shape)), fails_(fails) {}
    // Any name other than the spectrum input has no shape.
    std::optional<std::vector<std::int64_t>> inputShape(std::string_view name) const override {
        if (name != AcceleratedNames::get().spectrum) return std::nullopt;
        return shape_;
    }
    FeatureMap predict(const FeatureMap& inputs) const override {
        // Counted before the failure check, so failing calls are counted too.
        ++calls;
        if (fails_) throw EngineError("fake failure");
        const MultiArray& spectrum = inputs.at(AcceleratedNames::get().spectrum);
        // Dimension 2 of the spectrum input is the frame count, 30 for shape {1, 201, 30}.
        framesSeen = spectrum.shape[2];
        std::vector<float> rows(static_cast<std::size_t>(framesSeen * 201));
        // i / 201 is the row index: i = 402 gives 2.
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<float>(i / 201); // each row holds its frame number
        // swapLast turns frames × 201 into 201 × frames; the same array is returned under both
        // output names.
        const MultiArray out =
            MultiArray::fromArray(tensor::swapLast(Array({framesSeen, 201}, rows)));
        return {{AcceleratedNames::get().first, out}, {AcceleratedNames::get().second, out}};
    }
    // mutable because predict is const yet records what it saw.
    mutable int calls = 0;
    mutable std::int64_t framesSeen = 0;

  private:
    std::vector<std::int64_t> shape_;
    bool fails_;
};

} // namespace

// Scrambled text is twice as long, never contains the original, and unscrambles back to it, from
// empty text to 300 characters. An odd length and the characters in "zz" and "0g" are refused.
TEST(Tags, ScramblingIsReversibleAndHidesTheText) {
    for (const std::string& text :
         std::vector<std::string>{"", "a", "{\"b\":6,\"c\":3}", std::string(300, 'x')}) {
        const std::string hidden = Tags::scramble(text);
        EXPECT_EQ(hidden.size(), 2 * text.size());
        if (!text.empty()) {
            EXPECT_EQ(hidden.find(text), std::string::npos);
        }
        EXPECT_EQ(Tags::unscramble(hidden), text);
    }
    EXPECT_EQ(AcceleratedNames::get().spectrum, "spectrum");
    EXPECT_EQ(AcceleratedNames::get().second, "phase");
    for (const char* bad : {"abc", "zz", "0g"})
        EXPECT_THROW(Tags::unscramble(bad), EngineError) << bad;
}

// Extra keys such as x are tolerated, toJson round-trips and starts with b, zero values are
// accepted, and every invalid description, whatever its fault, gives the same message.
TEST(VoiceInfo, DescriptionsOutsideTheLimitsAreMissing) {
    const VoiceInfo ok = VoiceInfo::fromJson(R"({"b":6,"c":3,"l":2,"h":4,"g":0.8,"p":0.5,"x":1})");
    EXPECT_EQ(ok.b, 6);
    EXPECT_EQ(ok.g, 0.8f);
    EXPECT_EQ(VoiceInfo::fromJson(ok.toJson()).p, 0.5f);
    EXPECT_EQ(ok.toJson().substr(0, 5), "{\"b\":");
    EXPECT_NO_THROW(VoiceInfo::fromJson(R"({"b":0,"c":0,"l":0,"h":1,"g":1,"p":1})"));
    for (const char* bad :
         {R"({"c":3,"l":2,"h":4,"g":0.8,"p":0.5})",          // no b
          R"({"b":"6","c":3,"l":2,"h":4,"g":0.8,"p":0.5})",  // text under b
          R"({"b":6,"c":3,"l":2,"h":4,"g":"x","p":0.5})",    // text under g
          R"({"b":6.5,"c":3,"l":2,"h":4,"g":0.8,"p":0.5})",  // not an integer
          R"({"b":-1,"c":3,"l":2,"h":4,"g":0.8,"p":0.5})",   // negative blocks
          R"({"b":2,"c":0,"l":2,"h":4,"g":0.8,"p":0.5})",    // cycle 0
          R"({"b":100,"c":90,"l":2,"h":4,"g":0.8,"p":0.5})", // 2^89 frames of dilation
          "not json"}) {
        EXPECT_EQ(errorOf([&] { VoiceInfo::fromJson(bad); }), "model info missing") << bad;
    }
    // read takes the scrambled JSON from the key m; absent or unreadable metadata gives the same
    // message.
    EXPECT_EQ(errorOf([] { VoiceInfo::read({}); }), "model info missing");
    EXPECT_EQ(errorOf([] { VoiceInfo::read({{"m", "not hex"}}); }), "model info missing");
    EXPECT_EQ(VoiceInfo::read({{"m", Tags::scramble(ok.toJson())}}).h, 4);
}

// previousFrame moves each row down one and zero-fills row 0, so a single row becomes zeros.
// advance(x, s) moves rows up by s and repeats the last row: s = 1 gives rows starting 4, 7, 10,
// 10, and an s of 3 or more leaves only the last row.
TEST(FrameOps, DelayAdvanceAndSmoothing) {
    const Array x({4, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(values(previousFrame(x)), (std::vector<float>{0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(values(previousFrame(Array({1, 2}, {5, 6}))), (std::vector<float>{0, 0}));
    struct Case {
        std::int64_t s;
        std::vector<float> rows; // first column of each row
    };
    for (const Case& c : {Case{0, {1, 4, 7, 10}}, Case{1, {4, 7, 10, 10}},
                          Case{3, {10, 10, 10, 10}}, Case{6, {10, 10, 10, 10}}}) {
        const Array a = advance(x, c.s);
        ASSERT_EQ(a.shape(), x.shape()) << c.s;
        for (std::int64_t r = 0; r < 4; ++r)
            EXPECT_EQ(a.at({r, 0}), c.rows[static_cast<std::size_t>(r)]) << c.s;
    }
    // Mean over frames t−2..t and bins f−1..f+1, outside counting as zero.
    const Array s = smooth(x);
    // The divisor stays 9 at the edges: at (0, 0) only frame 0 and bins 0 and 1 exist, giving (1 +
    // 2) / 9.
    EXPECT_FLOAT_EQ(s.at({0, 0}), (1 + 2) / 9.0f);
    EXPECT_FLOAT_EQ(s.at({1, 1}), (1 + 2 + 3 + 4 + 5 + 6) / 9.0f);
    EXPECT_FLOAT_EQ(s.at({3, 2}), (5 + 6 + 8 + 9 + 11 + 12) / 9.0f);
}

// The small design has 2 variants, so 1 is accepted while 2 and −1 are refused; the variant holds
// 4 values, its design length.
TEST(VoiceModel, ConstructionErrors) {
    const ArrayFile file = vvx::tools::makeStandInVoiceModel(fixtures::smallDesign());
    const auto dsp = fixtures::standardDsp();
    EXPECT_EQ(VoiceModel(dsp, 1, file).variant().size(), 4);
    EXPECT_EQ(errorOf([&] { VoiceModel(dsp, 2, file); }), "no variant 2");
    EXPECT_EQ(errorOf([&] { VoiceModel(dsp, -1, file); }), "no variant -1");
    EXPECT_EQ(errorOf([&] { VoiceModel(dsp, 0, withMetadata(file, {})); }), "model info missing");
    auto arrays = file.arrays();
    // Removing one array names it in the error.
    arrays.erase("h3.1.b");
    EXPECT_EQ(errorOf([&] { VoiceModel(dsp, 0, ArrayFile(arrays, file.metadata())); }),
              "missing h3.1.b");
    // A string names an entry to load; a missing one is reported by name.
    EXPECT_EQ(errorOf([&] { VoiceModel(dsp, 0, "no-such-entry"); }), "no entry no-such-entry");
}

// With the shift at 0, 8000 samples give 8000/160 + 1 = 51 frames. From sample 5000 on the input
// is negated and doubled.
TEST(VoiceModel, OutputsAreCausalUpToTheShift) {
    const ArrayFile file = vvx::tools::makeStandInVoiceModel(fixtures::smallDesign());
    VoiceModel model(fixtures::standardDsp(), 0, file);
    model.setShiftOverride(0);
    const std::int64_t n = 8000; // 51 frames
    const std::vector<float> base = fixtures::voiceLike(n);
    const auto [a0, q0] = model.forward(Array({n}, base));
    ASSERT_EQ(a0.shape(), (tensor::Shape{51, 201}));
    std::vector<float> changed = base;
    for (std::size_t i = 5000; i < changed.size(); ++i)
        changed[i] = -changed[i] * 2.0f;
    const auto [a1, q1] = model.forward(Array({n}, changed));
    // Frame t reads samples up to 160·t + 199, and every stage looks only backwards.
    const std::int64_t lastUntouched = (5000 - 200) / 160;
    // (5000 − 200) / 160 = 30; frame 30 reads up to sample 4999, the last unchanged one, so frames
    // 0 … 30 must match exactly.
    for (std::int64_t t = 0; t <= lastUntouched; ++t)
        for (std::int64_t k = 0; k < 201; ++k) {
            ASSERT_EQ(a0.at({t, k}), a1.at({t, k})) << t;
            ASSERT_EQ(q0.at({t, k}), q1.at({t, k})) << t;
        }
    bool differs = false;
    // Frame 32 reads samples 4920 … 5319, well into the changed part, so some bin must differ.
    for (std::int64_t k = 0; k < 201; ++k)
        differs = differs || a0.at({lastUntouched + 2, k}) != a1.at({lastUntouched + 2, k});
    EXPECT_TRUE(differs);

    // The default shift moves rows earlier and repeats the last one.
    model.setShiftOverride(std::nullopt);
    const auto [shifted, unused] = model.forward(Array({n}, base));
    // Here the default shift moves rows two earlier, so row 10 equals unshifted row 12, while row
    // 50, the last, keeps its own values.
    for (std::int64_t k = 0; k < 201; ++k) {
        ASSERT_EQ(shifted.at({10, k}), a0.at({12, k}));
        ASSERT_EQ(shifted.at({50, k}), a0.at({50, k}));
    }
    // Outputs stay within the bounds.
    for (float v : shifted.values())
        ASSERT_LE(std::abs(v), 0.8f);
}

// The fake answers for 30 frames. Inputs of up to 30 frames go to it, padded at the front to
// exactly 30 frames with the result cut back to the input's frames; longer inputs run forward.
TEST(VoiceModel, RunsRouteToTheAcceleratedModelWhenTheWindowFits) {
    const ArrayFile file = vvx::tools::makeStandInVoiceModel(fixtures::smallDesign());
    VoiceModel model(fixtures::standardDsp(), 0, file);
    auto fake = std::make_shared<FakeAccelerated>(std::vector<std::int64_t>{1, 201, 30}, false);
    model.adoptAccelerated(fake);
    EXPECT_EQ(model.acceleratedFrames(), 30);

    struct Case {
        std::int64_t samples;
        bool accelerated;
        std::int64_t firstRow; // frame number the fake wrote into row 0 of the result
    };
    // 10·160 + 5 samples give 11 frames, so 19 padding frames go first and the result's row 0 is
    // the fake's row 19; 1 sample gives 1 frame and row 29.
    for (const Case& c : {Case{29 * 160, true, 0},       // frames + 1 = 30: unpadded, whole
                          Case{29 * 160 + 159, true, 0}, // still 29 whole frames
                          Case{10 * 160 + 5, true, 19},  // padded with 19 frames, cut again
                          Case{1, true, 29},             // a one-frame stretch
                          Case{30 * 160, false, 0}}) {   // 31 frames: too long
        SCOPED_TRACE(c.samples);
        const std::int64_t before = model.acceleratedCalls();
        const auto [first, second] = model.run(Array({c.samples}, fixtures::voiceLike(c.samples)));
        // Whichever path answers, the result has one row per input frame.
        ASSERT_EQ(first.shape(), (tensor::Shape{c.samples / 160 + 1, 201}));
        EXPECT_EQ(model.acceleratedCalls() - before, c.accelerated ? 1 : 0);
        if (c.accelerated) {
            // The fake always sees the full 30-frame window, padded or not.
            EXPECT_EQ(fake->framesSeen, 30);
            EXPECT_EQ(first.at({0, 0}), static_cast<float>(c.firstRow));
        }
    }
    // Only the 31-frame case fell back.
    EXPECT_EQ(model.fallbackCalls(), 1);

    // An accelerated model that always fails: every run answered by the model's own path.
    VoiceModel failing(fixtures::standardDsp(), 0, file);
    auto broken = std::make_shared<FakeAccelerated>(std::vector<std::int64_t>{1, 201, 30}, true);
    failing.adoptAccelerated(broken);
    const Array samples({1600}, fixtures::voiceLike(1600));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(values(failing.run(samples).first), values(failing.forward(samples).first));
    EXPECT_EQ(broken->calls, 3);
    EXPECT_EQ(failing.fallbackCalls(), 3);
    EXPECT_EQ(failing.acceleratedCalls(), 0);

    // A first input of two dimensions is refused and the model keeps what it had.
    EXPECT_EQ(errorOf([&] {
                  // Shape {201, 30} has two dimensions and is refused; the earlier 30-frame model
                  // stays adopted.
                  failing.adoptAccelerated(
                      std::make_shared<FakeAccelerated>(std::vector<std::int64_t>{201, 30}, false));
              }),
              "accelerated model: unexpected inputs");
    EXPECT_EQ(failing.acceleratedFrames(), 30);
}
