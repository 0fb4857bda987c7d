// The stage's shared parameters from the asset container that the build makes (its entry "t"
// is the stand-in generator's file), and what a stage and the preload do without it.

#include "engine/EngineError.h"
#include "engine/assets/SealedContainer.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "platform/Log.h"
#include "tests/engine/StageFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace vvx::engine;
using namespace vvx::testing;

TEST(StageParameters, StagesShareTheSealedStandInOfTheBuild) {
    FrameStage::preload();
    const ArrayFile shared = sharedStageParameters();
    const ArrayFile generated = vvx::tools::makeStandInStageParameters();
    ASSERT_EQ(shared.arrays().size(), generated.arrays().size());
    for (const auto& [name, tensor] : generated.arrays())
        EXPECT_EQ(shared.array(name).values, tensor.values) << name;
    EXPECT_EQ(shared.metadata().at("m"), generated.metadata().at("m"));
    // Later loads hand out the very same arrays: loaded once per process.
    EXPECT_EQ(&sharedStageParameters().array("u"), &shared.array("u"));

    const std::vector<float> input = speechLike(6000);
    const float strong = stageStrength(ProtectionLevel::strong);
    FrameStage fromContainer(kDefaultBounds, strong);
    FrameStage fromGenerator(generated, kDefaultBounds, strong);
    EXPECT_EQ(fromContainer.process(input), fromGenerator.process(input));
}

// In a process of its own, whose shared container cannot open.
TEST(StageParametersDeathTest, WithoutAContainerPreloadLogsAndBuildsFail) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SceneAsset::setOverrideLocation(
                SceneAsset::Location{"/nonexistent/accessory.usdz", {}});
            vvx::platform::LogCapture log;
            FrameStage::preload();
            bool ok = log.contains("ProtectEngine: no entry t");
            try {
                FrameStage stage(std::nullopt, 1.0f);
                ok = false;
            } catch (const EngineError& error) {
                ok = ok && error.message() == "no entry t";
            }
            if (!ok)
                for (const auto& line : log.lines())
                    std::cerr << line << '\n';
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
