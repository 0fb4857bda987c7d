#pragma once
// The engine's model-based stage. It works in rounds of `roundMs`: once a round's look-ahead
// has arrived, the voice model predicts a per-bin gain and phase change for the round's frames,
// the change is kept as a field of 201-bin rows (one per 10 ms frame), and the input is emitted
// resynthesised with it up to half a window before the round's end. Bypass mode passes the
// input through delayed by 400 samples. Driven by one thread; only setLoudness may come from
// another.

#include "engine/model/DSP.h"
#include "engine/model/ProtectorConfig.h"
#include "engine/model/VoiceModel.h"
#include "engine/stage/ProtectionStage.h"
#include "engine/stage/ProtectorStats.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vvx::engine::model {

class StreamProtector : public ProtectionStage {
  public:
    using Array = tensor::Array;

    // Fails, in this order, with "bad configuration: " + the field for values that leave the
    // stage undefined (rounds under 10 ms, negative context, look-ahead, variant or shift
    // override, a non-finite or out-of-range shift or model context); the voice model's error;
    // a bound list's error; "unsupported configuration". An accelerated model that does not
    // load is logged and left out.
    StreamProtector(const ProtectorConfig& config, std::shared_ptr<const DSP> dsp);

    std::vector<float> process(std::span<const float> block) override;
    // No value: the model context plus a round and its look-ahead, plus 0.6 s.
    void warmUp(std::optional<double> seconds) override;
    ProtectorStats stats() const override { return stats_; }
    int latencyMs() const override { return static_cast<int>(config_.roundMs); }

    // Back to the state right after construction; loudness, model and settings stay.
    void reset();
    // Takes effect at the start of the next round. Any thread.
    void setLoudness(float loudness);
    // The samples still held back; no round runs.
    std::vector<float> flush();

    const ProtectorConfig& config() const noexcept { return config_; }
    const DSP& dsp() const noexcept { return *dsp_; }
    const VoiceModel* model() const noexcept { return model_.get(); }
    const std::optional<RoundSettings>& settings() const noexcept { return settings_; }
    float loudness() const noexcept { return loudness_; }
    double expectedDelayMs() const noexcept {
        return static_cast<double>(config_.roundMs + config_.lookaheadMs) + 25.0;
    }
    std::int64_t keepSamples() const noexcept { return keepSamples_; }
    std::int64_t modelFrames() const noexcept { return modelFrames_; }
    std::uint64_t rngState() const noexcept { return rng_; }
    // Input samples the stage holds.
    std::int64_t heldSamples() const noexcept { return static_cast<std::int64_t>(clean_.size()); }
    bool profile() const noexcept { return profile_; }
    void setProfile(bool on) noexcept { profile_ = on; }

    // Appends count samples: the last ones mirrored ("reflect") or zeros.
    static std::vector<float> padTail(std::vector<float> samples, std::int64_t count, bool reflect);

  private:
    struct Window {
        std::int64_t contextStart, start, end, lookaheadEnd;
    };
    struct Rows {
        std::vector<float> gain, phase;
    };

    Window window(std::int64_t round) const;
    void push(std::span<const float> block);
    std::optional<std::vector<float>> cleanSlice(std::int64_t from, std::int64_t to) const;
    std::vector<float> runRound(std::int64_t round);
    Rows modelStep(const std::vector<float>& audio, std::int64_t offset, std::int64_t frames,
                   const std::optional<std::vector<float>>& history, std::int64_t historyFrames);
    Rows finishRound(double started, const Array& gainParams, const Array& phaseParams);
    void ensureField(std::int64_t frame);
    void storeField(std::int64_t from, const std::vector<float>& gain,
                    const std::vector<float>& phase, std::int64_t frames);
    std::pair<Array, Array> fieldRows(std::int64_t from, std::int64_t to) const;
    std::vector<float> emit(std::int64_t upTo);
    std::vector<float> emitDry(bool final);
    void addRatio(std::vector<double>& list, double ratio) const;

    ProtectorConfig config_;
    std::shared_ptr<const DSP> dsp_;
    std::unique_ptr<VoiceModel> model_;
    std::optional<RoundSettings> settings_;
    float loudness_;
    std::mutex pendingLock_;
    std::optional<float> pendingLoudness_;
    ProtectorStats stats_;
    std::int64_t keepSamples_ = 0;
    std::int64_t modelFrames_ = 0;

    std::vector<float> clean_;
    std::int64_t cleanOrigin_ = 0;
    std::int64_t received_ = 0;
    std::int64_t nextChunk_ = 0;
    std::int64_t emitSample_ = 0;
    std::int64_t fieldOrigin_ = 0;
    std::vector<float> gain_;
    std::vector<float> phase_;
    std::int64_t fieldFrames_ = 0;
    std::optional<std::pair<Array, Array>> open_;
    std::uint64_t rng_ = 0;
    std::int64_t budgetNow_ = 0;
    bool profile_ = false;
};

} // namespace vvx::engine::model
