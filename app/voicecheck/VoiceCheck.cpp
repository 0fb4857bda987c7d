/*
 * Runs the classifier in a shared State on a serial queue, while the public object only posts
 * start and stop and stores callbacks. Each tick first books the next one. It then takes a chunk
 * from the test source, or from the tap through the resampler, measures the chunk's block levels
 * and rolls it into the window. It then decays the smoothed reading, blends in a model prediction,
 * or leaves the reading as it is. Finally it posts the reading and the levels to main.
 */
#include "app/voicecheck/VoiceCheck.h"

#include "app/voicecheck/Levels.h"
#include "app/voicecheck/LogSwitch.h"
#include "engine/io/StreamResampler.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

namespace vvx::voicecheck {

// Everything but the callbacks lives on the queue; the callbacks live on main. Tasks hold the
// state weakly, so a classifier released between a tick and its delivery delivers nothing.
struct VoiceCheck::State : std::enable_shared_from_this<State> {
    // The window starts as silence; scratch holds the largest tap read.
    State(platform::Executor& queueIn, platform::Executor& mainIn, Services servicesIn)
        : queue(queueIn), main(mainIn), services(std::move(servicesIn)),
          buffer(static_cast<std::size_t>(window), 0.0f),
          scratch(static_cast<std::size_t>(scratchSize), 0.0f) {}

    void start();
    void stop();
    void schedule();
    void tick();
    void loadModel();
    void startTap();
    std::vector<float> nextChunk();
    void roll(std::span<const float> chunk);
    std::optional<Reading> predict();

    platform::Executor& queue;
    platform::Executor& main;
    Services services;

    // Main thread.
    std::function<void(const Reading&)> onReading;
    std::function<void(const std::vector<float>&)> onLevels;

    // Queue.
    std::optional<platform::TimerHandle> timer;
    std::unique_ptr<Tap> tap;
    std::optional<engine::StreamResampler> resampler;
    std::unique_ptr<VoiceModel> model;
    std::vector<float> buffer;
    std::vector<float> scratch;
    Reading ema;
    std::function<std::vector<float>()> testSource;
};

void VoiceCheck::State::start() {
    // A live timer means the classifier is already running, so a second start does nothing.
    if (timer) return;
    // A loaded model is kept across restarts; the tap is opened anew at each start.
    if (!model) loadModel();
    if (!testSource) startTap();
    // A restart begins from the neutral reading and a silent window, not from the old audio.
    ema = Reading{};
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    schedule();
}

void VoiceCheck::State::stop() {
    if (timer) timer->cancel();
    timer.reset();
    if (tap) tap->pause();
    tap.reset();
    resampler.reset();
}

// Each tick books the next before it works, so the period does not stretch by the work.
void VoiceCheck::State::schedule() {
    // Capturing weakly lets a released State end the chain: the lock fails and nothing is booked
    // again.
    timer = queue.postAfter(tickNanos, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->schedule();
            self->tick();
        }
    });
}

void VoiceCheck::State::loadModel() {
    const auto path = services.locateModel ? services.locateModel() : std::nullopt;
    if (!path) {
        platform::logLine("Veilvox: voice check: model missing from the app");
        return;
    }
    try {
        // On failure the model stays empty, so predict yields nothing and readings only decay or
        // hold.
        model = services.loadModel(*path);
    } catch (const std::exception& error) {
        platform::logLine(std::string("Veilvox: voice check: model failed to load: ") +
                          error.what());
    }
}

void VoiceCheck::State::startTap() {
    try {
        // The tap is kept only once its resampler exists, so the two are set together or not at
        // all.
        auto opened = services.openTap();
        resampler.emplace(opened->sampleRate(), rate);
        tap = std::move(opened);
    } catch (const std::exception& error) {
        platform::logLine(std::string("Veilvox: voice check: no system audio: ") + error.what());
        tap.reset();
        resampler.reset();
    }
}

std::vector<float> VoiceCheck::State::nextChunk() {
    std::vector<float> chunk;
    if (testSource) {
        chunk = testSource();
    } else if (tap && resampler) {
        const auto frames = tap->read(scratch);
        // Negative counts read as nothing, and larger ones are capped at the scratch size.
        const auto count =
            static_cast<std::size_t>(std::clamp<std::int64_t>(frames, 0, scratchSize));
        chunk = resampler->process(std::span<const float>(scratch).first(count));
        if (verboseLogging()) {
            char line[160];
            std::snprintf(
                line, sizeof line,
                "Veilvox: voice check tap %lld frames at %.0f Hz -> %zu, newest %.1f dBFS",
                static_cast<long long>(frames), tap->sampleRate(), chunk.size(),
                static_cast<double>(meanDbfs(chunk)));
            platform::logLine(line);
        }
    }
    // A NaN or infinity would poison every level and reading after it.
    for (float& x : chunk)
        if (!std::isfinite(x)) x = 0.0f;
    return chunk;
}

void VoiceCheck::State::roll(std::span<const float> chunk) {
    const auto size = buffer.size();
    // A chunk at least a window long replaces the buffer with its own newest samples; a shorter
    // one shifts the oldest samples out and is appended at the end.
    if (chunk.size() >= size) {
        std::copy(chunk.end() - static_cast<std::ptrdiff_t>(size), chunk.end(), buffer.begin());
    } else if (!chunk.empty()) {
        std::move(buffer.begin() + static_cast<std::ptrdiff_t>(chunk.size()), buffer.end(),
                  buffer.begin());
        std::copy(chunk.begin(), chunk.end(),
                  buffer.end() - static_cast<std::ptrdiff_t>(chunk.size()));
    }
}

// A prediction counts only as three finite scores within 0…1.
std::optional<Reading> VoiceCheck::State::predict() {
    if (!model) return std::nullopt;
    const auto p = model->predict(buffer);
    // Scores are taken in the order human, ai, other; any beyond three are ignored.
    if (p.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (!std::isfinite(p[i]) || p[i] < 0.0f || p[i] > 1.0f) return std::nullopt;
    return Reading{p[0], p[1], p[2]};
}

void VoiceCheck::State::tick() {
    const auto chunk = nextChunk();
    auto levels = blockLevels(chunk);
    roll(chunk);

    const std::span<const float> all(buffer);
    // decay plus decayToOther is 1, so other drifts towards 1: for example, 0.2 becomes 0.2 ×
    // 0.558 + 0.442 ≈ 0.554.
    if (meanDbfs(all.last(static_cast<std::size_t>(newest))) < silenceDbfs) {
        ema.human *= decay;
        ema.ai *= decay;
        ema.other = ema.other * decay + decayToOther;
    } else if (meanDbfs(all) >= silenceDbfs) {
        if (const auto p = predict()) {
            // take plus keep is 1: starting from 0, a steady human score of 1 gives 0.221 after
            // one tick.
            ema.human = take * p->human + keep * ema.human;
            ema.ai = take * p->ai + keep * ema.ai;
            ema.other = take * p->other + keep * ema.other;
        }
    }

    // The reading is captured by value, so later ticks do not change what main receives.
    main.post([weak = weak_from_this(), reading = ema, levels = std::move(levels)] {
        const auto self = weak.lock();
        if (!self) return;
        if (self->onReading) self->onReading(reading);
        // A chunk under 320 samples has no levels to send.
        if (!levels.empty() && self->onLevels) self->onLevels(levels);
    });
}

// ownQueue_ is declared first, so the queue exists before State binds to it.
VoiceCheck::VoiceCheck(platform::Executor& main, Services services)
    : ownQueue_(std::make_unique<platform::SerialQueue>("voice-check")),
      state_(std::make_shared<State>(*ownQueue_, main, std::move(services))) {}

VoiceCheck::VoiceCheck(platform::Executor& queue, platform::Executor& main, Services services)
    : state_(std::make_shared<State>(queue, main, std::move(services))) {}

// The state goes first: the queue then drains tasks that find it gone.
VoiceCheck::~VoiceCheck() {
    state_.reset();
    ownQueue_.reset();
}

void VoiceCheck::setOnReading(std::function<void(const Reading&)> callback) {
    state_->onReading = std::move(callback);
}

void VoiceCheck::setOnLevels(std::function<void(const std::vector<float>&)> callback) {
    state_->onLevels = std::move(callback);
}

void VoiceCheck::setTestSource(std::function<std::vector<float>()> source) {
    state_->testSource = std::move(source);
}

void VoiceCheck::start() {
    state_->queue.post([weak = std::weak_ptr(state_)] {
        if (const auto self = weak.lock()) self->start();
    });
}

void VoiceCheck::stop() {
    state_->queue.post([weak = std::weak_ptr(state_)] {
        if (const auto self = weak.lock()) self->stop();
    });
}

} // namespace vvx::voicecheck
