// The stream protector's set-up: construction, reset, loudness, warm-up and flush. The rounds
// themselves are in StreamRounds.cpp.

#include "engine/model/StreamProtector.h"

#include "engine/EngineError.h"
#include "engine/stage/BoundGains.h"
#include "engine/stage/Random.h"
#include "platform/Log.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

namespace vvx::engine::model {

namespace {

// The counts and times this stage measures start at zero; the rest stay absent.
ProtectorStats measuredStats() {
    ProtectorStats stats;
    stats.modelRounds = stats.modelOverruns = stats.overruns = stats.skipped = stats.silent =
        stats.nonFinite = stats.steps = stats.shortBudget = 0;
    stats.modelSeconds = stats.modelEvalSeconds = stats.emitSeconds = stats.finishSeconds =
        stats.cpuSeconds = 0.0;
    stats.score = 0.0f;
    return stats;
}

// A sample count from milliseconds in 32-bit float, truncated; refused when it is not finite
// or does not fit.
std::optional<std::int64_t> samplesOf(float ms) {
    // At 16 samples per millisecond, shiftMs 10 gives 160.0 samples.
    const float samples = ms * 16000.0f / 1000.0f;
    // The upper bound keeps the conversion to a 64-bit integer defined; NaN and infinities are
    // refused.
    if (!std::isfinite(samples) || samples < 0.0f || samples >= 9.2e18f) return std::nullopt;
    return static_cast<std::int64_t>(samples);
}

void validate(const ProtectorConfig& c) {
    const auto refuse = [](const char* field) {
        throw EngineError(std::string("bad configuration: ") + field);
    };
    // A round under one frame would never advance; these bound every index the rounds form.
    constexpr std::int64_t kLongest = 3'600'000; // one hour, in ms
    if (c.roundMs < 10 || c.roundMs > kLongest) refuse("roundMs");
    if (c.contextMs < 0 || c.contextMs > kLongest) refuse("contextMs");
    if (c.lookaheadMs < 0 || c.lookaheadMs > kLongest) refuse("lookaheadMs");
    if (c.variant < 0) refuse("variant");
    if (c.shiftOverride && *c.shiftOverride < 0) refuse("shiftOverride");
    // Capped at one second, so maxShift is at most 16000 samples.
    if (!samplesOf(c.shiftMs) || c.shiftMs > 1000.0f) refuse("shiftMs");
    if (!samplesOf(c.modelContextMs) || c.modelContextMs > static_cast<float>(kLongest))
        refuse("modelContextMs");
    if (c.cacheLimitMB < 0) refuse("cacheLimitMB");
}

std::vector<float> bins(const std::string& text) {
    const auto gains = boundGains(text);
    return {gains.begin(), gains.end()};
}

} // namespace

StreamProtector::StreamProtector(const ProtectorConfig& config, std::shared_ptr<const DSP> dsp)
    : config_(config), dsp_(std::move(dsp)), loudness_(config.loudness) {
    // Validation comes first, so the dereference of samplesOf further down always has a value.
    validate(config_);
    // The buffer cache of the tensor layer has its own fixed bound; cacheLimitMB has nothing
    // further to cap.
    if (!config_.bypass) {
        if (config_.useModel) {
            // The model is built before the support check, so its errors come before "unsupported
            // configuration".
            model_ = std::make_unique<VoiceModel>(dsp_, config_.variant, config_.weights);
            model_->setCompiled(config_.compileModel);
        }
        // Only lag mode hands the override to the model; the other modes turn it into tail padding
        // in modelStep.
        if (config_.shiftOverride && config_.alignMode == "lag" && model_)
            model_->setShiftOverride(config_.shiftOverride);
        if (config_.acceleratedSource && model_) {
            // A failed accelerated load is logged, and construction continues with the model as it
            // stands.
            try {
                if (*config_.acceleratedSource == "bundled")
                    model_->loadBundledAccelerated();
                else
                    model_->loadAccelerated(std::filesystem::path(*config_.acceleratedSource));
            } catch (const std::exception& error) {
                platform::logLine(std::string("ProtectEngine: accelerated model unavailable (") +
                                  error.what() + ")");
            }
        }
        std::optional<std::vector<float>> gainBins, phaseBins;
        if (config_.gainBounds) gainBins = bins(*config_.gainBounds);
        if (config_.phaseBounds) phaseBins = bins(*config_.phaseBounds);
        // Checked after the bound lists are read, so their errors take precedence.
        if (!config_.isSupported()) throw EngineError("unsupported configuration");
        RoundSettings s;
        s.steps = 0;
        s.auxA = config_.auxA;
        // modelStep repeats these limit formulas when the loudness changes, so both places must
        // stay in step. With loudness 1 and scale 1, gainLimit is 0.3.
        s.auxB = loudness_ * config_.auxB;
        s.auxC = config_.auxC;
        s.gainLimit = 0.3f * loudness_ * config_.gainLimitScale;
        s.phaseLimit = 0.1f * loudness_ * config_.phaseLimitScale;
        s.gainBins = std::move(gainBins);
        s.phaseBins = std::move(phaseBins);
        s.views = std::max<std::int64_t>(config_.views, 1);
        // Truncated to whole samples and at least 1: shiftMs 10 gives 160.
        s.maxShift = std::max<std::int64_t>(
            static_cast<std::int64_t>(config_.shiftMs * 16000.0f / 1000.0f), 1);
        s.jitterDb = config_.jitterDb;
        s.auxD = config_.auxD;
        s.auxLimit = config_.auxLimit;
        s.auxFlagH = true;
        s.auxFlagG = config_.auxFlagG;
        // In bypass, settings_ stays empty.
        settings_ = std::move(s);
    }
    const std::int64_t r = config_.roundFrames(), x = config_.contextFrames(),
                       l = config_.lookaheadFrames();
    const std::int64_t m0 = *samplesOf(config_.modelContextMs);
    // In 160-sample frames: 5000 ms is 80000 samples, which is 500 frames.
    modelFrames_ = m0 / 160;
    // The input held for rounds and emission. With defaults (r 20, l 20, x 200, 500 model frames),
    // the first form gives 47120 and the model form gives 95120, which wins.
    keepSamples_ = (2 * (r + l) + x + 12) * 160 + 400;
    if (m0 >= 160)
        keepSamples_ = std::max(keepSamples_, (2 * (r + l) + modelFrames_ + 12) * 160 + 400);
    // Seeded from the variant, so each variant draws its own noise; reset reseeds the same way.
    rng_ = static_cast<std::uint64_t>(config_.variant) + kGoldenGamma;
    budgetNow_ = config_.steps;
    stats_ = measuredStats();
}

void StreamProtector::reset() {
    // Clears the buffered input, the positions, the field and the warm start, and reseeds the
    // generator. Loudness, any pending loudness, the model and the settings are left as they are.
    stats_ = measuredStats();
    clean_.clear();
    cleanOrigin_ = received_ = nextChunk_ = emitSample_ = fieldOrigin_ = fieldFrames_ = 0;
    gain_.clear();
    phase_.clear();
    open_.reset();
    rng_ = static_cast<std::uint64_t>(config_.variant) + kGoldenGamma;
    budgetNow_ = config_.steps;
}

void StreamProtector::setLoudness(float loudness) {
    // Guarded because setLoudness may run on another thread; modelStep takes the value under the
    // same lock.
    std::lock_guard guard(pendingLock_);
    pendingLoudness_ = loudness;
}

std::vector<float> StreamProtector::flush() {
    if (config_.bypass) return emitDry(true);
    // Emits through the last whole frame received: 1000 samples received gives 960.
    return emit(160 * std::max<std::int64_t>(received_ / 160, 0));
}

void StreamProtector::warmUp(std::optional<double> seconds) {
    if (config_.bypass) return;
    // With defaults, 5000 + 200 + 200 ms is 5.4 s; adding 0.6 s makes 96000 samples.
    const double d = seconds.value_or(
        static_cast<double>(
            (config_.modelContextMs + static_cast<float>(config_.roundMs + config_.lookaheadMs)) /
            1000.0f) +
        0.6);
    const double wanted = d * 16000.0;
    // With defaults (l 20, x 200, r 20), this is 42640 samples.
    const std::int64_t least =
        (config_.lookaheadFrames() + config_.contextFrames() + 2 * config_.roundFrames() + 4) *
            160 +
        400;
    // A duration that is not a usable sample count warms up with the least that runs a round.
    const std::int64_t count = std::isfinite(wanted) && wanted < 1e12
                                   ? std::max(static_cast<std::int64_t>(wanted), least)
                                   : least;
    // A fixed local seed, so the warm-up noise is the same each time and is not drawn from rng_.
    std::uint64_t state = 0x9E3779B97F4AAC4EULL;
    std::vector<float> noise = gaussianNoise(count, state);
    for (float& v : noise)
        v *= 0.001f;
    process(noise);
    // Discards the warm-up's output and state, so the stream starts as it does right after
    // construction.
    reset();
}

std::vector<float> StreamProtector::padTail(std::vector<float> samples, std::int64_t count,
                                            bool reflect) {
    if (count < 1) return samples;
    const auto length = static_cast<std::int64_t>(samples.size());
    if (reflect) {
        // Reflect mirrors at most the whole input: [a, b, c] with count 5 gains only c, b, a.
        const std::int64_t mirrored = std::min(count, length);
        // Reserving first keeps the references that push_back copies from valid while the vector
        // grows.
        samples.reserve(static_cast<std::size_t>(length + mirrored));
        for (std::int64_t i = 0; i < mirrored; ++i)
            samples.push_back(samples[static_cast<std::size_t>(length - 1 - i)]);
    } else {
        samples.resize(static_cast<std::size_t>(length + count), 0.0f);
    }
    return samples;
}

} // namespace vvx::engine::model
