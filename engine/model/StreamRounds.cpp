// The stream protector's rounds: buffering, the round schedule, the model step with its warm
// start and guidance, the stored field, emission and bypass.

#include "engine/model/StreamProtector.h"

#include "engine/stage/Random.h"
#include "engine/tensor/Elementwise.h"
#include "engine/tensor/Layout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace vvx::engine::model {

using namespace tensor;

namespace {

// Field rows have kBins bins, and frames advance by kHop samples.
constexpr std::int64_t kBins = DSPConst::bins;
constexpr std::int64_t kHop = DSPConst::hop;
// kMargin frames extend a round's context and the emission start. kHalfWindow samples follow a
// slice's last frame and are held back before a round's end. kTail frames follow the emitted span
// in the resynthesis segment.
constexpr std::int64_t kMargin = 4;       // frames
constexpr std::int64_t kHalfWindow = 200; // samples
constexpr std::int64_t kTail = 3;         // frames
// The per-round ratio lists keep this many latest entries.
constexpr std::size_t kRatioEntries = 4096;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Both ends are clamped to [0, dim 0], so out-of-range rows give a shorter or empty slice: with 10
// rows, from 12 to 15 gives none.
Array rowsOf(const Array& a, std::int64_t from, std::int64_t to) {
    return slice(a, 0, std::clamp<std::int64_t>(from, 0, a.dim(0)),
                 std::clamp<std::int64_t>(to, 0, a.dim(0)));
}

// atanh(clip(weight · prediction / scale, ±0.99)); where the scale is 0 the limit allows no
// change, and the parameter is 0 rather than the quotient's NaN.
Array guided(const Array& prediction, const Array& scale, float weight) {
    // This inverts finishRound's scale · tanh(param): such a parameter yields weight · prediction
    // while that stays within 0.99 of the limit. The clamp keeps atanh finite.
    return zipWith(prediction, scale, [weight](float p, float g) {
        if (g == 0.0f) return 0.0f;
        return std::atanh(std::clamp(weight * p / g, -0.99f, 0.99f));
    });
}

} // namespace

// Round k owns frames [k·r, (k+1)·r). With defaults r 20, x 200, l 20, round 15 has its context
// from 96, start 300, end 320 and look-ahead to 340. The context never starts below 0.
StreamProtector::Window StreamProtector::window(std::int64_t round) const {
    const std::int64_t r = config_.roundFrames();
    const std::int64_t start = round * r;
    return {std::max<std::int64_t>(start - config_.contextFrames() - kMargin, 0), start, start + r,
            start + r + config_.lookaheadFrames()};
}

std::vector<float> StreamProtector::process(std::span<const float> block) {
    push(block);
    if (config_.bypass) return emitDry(false);
    std::vector<float> out;
    const std::int64_t r = config_.roundFrames(), l = config_.lookaheadFrames();
    // A round runs once samples through its look-ahead end plus a half window have arrived, and
    // one block may release several rounds. With kHop 160 and defaults, round 0 needs 6600
    // samples.
    while (received_ >= ((nextChunk_ + 1) * r + l) * kHop + kHalfWindow) {
        const double cpu0 = threadCpu(), wall0 = now();
        const std::vector<float> ready = runRound(nextChunk_);
        out.insert(out.end(), ready.begin(), ready.end());
        *stats_.cpuSeconds += threadCpu() - cpu0;
        const double t = now() - wall0;
        stats_.rounds += 1;
        stats_.seconds += t;
        // Round time over round length; above 1, the round ran slower than real time.
        const double ratio = t / (static_cast<double>(config_.roundMs) / 1000.0);
        if (ratio > 1.0) *stats_.overruns += 1;
        addRatio(stats_.rtfs, ratio);
        nextChunk_ += 1;
    }
    return out;
}

void StreamProtector::addRatio(std::vector<double>& list, double ratio) const {
    if (list.size() >= kRatioEntries) list.erase(list.begin());
    list.push_back(ratio);
}

void StreamProtector::push(std::span<const float> block) {
    clean_.insert(clean_.end(), block.begin(), block.end());
    received_ += static_cast<std::int64_t>(block.size());
    if (config_.bypass) return; // bypass drops what it has emitted instead
    // Only input beyond keepSamples_ may go, and only up to what the next round's context and the
    // frames before emission still need.
    const std::int64_t excess = static_cast<std::int64_t>(clean_.size()) - keepSamples_;
    if (excess < 1) return;
    std::int64_t limit = window(nextChunk_).contextStart;
    // Until emitSample_ reaches 640, the limit is 0 and nothing is dropped.
    limit = emitSample_ >= 640 ? std::min(limit, emitSample_ / kHop - kMargin) : 0;
    std::int64_t drop = std::clamp<std::int64_t>(kHop * limit - cleanOrigin_, 0, excess);
    // Whole hops only, so cleanOrigin_ stays on a frame boundary for cleanSlice and emit.
    drop -= drop % kHop;
    if (drop >= 1) {
        clean_.erase(clean_.begin(), clean_.begin() + drop);
        cleanOrigin_ += drop;
    }
}

std::optional<std::vector<float>> StreamProtector::cleanSlice(std::int64_t from,
                                                              std::int64_t to) const {
    // Frames [from, to) plus a half window, relative to the buffer start. Returns none when part
    // of that span has been dropped or has not arrived yet.
    const std::int64_t first = kHop * from - cleanOrigin_;
    const std::int64_t last = kHop * to + kHalfWindow - cleanOrigin_;
    if (first < 0 || last > static_cast<std::int64_t>(clean_.size()) || last < first)
        return std::nullopt;
    return std::vector<float>(clean_.begin() + first, clean_.begin() + last);
}

std::vector<float> StreamProtector::runRound(std::int64_t round) {
    const Window w = window(round);
    const auto slice = cleanSlice(w.contextStart, w.lookaheadEnd);
    // The field must reach past the look-ahead before anything is stored or emitted.
    ensureField(w.lookaheadEnd + kMargin);
    // Emission stops a half window before the round's end; round 0 with r 20 and kHop 160 emits up
    // to 3000.
    const std::int64_t emitTo = std::max<std::int64_t>(kHop * w.end - kHalfWindow, 0);
    // Under 800 samples, the round stores nothing and only emits; a short round 0 is not counted
    // as skipped.
    if (!slice || slice->size() < 800) {
        if (round != 0) *stats_.skipped += 1;
        return emit(emitTo);
    }
    const auto count = static_cast<std::int64_t>(slice->size());
    const std::int64_t offset = w.start - w.contextStart;
    const std::int64_t frames = std::min(w.lookaheadEnd - w.contextStart, count / kHop + 1);
    // No frame of the round itself is in the slice.
    if (offset >= frames) return emit(emitTo);
    const std::int64_t n = frames - offset;
    const std::vector<float> zeros(at(n * kBins), 0.0f);

    // The round's own samples, from its start to the slice's last frame plus a half window.
    const auto own = std::span(*slice).subspan(
        at(kHop * offset), at(std::min(kHop * frames + kHalfWindow, count) - kHop * offset));
    // A silent round stores no change and clears the warm start, so the next round starts from
    // noise.
    if (std::all_of(own.begin(), own.end(), [](float v) { return std::abs(v) < 1e-5f; })) {
        *stats_.silent += 1;
        open_.reset();
        storeField(w.start, zeros, zeros, n);
        return emit(emitTo);
    }

    std::optional<std::vector<float>> history;
    std::int64_t historyFrames = 0;
    if (model_ && modelFrames_ >= 1) {
        // The model may look further back than the round's context, to modelFrames_ plus the
        // margin before the start. Example: start 300 with 500 model frames gives 0; with context
        // from 96, historyFrames is 96 rows cut from its prediction.
        const std::int64_t hs = std::max<std::int64_t>(w.start - modelFrames_ - kMargin, 0);
        if (hs < w.contextStart) {
            history = cleanSlice(hs, w.lookaheadEnd);
            historyFrames = history ? w.contextStart - hs : 0;
        }
    }
    Rows rows = modelStep(*slice, offset, frames, history, historyFrames);
    const auto finite = [](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
    };
    // Non-finite rows are replaced by no change and the warm start is dropped, so they never reach
    // the field or the next round.
    if (finite(rows.gain) && finite(rows.phase)) {
        storeField(w.start, rows.gain, rows.phase, n);
    } else {
        *stats_.nonFinite += 1;
        open_.reset();
        storeField(w.start, zeros, zeros, n);
    }
    *stats_.modelRounds += 1;
    stats_.score = 0.0f; // rounds take no optimisation steps, so there is nothing to score
    return emit(emitTo);
}

StreamProtector::Rows StreamProtector::modelStep(const std::vector<float>& audio,
                                                 std::int64_t offset, std::int64_t frames,
                                                 const std::optional<std::vector<float>>& history,
                                                 std::int64_t historyFrames) {
    // Rounds run only outside bypass, where the constructor set settings_.
    RoundSettings& settings = *settings_;
    std::optional<float> pending;
    {
        std::lock_guard guard(pendingLock_);
        // Swapping takes and clears the pending value, so each setLoudness is applied at most
        // once.
        pending.swap(pendingLoudness_);
    }
    if (pending && *pending != loudness_) {
        loudness_ = *pending;
        settings.gainLimit = (loudness_ * 0.3f) * config_.gainLimitScale;
        settings.phaseLimit = (loudness_ * 0.1f) * config_.phaseLimitScale;
        settings.auxB = loudness_ * config_.auxB;
    }
    const std::int64_t n = frames - offset;
    // Each draw advances rng_; gain noise is drawn before phase noise, and later rounds depend on
    // that order.
    const auto noise = [&] {
        std::vector<float> v = gaussianNoise(n * kBins, rng_);
        for (float& x : v)
            x *= config_.initNoise;
        return Array({n, kBins}, std::move(v));
    };
    const Array gain0 = noise();
    const Array phase0 = noise();
    const double t0 = now();

    std::optional<std::pair<Array, Array>> prediction;
    if (model_) {
        const std::int64_t ahead = config_.shiftOverride.value_or(model_->aheadFrames());
        // Outside lag mode, the shortfall of the override below the model's own look-ahead is
        // appended as samples. Model ahead 5 with override 2 pads 3 hops; with no override,
        // nothing is padded.
        const std::int64_t pad =
            config_.alignMode == "lag"
                ? 0
                : kHop * std::max<std::int64_t>(model_->aheadFrames() - ahead, 0);
        const bool reflect = config_.alignMode == "reflect";
        const auto run = [&](const std::vector<float>& samples) {
            std::vector<float> padded = padTail(samples, pad, reflect);
            const auto length = static_cast<std::int64_t>(padded.size());
            return model_->run(Array({length}, std::move(padded)));
        };
        if (history) {
            auto [p1, p2] = run(*history);
            // The first historyFrames rows cover audio before the context and are cut, so row 0
            // lines up with the context start, as in the plain run.
            prediction = std::pair{rowsOf(p1, historyFrames, p1.dim(0)),
                                   rowsOf(p2, historyFrames, p2.dim(0))};
        } else {
            prediction = run(audio);
        }
        if (profile_) *stats_.modelEvalSeconds += now() - t0;
    }

    const std::int64_t lag =
        config_.shiftOverride.value_or(model_ ? model_->aheadFrames() : std::int64_t{0});
    const Array g = settings.gainScale(), ph = settings.phaseScale();
    Array gainParams = gain0, phaseParams = phase0;
    // The previous round's parameters began one round earlier, so dropping their first r rows
    // aligns the rest with this round; they replace the noise there. Without a warm start (after a
    // reset, silence or a non-finite result), neither this nor the guidance applies.
    if (open_) {
        const std::int64_t r = config_.roundFrames();
        const Array a = rowsOf(open_->first, r, open_->first.dim(0));
        const Array b = rowsOf(open_->second, r, open_->second.dim(0));
        const std::int64_t v = std::min(a.dim(0), n);
        if (v >= 1) {
            gainParams = concatenate({rowsOf(a, 0, v), rowsOf(gain0, v, n)}, 0);
            phaseParams = concatenate({rowsOf(b, 0, v), rowsOf(phase0, v, n)}, 0);
        }
        if (prediction) {
            const std::int64_t c = frames - lag;
            // Steers the last frames the lagged prediction covers, up to r of them and never
            // before the round's start. Example: offset 204, frames 244, n 40, r 20, lag 5 gives c
            // 239 and d 219, so parameter rows 15 to 35 are guided.
            const std::int64_t d = std::max(c - std::min(r, n), offset);
            if (c > d) {
                const auto steer = [&](const Array& params, const Array& p, const Array& scale) {
                    return concatenate({rowsOf(params, 0, d - offset),
                                        guided(rowsOf(p, d, c), scale, config_.modelWeight),
                                        rowsOf(params, c - offset, n)},
                                       0);
                };
                gainParams = steer(gainParams, prediction->first, g);
                phaseParams = steer(phaseParams, prediction->second, ph);
            }
        }
    }

    // Views: their shifts and level factors take no part in the output, but drawing them
    // advances the generator, which later rounds' noise depends on.
    if (config_.views >= 2)
        rng_ += 2 * static_cast<std::uint64_t>(config_.views - 1) * kGoldenGamma;

    const std::int64_t d = config_.adaptiveBudget ? budgetNow_ : config_.steps;
    settings.steps = d;
    stats_.steps = d;
    // A budget below the configured steps counts as a short round.
    if (d < config_.steps) *stats_.shortBudget += 1;
    return finishRound(t0, gainParams, phaseParams);
}

StreamProtector::Rows StreamProtector::finishRound(double started, const Array& gainParams,
                                                   const Array& phaseParams) {
    const double t1 = now();
    // tanh bounds each parameter, so no change exceeds its limit's magnitude.
    const Array gain = multiply(settings_->gainScale(), tanh(gainParams));
    const Array phase = multiply(settings_->phaseScale(), tanh(phaseParams));
    Rows rows{{gain.values().begin(), gain.values().end()},
              {phase.values().begin(), phase.values().end()}};
    *stats_.finishSeconds += now() - t1;
    const double m = now() - started;
    *stats_.modelSeconds += m;
    const double ratio = m / (static_cast<double>(config_.roundMs) / 1000.0);
    addRatio(stats_.modelRtfs, ratio);
    if (ratio > 1.0) *stats_.modelOverruns += 1;
    // The raw parameters, before tanh and scaling, become the next round's warm start.
    open_ = std::pair{gainParams, phaseParams};
    return rows;
}

void StreamProtector::ensureField(std::int64_t frame) {
    // Grows the field with zero rows to cover frame, then keeps only the newest keepSamples_ /
    // kHop + 1 rows, moving fieldOrigin_ forward. 95120 kept samples with kHop 160 gives 595 rows.
    const std::int64_t needed = frame - fieldOrigin_ + 1;
    if (fieldFrames_ < needed) {
        gain_.resize(at(needed * kBins), 0.0f);
        phase_.resize(at(needed * kBins), 0.0f);
        fieldFrames_ = needed;
    }
    const std::int64_t cap = keepSamples_ / kHop + 1;
    if (fieldFrames_ > cap) {
        const std::int64_t dropped = fieldFrames_ - cap;
        gain_.erase(gain_.begin(), gain_.begin() + dropped * kBins);
        phase_.erase(phase_.begin(), phase_.begin() + dropped * kBins);
        fieldFrames_ = cap;
        fieldOrigin_ += dropped;
    }
}

void StreamProtector::storeField(std::int64_t from, const std::vector<float>& gain,
                                 const std::vector<float>& phase, std::int64_t frames) {
    for (std::int64_t i = 0; i < frames; ++i) {
        const std::int64_t row = from - fieldOrigin_ + i;
        if (row < 0 || row >= fieldFrames_) continue;
        std::copy_n(gain.begin() + i * kBins, kBins, gain_.begin() + row * kBins);
        std::copy_n(phase.begin() + i * kBins, kBins, phase_.begin() + row * kBins);
    }
}

std::pair<Array, Array> StreamProtector::fieldRows(std::int64_t from, std::int64_t to) const {
    const std::int64_t count = std::max<std::int64_t>(to - from, 0);
    std::vector<float> g(at(count * kBins), 0.0f), p(at(count * kBins), 0.0f);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t row = from + i - fieldOrigin_;
        // Rows outside the field come back as zeros, which means no change.
        if (row < 0 || row >= fieldFrames_) continue;
        std::copy_n(gain_.begin() + row * kBins, kBins, g.begin() + i * kBins);
        std::copy_n(phase_.begin() + row * kBins, kBins, p.begin() + i * kBins);
    }
    return {Array({count, kBins}, std::move(g)), Array({count, kBins}, std::move(p))};
}

std::vector<float> StreamProtector::emit(std::int64_t upTo) {
    const double t = now();
    std::vector<float> out;
    if (emitSample_ < upTo) {
        // Resynthesis starts kMargin frames before the frame holding emitSample_, so the emitted
        // samples have earlier context: emitSample_ 3000 with kHop 160 gives f0 14 and start 2240.
        const std::int64_t f0 = std::max<std::int64_t>(emitSample_ / kHop, kMargin) - kMargin;
        const std::int64_t start = kHop * f0;
        const std::int64_t l = start - cleanOrigin_;
        // The segment runs kTail frames plus a half window past upTo's frame, clipped to what is
        // buffered.
        const std::int64_t end =
            std::min(static_cast<std::int64_t>(clean_.size()),
                     kHop * (upTo / kHop + kTail) + kHalfWindow - cleanOrigin_);
        const std::int64_t m = end - l;
        // Needs the start still buffered and at least 400 samples.
        if (l >= 0 && m >= 400) {
            const Array seg({m}, std::vector<float>(clean_.begin() + l, clean_.begin() + end));
            const std::int64_t f1 = f0 + m / kHop + 1;
            ensureField(f1);
            const auto [gr, pr] = fieldRows(f0, f1);
            const auto [re, im] = dsp_->stft(seg);
            const Array y = dsp_->resynthesize(re, im, gr, pr, m);
            const std::int64_t p = emitSample_ - start;
            // Emits from emitSample_ to upTo, never past the received input or the end of the
            // resynthesised samples.
            std::int64_t q = std::min(received_, upTo);
            if (q - emitSample_ > y.size() - p) q = start + y.size();
            const std::int64_t k = q - emitSample_;
            if (k >= 1) {
                emitSample_ = q;
                out.assign(y.values().begin() + p, y.values().begin() + p + k);
            }
        }
    }
    *stats_.emitSeconds += now() - t;
    return out;
}

std::vector<float> StreamProtector::emitDry(bool final) {
    const std::int64_t limit =
        final ? received_ : std::max<std::int64_t>(received_ - 2 * kHalfWindow, 0);
    if (emitSample_ >= limit) return {};
    const std::int64_t first = emitSample_ - cleanOrigin_, last = limit - cleanOrigin_;
    if (first < 0 || last <= first) return {};
    std::vector<float> out(clean_.begin() + first, clean_.begin() + last);
    emitSample_ += last - first;
    // Only what is still to be emitted stays: bypass would otherwise keep every sample.
    clean_.erase(clean_.begin(), clean_.begin() + last);
    // Afterwards cleanOrigin_ equals emitSample_, so the next call copies from the front of the
    // buffer.
    cleanOrigin_ += last;
    return out;
}

} // namespace vvx::engine::model
