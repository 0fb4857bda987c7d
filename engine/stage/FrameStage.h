#pragma once
// The reshaping stage that protection sessions run: a FrameKernel behind the ProtectionStage
// interface, with a level that another thread may change between blocks. One stage per
// session; everything but setLevel belongs to the thread that drives it.

#include "engine/assets/ArrayFile.h"
#include "engine/stage/FrameKernel.h"
#include "engine/stage/ProtectionStage.h"
#include "engine/stage/StageParameters.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vvx::engine {

class FrameStage final : public ProtectionStage {
  public:
    // Builds on the process-wide parameters, loading them first if needed. No bounds means a
    // multiplier of 1 for every bin. Fails with an EngineError (the loader's, "bad data",
    // "missing <name>", a bad bound list) or the JSON reader's error for a configuration that
    // is not JSON.
    FrameStage(std::optional<std::string_view> bounds, float level)
        : FrameStage(sharedStageParameters(), bounds, level) {}
    // Builds on the given parameters.
    FrameStage(const ArrayFile& parameters, std::optional<std::string_view> bounds, float level);

    // Loads the process-wide parameters ahead of the first stage; never fails to its caller.
    static void preload() { preloadStageParameters(); }

    std::vector<float> process(std::span<const float> block) override;
    void processInto(std::span<const float> block, std::vector<float>& out) override;
    // No value means 0.3 s. A duration that is negative or not finite runs on no noise.
    void warmUp(std::optional<double> seconds) override;
    ProtectorStats stats() const override { return k.stats; }
    ProtectorStatus status() const override { return statusOf(k.stats); }
    int latencyMs() const override { return 10; }

    // Any thread: the next process() or warmUp() applies the level before anything else.
    void setLevel(float level);
    // Back to the state after building; parameters, level and bound gains stay.
    void reset() { k.reset(); }

  private:
    void applyPendingLevel();

    FrameKernel k;
    // The pending level: 0 when none, else kPendingFlag | the float's bits. Lock-free, so the
    // driving thread never waits on a writer.
    static constexpr std::uint64_t kPendingFlag = 1ULL << 32;
    std::atomic<std::uint64_t> p{0};
};

} // namespace vvx::engine
