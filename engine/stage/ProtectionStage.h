#pragma once
// What the live protection loop drives: a stage that takes 16 kHz mono blocks and returns the
// reshaped samples that became ready. Calls come from one thread and never overlap.

#include "engine/stage/ProtectorStats.h"

#include <optional>
#include <span>
#include <vector>

namespace vvx::engine {

class ProtectionStage {
  public:
    virtual ~ProtectionStage() = default;

    // Feeds one block; returns the samples that became ready (possibly none).
    virtual std::vector<float> process(std::span<const float> block) = 0;
    // The same into out, cleared first: a driver that keeps out between blocks lets a stage
    // reuse its capacity instead of allocating for every block.
    virtual void processInto(std::span<const float> block, std::vector<float>& out) {
        out = process(block);
    }
    // Runs the stage once on quiet noise, then returns it to its freshly built state. No value
    // means the stage's default duration.
    virtual void warmUp(std::optional<double> seconds) = 0;
    virtual ProtectorStats stats() const = 0;
    // The same counts without the histories; never allocates.
    virtual ProtectorStatus status() const = 0;
    // Declared latency in milliseconds, added to the loop's output high-water mark.
    virtual int latencyMs() const = 0;
};

} // namespace vvx::engine
