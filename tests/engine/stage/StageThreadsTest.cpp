// The reshaping stage across threads: its level set from another thread, and the shared
// parameters' first load raced by the preload and the first builds.

#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "engine/stage/StageParameters.h"
#include "tests/engine/StageFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace vvx::engine;
using namespace vvx::testing;
using vvx::tools::makeStandInStageParameters;

TEST(FrameStageConcurrency, LevelSetFromAnotherThreadLandsBetweenBlocks) {
    const ArrayFile parameters = makeStandInStageParameters();
    const std::vector<float> input = speechLike(16000);
    FrameStage stage(parameters, kDefaultBounds, 1.0f);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i)
            stage.setLevel(
                stageStrength(i % 2 == 0 ? ProtectionLevel::balanced : ProtectionLevel::strong));
    });
    const auto out = runInBlocks(stage, input, 160);
    done = true;
    setter.join();
    EXPECT_EQ(out.size(), returnedAfter(16000, 2));
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
}

// The launch-time preload and the first builds race for the first load: one loads, the others
// wait for it and share its arrays.
TEST(StageParametersConcurrency, PreloadAndBuildsShareOneLoad) {
    std::vector<std::thread> threads;
    std::vector<const Tensor*> seen(4, nullptr);
    threads.emplace_back([] { FrameStage::preload(); });
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            FrameStage stage(std::nullopt, 1.0f);
            seen[i] = &sharedStageParameters().array("m");
        });
    for (auto& thread : threads)
        thread.join();
    for (const Tensor* tensor : seen)
        EXPECT_EQ(tensor, seen[0]);
}
