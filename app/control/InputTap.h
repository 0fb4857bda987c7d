#pragma once
// The microphone level behind the popover's waveform: an input unit on one device fills a ring
// of about a second of audio, and each level read drains the ring and gives the RMS of what
// arrived since the last read. The owner starts and stops the unit.

#include "engine/io/AudioDevice.h"
#include "engine/io/InputUnit.h"
#include "engine/io/SPSCRing.h"
#include "platform/AudioSystem.h"

#include <array>
#include <memory>
#include <optional>

namespace vvx::control {

class InputTap {
  public:
    static constexpr std::int64_t chunk = 4096;
    // Blocks of about a frame of a 50 Hz display: the level is read once a drawn frame, and
    // smaller blocks would only wake the audio thread more often for the same picture.
    static constexpr double blockSeconds = 0.02;

    // Throws the unit's EngineError when it can't be made.
    InputTap(platform::AudioSystem& system, const engine::AudioDevice& device);

    engine::InputUnit& unit() { return *unit_; }
    const engine::SPSCRing& ring() const { return *ring_; }

    // RMS of every sample waiting in the ring, none when nothing arrived. One reader thread;
    // allocates nothing.
    std::optional<float> level();

  private:
    std::shared_ptr<engine::SPSCRing> ring_;
    std::unique_ptr<engine::InputUnit> unit_;
    std::array<float, chunk> scratch_{};
};

} // namespace vvx::control
