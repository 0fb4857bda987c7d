#pragma once
// Records an input device into memory until stopped: a capture unit, a ring of ten seconds and
// a thread that drains it.

#include "engine/io/AudioDevice.h"
#include "engine/io/InputUnit.h"
#include "engine/io/SPSCRing.h"
#include "platform/AudioSystem.h"
#include "platform/NamedThread.h"

#include <atomic>
#include <memory>
#include <vector>

namespace vvx::engine {

class LoopbackRecorder {
  public:
    LoopbackRecorder(platform::AudioSystem& system,
                     const AudioDevice& device); // throws EngineError
    ~LoopbackRecorder();
    LoopbackRecorder(const LoopbackRecorder&) = delete;
    LoopbackRecorder& operator=(const LoopbackRecorder&) = delete;

    void start(); // throws EngineError "start input failed: ..."
    // Returns once everything captured is in samples().
    void stop();
    const std::vector<float>& samples() const noexcept { return drain_->samples; }

  private:
    struct Drain {
        std::shared_ptr<SPSCRing> ring;
        std::vector<float> samples;
        std::atomic<bool> running{false};
        void run();
    };

    std::shared_ptr<Drain> drain_ = std::make_shared<Drain>();
    std::unique_ptr<InputUnit> hal_;
    std::unique_ptr<platform::NamedThread> thread_;
};

} // namespace vvx::engine
