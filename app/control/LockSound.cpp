#include "app/control/LockSound.h"

#include "platform/BundleResource.h"
#include "platform/Log.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vvx::control {
namespace {

constexpr double releaseAfterSeconds = 3;

} // namespace

// What the audio thread reads: the clip and how far it got.
struct LockSound::Playback {
    std::shared_ptr<const Clip> clip;
    std::atomic<std::size_t> position{0};
};

LockSound::LockSound(platform::AudioSystem& system)
    : LockSound(system, platform::bundleResource("lock", "mp3")) {}

LockSound::LockSound(platform::AudioSystem& system, std::optional<std::filesystem::path> file)
    : system_(system) {
    if (file) queue_.async([this, path = *file] { load(path); });
}

LockSound::~LockSound() {
    // The queue drains first; the stream goes once no task can reach it.
    queue_.sync([this] { stream_.reset(); });
}

void LockSound::play() {
    queue_.async([this] { start(); });
}

void LockSound::load(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return;
    auto clip = std::make_shared<Clip>();
    clip->sampleRate = info.samplerate;
    const auto channels = static_cast<std::size_t>(std::max(info.channels, 1));
    std::vector<float> frame(channels * 1024);
    for (;;) {
        const sf_count_t frames = sf_readf_float(sound, frame.data(), 1024);
        if (frames <= 0) break;
        for (sf_count_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += frame[static_cast<std::size_t>(f) * channels + c];
            clip->samples.push_back(volume * sum / static_cast<float>(channels));
        }
    }
    sf_close(sound);
    if (clip->samples.empty() || !(clip->sampleRate >= 1)) return;
    clip_ = std::move(clip);
}

void LockSound::start() {
    if (!clip_) return;
    stream_.reset();
    const auto output = system_.defaultDevice(platform::Direction::output);
    if (!output) return;
    auto playback = std::make_shared<Playback>();
    playback->clip = clip_;
    platform::StreamRequest request;
    request.direction = platform::Direction::output;
    request.deviceId = *output;
    request.sampleRate = clip_->sampleRate;
    request.channels = 1;
    request.name = "Veilvox lock sound";
    platform::StreamCallbacks callbacks;
    callbacks.onOutput = [playback](const platform::OutputBlock& block) {
        const auto& samples = playback->clip->samples;
        std::size_t at = playback->position.load(std::memory_order_relaxed);
        const auto frames = static_cast<std::size_t>(block.frames);
        const auto channels = static_cast<std::size_t>(block.channels);
        for (std::size_t f = 0; f < frames; ++f) {
            const float value = at < samples.size() ? samples[at++] : 0.0f;
            std::fill_n(block.samples + f * channels, channels, value);
        }
        playback->position.store(at, std::memory_order_relaxed);
    };
    auto opened = system_.openStream(request, std::move(callbacks));
    platform::AudioFailure failure = opened.failure;
    if (!failure) failure = opened.stream->start();
    if (failure) {
        platform::logLine("Veilvox: playing the lock sound failed: " + failure.step +
                          " failed: " + platform::audioStatusText(failure.status) + " (" +
                          std::to_string(failure.status) + ")");
        return;
    }
    stream_ = std::move(opened.stream);
    // Let the stream go once the click has surely been heard, unless another play replaced it.
    // A sink may hold what it was given for up to its longest latency (2 s by default) before
    // it plays it; an earlier release would cut the click off.
    const std::uint64_t play = ++plays_;
    const auto length = static_cast<double>(clip_->samples.size()) / clip_->sampleRate;
    queue_.after(static_cast<std::int64_t>((length + releaseAfterSeconds) * 1e9), [this, play] {
        if (play == plays_) stream_.reset();
    });
}

} // namespace vvx::control
