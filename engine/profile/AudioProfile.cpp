/*
 * Connects one process-wide AudioProfileWorker to the bundle's sealed model file and a serial
 * queue. start and submit only forward to that worker, and unsealModel is how the worker turns the
 * file's bytes into model bytes.
 */
#include "engine/profile/AudioProfile.h"

#include "engine/assets/SealedContainer.h"
#include "platform/BundleResource.h"
#include "platform/SerialQueue.h"

namespace vvx::engine::AudioProfile {

std::optional<std::vector<std::uint8_t>> unsealModel(std::span<const std::uint8_t> sealed) {
    const auto archive = platform::bundleResource("accessory", "usdz");
    if (!archive) return {};
    try {
        const MappedFile mapped(*archive);
        // The key material is the archive entry picked with no name. Any throw from mapping,
        // reading or unsealing yields an absent result.
        const auto keySource = SceneAsset::archiveEntry(std::nullopt, mapped.bytes());
        return SceneAsset::unseal(sealed, "audio-model.dat", SceneAsset::deriveMaster(keySource));
    } catch (const std::exception&) {
        return {};
    }
}

AudioProfileWorker& worker() {
    // Lives for the process: the protector thread may submit until the very end.
    static auto* queue = new platform::SerialQueue("audio.profile");
    static auto* shared =
        new AudioProfileWorker(platform::bundleResource("audio-model", "dat"), unsealModel, *queue,
                               platform::SystemClock::instance());
    return *shared;
}

void start() {
    worker().start();
}

void submit(std::span<const float> samples) {
    worker().submit(samples);
}

} // namespace vvx::engine::AudioProfile
