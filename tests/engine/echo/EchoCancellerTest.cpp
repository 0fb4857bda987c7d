/*
 * Tests how EchoCanceller cuts reference and microphone samples into 160-sample frames and passes
 * them to the bridge functions it is given. Here those functions are the fake* functions in
 * Aec3Functions, which record every call in the global FakeAec. The fake's handle is the address
 * of that record, which is reset before each test and each case, so call order, first samples and
 * the create and destroy counts can be compared exactly. The cases cover pairing order, holding
 * microphone frames while reference is missing, the one-second reference cap, failing calls and
 * refused construction.
 */
#include "engine/echo/EchoCanceller.h"
#include "engine/EngineError.h"
#include "tests/support/EngineErrorOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vvx::testing::engineErrorOf;

using vvx::engine::Aec3Functions;
using vvx::engine::EchoCanceller;
using vvx::engine::EngineError;

namespace {

// A stand-in canceller that records the order of its calls and the first sample of every frame
// it sees, and marks cleaned frames by adding 1000.
struct FakeAec {
    std::string calls; // 'R' per reference frame, 'C' per microphone frame
    std::vector<float> referenceFirsts;
    std::vector<float> captureFirsts;
    int failRenderAt = -1;  // index of the reference frame whose call fails
    int failCaptureAt = -1; // index of the microphone frame whose call fails
    // Counted so that a refused create is shown never to be destroyed, and a made handle is shown
    // to be freed exactly once.
    int created = 0;
    int destroyed = 0;
    // When set, create returns null whatever the rate.
    bool refuse = false;
};

FakeAec fake;

Aec3Handle* fakeCreate(uint32_t rate) {
    ++fake.created;
    // Only 16 kHz is accepted, so a successful construction shows that EchoCanceller asked for
    // that rate.
    if (fake.refuse || rate != 16000) return nullptr;
    // Any non-null pointer serves as the handle; the other fake functions ignore it and work on
    // the global record.
    return reinterpret_cast<Aec3Handle*>(&fake);
}
void fakeDestroy(Aec3Handle* handle) {
    if (handle) ++fake.destroyed;
}
int fakeRender(Aec3Handle*, const float* frame) {
    fake.calls += 'R';
    fake.referenceFirsts.push_back(frame[0]);
    // Returns -11 only for the reference frame whose zero-based index equals failRenderAt; -1
    // never matches.
    return static_cast<int>(fake.referenceFirsts.size()) - 1 == fake.failRenderAt ? -11 : 0;
}
int fakeCapture(Aec3Handle*, float* frame) {
    fake.calls += 'C';
    fake.captureFirsts.push_back(frame[0]);
    // Adding 1000 to all 160 samples marks a frame that went through capture.
    for (int i = 0; i < 160; ++i)
        frame[i] += 1000.f;
    return static_cast<int>(fake.captureFirsts.size()) - 1 == fake.failCaptureAt ? -8 : 0;
}

const Aec3Functions fakeFunctions{fakeCreate, fakeDestroy, fakeRender, fakeCapture};

// Samples numbered from `first`, so every frame can be told apart by its first sample.
std::vector<float> numbered(int count, float first) {
    std::vector<float> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<std::size_t>(i)] = first + static_cast<float>(i);
    return out;
}

class EchoCancellerTest : public ::testing::Test {
  protected:
    // Clears counts and call logs left by an earlier test.
    void SetUp() override { fake = FakeAec{}; }
};

} // namespace

TEST_F(EchoCancellerTest, PairsReferenceAndMicrophoneFramesInArrivalOrder) {
    struct Step {
        int reference;  // samples fed as reference before the capture call
        int microphone; // samples given to processCapture
        int returned;   // samples it gives back
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string calls;
        int pendingCapture;
        int pendingReference;
    };
    // Traces: 2400 microphone samples are 15 frames, so five go on alone and 800 return while ten
    // (1600) wait, and 160 more push out one more. 1600 late reference samples pair with the ten
    // held frames. 800 reference and 3200 microphone give five pairs, then five unpaired frames,
    // then ten held. 800 reference and 320 microphone leave 480 reference queued. Nine frames
    // (1440) all wait.
    const Case cases[] = {
        {"part of a frame waits", {{0, 100, 0}}, "", 100, 0},
        {"reference first, then each frame in turn", {{480, 480, 480}}, "RCRCRC", 0, 0},
        {"no reference: all but the newest ten frames go on without",
         {{0, 2400, 800}, {0, 160, 160}},
         "CCCCCC",
         1600,
         0},
        {"reference arriving late releases the held frames",
         {{0, 2400, 800}, {1600, 0, 1600}},
         "CCCCCRCRCRCRCRCRCRCRCRCRC",
         0,
         0},
        {"lagging reference: paired frames first, then unpaired old ones, then the hold",
         {{800, 3200, 1600}},
         "RCRCRCRCRCCCCCC",
         1600,
         0},
        {"spare reference stays queued", {{800, 320, 320}}, "RCRC", 0, 480},
        {"fewer than ten frames all wait without reference", {{0, 1440, 0}}, "", 1440, 0},
    };
    for (const auto& c : cases) {
        fake = FakeAec{};
        EchoCanceller canceller(fakeFunctions);
        float next = 0;
        for (const auto& step : c.steps) {
            // Reference samples start at 1e6 so they are never mistaken for microphone samples,
            // whose numbering continues across steps through next.
            canceller.feedReference(numbered(step.reference, 1e6f));
            const auto out = canceller.processCapture(numbered(step.microphone, next));
            next += static_cast<float>(step.microphone);
            EXPECT_EQ(static_cast<int>(out.size()), step.returned) << c.what;
        }
        EXPECT_EQ(fake.calls, c.calls) << c.what;
        EXPECT_EQ(canceller.pendingCapture(), c.pendingCapture) << c.what;
        EXPECT_EQ(canceller.pendingReference(), c.pendingReference) << c.what;
        EXPECT_EQ(canceller.referenceDropped(), 0) << c.what;
    }
}

TEST_F(EchoCancellerTest, OutputIsTheCleanedMicrophoneInOrder) {
    EchoCanceller canceller(fakeFunctions);
    canceller.feedReference(numbered(320, 5000));
    // 250 samples give one full frame and keep 90; the next 70 complete the second, since 90 + 70
    // = 160.
    const auto first = canceller.processCapture(numbered(250, 0));
    const auto second = canceller.processCapture(numbered(70, 250));
    ASSERT_EQ(first.size(), 160u);
    ASSERT_EQ(second.size(), 160u);
    for (int i = 0; i < 160; ++i) {
        // 1000 + i shows the microphone samples came back in their original order, each passed
        // once through the fake capture.
        ASSERT_EQ(first[static_cast<std::size_t>(i)], 1000.f + static_cast<float>(i));
        ASSERT_EQ(second[static_cast<std::size_t>(i)], 1160.f + static_cast<float>(i));
    }
    // Each capture frame was paired with the next 160 reference samples.
    EXPECT_EQ(fake.referenceFirsts, (std::vector<float>{5000, 5160}));
}

TEST_F(EchoCancellerTest, OverFullReferenceQueueIsCutToItsLastFrameAndCounted) {
    EchoCanceller canceller(fakeFunctions);
    // 16000 samples, one second at 16 kHz, fit within the cap.
    canceller.feedReference(numbered(16000, 0));
    EXPECT_EQ(canceller.pendingReference(), 16000) << "one second is still kept";
    EXPECT_EQ(canceller.referenceDropped(), 0);

    // One more sample overflows: the queue is cut to its newest 160, so 16001 - 160 = 15841
    // samples are dropped.
    canceller.feedReference(numbered(1, 16000));
    EXPECT_EQ(canceller.pendingReference(), 160);
    EXPECT_EQ(canceller.referenceDropped(), 15841);

    canceller.processCapture(numbered(160, 0));
    // The kept samples are those numbered 15841 to 16000.
    EXPECT_EQ(fake.referenceFirsts, (std::vector<float>{15841}))
        << "the kept frame is the newest reference";

    // The previous capture emptied the queue, so 20000 - 160 = 19840 more are dropped.
    canceller.feedReference(numbered(20000, 0));
    EXPECT_EQ(canceller.referenceDropped(), 15841 + 19840);
}

TEST_F(EchoCancellerTest, FailedBridgeCallsAreCountedAndTheirFramesStillReturned) {
    // The second reference frame and the third capture frame fail; all three frames still come
    // back, and two failures are counted.
    fake.failRenderAt = 1;
    fake.failCaptureAt = 2;
    EchoCanceller canceller(fakeFunctions);
    canceller.feedReference(numbered(480, 0));
    EXPECT_EQ(canceller.processCapture(numbered(480, 0)).size(), 480u);
    EXPECT_EQ(canceller.failedCalls(), 2);
}

TEST_F(EchoCancellerTest, MissingCancellerIsAnErrorAndAMadeOneIsFreedOnce) {
    fake.refuse = true;
    // A refused create makes construction throw this message, and destroy is never called because
    // there is no handle.
    EXPECT_EQ(engineErrorOf([&] { EchoCanceller canceller(fakeFunctions); }), "AEC3 unavailable");
    EXPECT_EQ(fake.destroyed, 0);

    fake.refuse = false;
    { EchoCanceller canceller(fakeFunctions); }
    // One create was refused and one succeeded, and only the successful one was destroyed.
    EXPECT_EQ(fake.created, 2);
    EXPECT_EQ(fake.destroyed, 1);
}
