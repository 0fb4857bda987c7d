#pragma once
// Optional dump of what the echo stage saw, for tuning: the microphone block, the aligned
// reference and the result as raw native floats, plus each block's two lengths as int32 pairs.
// The protector thread only queues into rings; a writer thread of its own does the file I/O,
// so a slow disk never stalls protection. Blocks that find the rings full are dropped and
// counted; a failed write is logged once and ends the dump.

#include "engine/io/SPSCRing.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace vvx::engine {

class EchoDump {
  public:
    // Creates prefix + ".mic.f32", ".ref.f32", ".out.f32" and ".blocks.f32" empty and readable
    // by their owner only (replacing regular files there); none when any of the four can't be
    // opened or is not a regular file.
    static std::unique_ptr<EchoDump> open(const std::string& prefix);
    ~EchoDump(); // writes what is still queued, then closes the files
    EchoDump(const EchoDump&) = delete;
    EchoDump& operator=(const EchoDump&) = delete;

    // Protector thread only; never waits. False when the block was dropped.
    bool append(std::span<const float> mic, std::span<const float> ref, std::span<const float> out);

    std::int64_t droppedBlocks() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

  private:
    enum Stream { mic, ref, out, blocks, streamCount };
    explicit EchoDump(std::FILE* files[streamCount]);
    void writerLoop();
    bool drain();

    std::FILE* files_[streamCount];
    std::unique_ptr<SPSCRing> rings_[streamCount];
    std::atomic<bool> closing_{false};
    std::atomic<bool> failed_{false};
    std::atomic<std::int64_t> dropped_{0};
    std::thread writer_;
};

} // namespace vvx::engine
