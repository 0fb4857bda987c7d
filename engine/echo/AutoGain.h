#pragma once
// Automatic gain for one mono stream: a speech-gated gain that brings every speaker to one level
// without lifting room noise, a pause easing that takes that gain back out of the processed
// signal far from any speech, and the soft limiter of the engine's final output.
//
// Input frame n covers input samples n·frame ... (n+1)·frame − 1 counted from construction or
// reset; the easing walks the same frame grid on the later signal.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vvx::engine {

// Unchanged up to magnitude 0.9, then bent toward 1: never exceeds 1 in magnitude.
float softClip(float x) noexcept;

class AutoGain {
  public:
    struct Settings {
        float targetDB = -22;              // speech level aimed at, dBFS
        float maxGainDB = 30;              // highest gain decision
        float minGainDB = -10;             // lowest gain decision
        float peakCeilingDB = -1;          // highest frame peak after the gain, dBFS
        std::int64_t speechRunFrames = 15; // voiced frames in a row before one counts as speech
        float settleAboveNoiseDB = 18;     // margin over the floor while settling
        std::int64_t hangoverFrames = 20;  // frames after a voiced one kept at full gain
        std::int64_t prerollFrames = 12;   // frames before a voiced one kept at full gain
        bool easePauses = true;
    };

    // Throws EngineError for a rate below 100 Hz (no whole frame per 10 ms) or invalid settings.
    explicit AutoGain(int sampleRate);
    AutoGain(int sampleRate, Settings settings);

    const Settings& settings() const noexcept { return settings_; }
    // Between blocks only. Throws EngineError, keeping the old settings, when min gain is above
    // max gain or a frame count is negative.
    void setSettings(const Settings& settings);

    float gainDB() const noexcept { return gainDB_; }
    std::optional<float> levelDB() const noexcept { return levelDB_; }
    float noiseDB() const noexcept { return noiseDB_; }
    std::int64_t frameSamples() const noexcept { return frame_; }
    // Entries of the per-frame voicing history; stays bounded whether or not the easing runs.
    std::size_t historyLength() const noexcept { return frameVoice_.size(); }

    // Gained copy of the block; the measurements are taken on the input.
    std::vector<float> process(std::span<const float> block);
    // Eased copy of the block when easePauses is on; otherwise the block as it is.
    std::vector<float> easeBlock(std::span<const float> block);
    // Back to the initial adaptive state; settings stay.
    void reset();

  private:
    void analyseFrame();
    float pauseGain(std::int64_t frameIndex);
    void trimHistory(std::int64_t newest);
    static void validate(const Settings& settings);

    Settings settings_;
    std::int64_t frame_;
    float gainDB_ = 0;
    std::optional<float> levelDB_;
    float noiseDB_ = -50;
    std::int64_t speechFrames_ = 0;
    std::int64_t voiceRun_ = 0;
    float sumSquares_ = 0;
    float peak_ = 0;
    std::int64_t filled_ = 0;
    float gain_ = 1;
    float step_ = 0;
    std::int64_t stepsLeft_ = 0;
    std::vector<bool> frameVoice_;
    std::vector<float> frameBoost_;
    std::int64_t frameBase_ = 0;
    std::int64_t outSamples_ = 0;
    float ease_ = 1;
    float easeTarget_ = 1;
    float attack_;
    float release_;
};

} // namespace vvx::engine
