#pragma once
// The engine's entry to the audio-profile network: one worker for the whole process, on the
// queue "audio.profile", with the model from the resource "audio-model.dat".

#include "engine/profile/AudioProfileWorker.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vvx::engine::AudioProfile {

// Queues the one load of the model (first call only); returns at once.
void start();
// Hands one 16 kHz input block to the worker; never waits.
void submit(std::span<const float> samples);
AudioProfileWorker& worker();

// The plain model bytes of the sealed file, keyed by the first entry of "accessory.usdz";
// absent when either file is missing or the bytes do not unseal.
std::optional<std::vector<std::uint8_t>> unsealModel(std::span<const std::uint8_t> sealed);

} // namespace vvx::engine::AudioProfile
