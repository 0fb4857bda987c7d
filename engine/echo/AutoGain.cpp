/*
 * process measures each 10 ms input frame, and at its end analyseFrame updates the noise floor,
 * speech level and gain decision and sets the ramp that the next frame's samples follow. Each
 * analysed frame appends its voicing and boost to a history. easeBlock reads that history on its
 * own output sample count to take the boost back out away from voiced frames. pauseGain trims the
 * history, or analyseFrame does when easing is off.
 */
#include "engine/echo/AutoGain.h"

#include "engine/EngineError.h"

#include <algorithm>
#include <cmath>

namespace vvx::engine {

namespace {

// Once this many frames have been accepted the level estimate is trusted: it moves slowly and
// the gain decision is slew-limited instead of jumping.
constexpr std::int64_t settledFrames = 50;
// History is dropped in chunks larger than this, so the lists are not shifted every frame.
constexpr std::int64_t trimChunk = 100;

} // namespace

float softClip(float x) noexcept {
    const float magnitude = std::fabs(x);
    if (magnitude <= 0.9f) return x;
    // For x = 1.0, tanh(1) ≈ 0.762 gives 0.976; larger inputs approach 1.
    const float bent = 0.9f + 0.1f * std::tanh((magnitude - 0.9f) / 0.1f);
    return std::copysign(bent, x);
}

AutoGain::AutoGain(int sampleRate) : AutoGain(sampleRate, Settings{}) {}

AutoGain::AutoGain(int sampleRate, Settings settings) : settings_(settings) {
    if (sampleRate < 100) {
        throw EngineError("automatic gain: sample rate " + std::to_string(sampleRate) +
                          " Hz is below 100 Hz");
    }
    validate(settings);
    // At 48000 Hz a frame is 480 samples; at 44100 Hz it is 441.
    frame_ = sampleRate / 100;
    const float rate = static_cast<float>(sampleRate);
    // These are one-pole easing coefficients with time constants of 10 ms when rising and 80 ms
    // when falling.
    attack_ = 1.f - std::exp(-1.f / (0.01f * rate));
    release_ = 1.f - std::exp(-1.f / (0.08f * rate));
}

void AutoGain::validate(const Settings& settings) {
    if (settings.minGainDB > settings.maxGainDB) {
        throw EngineError("automatic gain: min gain is above max gain");
    }
    if (settings.speechRunFrames < 0 || settings.hangoverFrames < 0 || settings.prerollFrames < 0) {
        throw EngineError("automatic gain: frame counts must not be negative");
    }
}

void AutoGain::setSettings(const Settings& settings) {
    validate(settings);
    settings_ = settings;
}

std::vector<float> AutoGain::process(std::span<const float> block) {
    std::vector<float> out(block.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
        const float x = block[i];
        // The gain decided at the end of frame n ramps in across frame n + 1; stepsLeft_ runs out
        // just as filled_ completes that frame.
        out[i] = x * gain_;
        if (stepsLeft_ > 0) {
            gain_ += step_;
            --stepsLeft_;
        }
        sumSquares_ += x * x;
        peak_ = std::max(peak_, std::fabs(x));
        if (++filled_ == frame_) analyseFrame();
    }
    return out;
}

void AutoGain::analyseFrame() {
    const float n = static_cast<float>(frame_);
    const float level = 10.f * std::log10(sumSquares_ / n + 1e-12f);
    const float peakDB = 20.f * std::log10(peak_ + 1e-9f);
    sumSquares_ = 0;
    peak_ = 0;
    filled_ = 0;

    // The floor follows a quieter frame at once and creeps up by 2 dB per second.
    if (level < noiseDB_) {
        noiseDB_ = level;
    } else {
        noiseDB_ += 0.02f;
    }

    // The floor has already been updated, so a frame that lowered it sits 0 dB above it and is
    // never voiced.
    const bool voiced = level > noiseDB_ + 10.f && level > -65.f;
    voiceRun_ = voiced ? voiceRun_ + 1 : 0;

    const bool settling = speechFrames_ < settledFrames;
    // During the first 50 accepted frames, speech must also clear the floor by settleAboveNoiseDB.
    const bool accepted = voiceRun_ >= settings_.speechRunFrames &&
                          (!settling || level > noiseDB_ + settings_.settleAboveNoiseDB);
    if (accepted) {
        const std::int64_t count = ++speechFrames_;
        if (!levelDB_) {
            levelDB_ = level;
        } else {
            const float rate = count < settledFrames ? 0.2f : 0.03f;
            *levelDB_ += rate * (level - *levelDB_);
        }
        // Example: a smoothed level of -40 dB and a target of -22 ask for 18 dB.
        const float wanted = std::min(
            settings_.maxGainDB, std::max(settings_.minGainDB, settings_.targetDB - *levelDB_));
        if (count < settledFrames) {
            gainDB_ = wanted;
        } else {
            // Once settled, the gain falls at most 20 dB and rises at most 6 dB per second.
            gainDB_ += std::clamp(wanted - gainDB_, -0.2f, 0.06f);
        }
    }

    // The ceiling cuts every frame, speech or not; only accepted speech grows the gain back.
    gainDB_ = std::min(gainDB_, settings_.peakCeilingDB - peakDB);

    // The ramp is linear in amplitude over the next frame; with the default ceiling, a frame
    // peaking at -5 dBFS caps the decision at 4 dB.
    step_ = (std::pow(10.f, gainDB_ / 20.f) - gain_) / n;
    stepsLeft_ = frame_;

    frameVoice_.push_back(voiced);
    // Only boosts are recorded, so the easing never undoes a cut.
    frameBoost_.push_back(std::max(gainDB_, 0.f));
    // Without the easing nothing else consumes the history.
    if (!settings_.easePauses) {
        trimHistory(static_cast<std::int64_t>(frameVoice_.size()) - 1);
    }
}

std::vector<float> AutoGain::easeBlock(std::span<const float> block) {
    if (!settings_.easePauses) return {block.begin(), block.end()};
    std::vector<float> out(block.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (outSamples_ % frame_ == 0) easeTarget_ = pauseGain(outSamples_ / frame_);
        // Rising uses the faster coefficient, so the gain comes back quickly at speech and eases
        // down slowly in a pause.
        const float k = ease_ < easeTarget_ ? attack_ : release_;
        ease_ += (easeTarget_ - ease_) * k;
        out[i] = block[i] * ease_;
        ++outSamples_;
    }
    return out;
}

float AutoGain::pauseGain(std::int64_t frameIndex) {
    const std::int64_t d = frameIndex - frameBase_;
    const auto length = static_cast<std::int64_t>(frameVoice_.size());
    if (d < 0 || d >= length) return 1.f;

    // The lookahead reaches only frames that process has already analysed.
    const std::int64_t first = std::max<std::int64_t>(d - settings_.hangoverFrames, 0);
    const std::int64_t last = std::min(d + settings_.prerollFrames, length - 1);
    bool nearSpeech = false;
    for (std::int64_t i = first; i <= last && !nearSpeech; ++i)
        nearSpeech = frameVoice_[static_cast<std::size_t>(i)];
    // An 18 dB boost gives a factor of about 0.126.
    const float factor =
        nearSpeech ? 1.f : std::pow(10.f, -frameBoost_[static_cast<std::size_t>(d)] / 20.f);

    trimHistory(d);
    return factor;
}

// Drops the entries that no frame from `newest` on can look back to.
void AutoGain::trimHistory(std::int64_t newest) {
    // Trims only when more than 100 entries would go: with a hangover of 20, once newest passes
    // 121.
    const std::int64_t t = newest - settings_.hangoverFrames - 1;
    if (t <= trimChunk) return;
    frameVoice_.erase(frameVoice_.begin(), frameVoice_.begin() + t);
    frameBoost_.erase(frameBoost_.begin(), frameBoost_.begin() + t);
    frameBase_ += t;
}

// Settings, frame size and coefficients stay; both frame grids restart at zero.
void AutoGain::reset() {
    gainDB_ = 0;
    levelDB_.reset();
    noiseDB_ = -50;
    speechFrames_ = 0;
    voiceRun_ = 0;
    sumSquares_ = 0;
    peak_ = 0;
    filled_ = 0;
    gain_ = 1;
    step_ = 0;
    stepsLeft_ = 0;
    frameVoice_.clear();
    frameBoost_.clear();
    frameBase_ = 0;
    outSamples_ = 0;
    ease_ = 1;
    easeTarget_ = 1;
}

} // namespace vvx::engine
