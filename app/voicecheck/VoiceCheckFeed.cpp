/*
 * Holds Voice Check's observable state: the latest reading, time-stamped score and level
 * histories, the verdict and small display flags. Every mutation goes through set or change, which
 * notify that property's observers with will before and did after it. push and appendLevels append
 * and then trim by age, and push also re-derives the verdict with hysteresis against the previous
 * one. shares averages recent samples against the injected clock rather than the push times.
 */
#include "app/voicecheck/VoiceCheckFeed.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vvx::voicecheck {

VoiceCheckFeed::VoiceCheckFeed(std::function<double()> now) : now_(std::move(now)) {}

// Because the copy is taken first, an observer added during the loop is not called for this
// change, while one removed during it still is.
void VoiceCheckFeed::notify(Property property, Change change) {
    // A copy: an observer may stop observing, or start, from inside its callback.
    const auto registrations = observers_;
    for (const auto& r : registrations)
        if (r.property == property) r.observer(change);
}

// The equality test is what keeps a setter given its current value silent.
template <typename T> void VoiceCheckFeed::set(Property property, T& field, const T& value) {
    if (field == value) return;
    notify(property, Change::will);
    field = value;
    notify(property, Change::did);
}

template <typename F> void VoiceCheckFeed::change(Property property, F&& apply) {
    notify(property, Change::will);
    apply();
    notify(property, Change::did);
}

// verdict_ is still the previous verdict here. Example: human 0.5 and ai 0.3 give a lean of 0.2,
// which is not past 0.32; a prior human or ai verdict holds because 0.2 ≥ 0.16, and otherwise
// other = 0.8 gives voice 0.2 ≤ 0.3, so the verdict is quiet.
VoiceCheckFeed::Verdict VoiceCheckFeed::decide(const Reading& reading) const {
    const float lean = reading.human - reading.ai;
    const float voice = 1.0f - reading.other;
    if (lean > decisionLean) return Verdict::human;
    if (lean < -decisionLean) return Verdict::ai;
    // Between the hold and the decision threshold a decided verdict holds, whatever the sign.
    if (std::fabs(lean) >= holdLean && (verdict_ == Verdict::human || verdict_ == Verdict::ai))
        return verdict_;
    return voice > voicePresence ? Verdict::unsure : Verdict::quiet;
}

// The trim finds the first sample recent enough and drops everything before it, which relies on
// times arriving in non-decreasing order; the cutoff is measured from this reading's time, not the
// clock.
void VoiceCheckFeed::push(const Reading& reading, double time) {
    set(Property::current, current_, reading);
    change(Property::samples, [&] {
        samples_.push_back({time, reading.human, reading.ai, reading.other});
    });
    const auto keep = std::find_if(samples_.begin(), samples_.end(),
                                   [&](const Sample& s) { return s.time >= time - sampleHistory; });
    if (keep != samples_.begin())
        change(Property::samples, [&] { samples_.erase(samples_.begin(), keep); });

    const Verdict decided = decide(reading);
    set(Property::verdict, verdict_, decided);
    const float lean = reading.human - reading.ai;
    // Calm needs both a near-even lean (under 0.05) and a quiet verdict.
    const bool calm = std::fabs(lean) < calmLean && decided == Verdict::quiet;
    set(Property::calm, calm_, calm);
}

// A batch of n levels is spread 0.5/n apart from the later of now and one step past the last
// level. Example: 4 levels at now 10 after a last level at 9.9 use step 0.125, start at 10.025 and
// land at 10.025, 10.15, 10.275 and 10.4. An empty batch appends nothing but still notifies.
void VoiceCheckFeed::appendLevels(std::span<const float> levels, double now) {
    const double step = batchSpan / static_cast<double>(std::max<std::size_t>(levels.size(), 1));
    const double next = levels_.empty() ? step : levels_.back().time + step;
    const double start = std::max(now, next);
    change(Property::levels, [&] {
        for (std::size_t i = 0; i < levels.size(); ++i)
            levels_.push_back({start + step * static_cast<double>(i), levels[i]});
    });
    const auto keep = std::find_if(levels_.begin(), levels_.end(),
                                   [&](const Level& l) { return l.time >= now - levelHistory; });
    // When nothing is that recent, nothing goes: the batch just appended is kept.
    if (keep != levels_.begin() && keep != levels_.end())
        change(Property::levels, [&] { levels_.erase(levels_.begin(), keep); });
}

// calm_ is left as it is, and each property notifies only if it actually changes.
void VoiceCheckFeed::reset() {
    if (!levels_.empty()) change(Property::levels, [&] { levels_.clear(); });
    if (!samples_.empty()) change(Property::samples, [&] { samples_.clear(); });
    set(Property::current, current_, Reading{});
    set(Property::verdict, verdict_, Verdict::quiet);
}

// Only samples from the last 60 seconds by the clock count, although history keeps 62.
std::optional<VoiceCheckFeed::Shares> VoiceCheckFeed::shares() const {
    const double since = now_() - sharesWindow;
    Shares sum{0.0, 0.0, 0.0};
    std::size_t count = 0;
    for (const auto& s : samples_) {
        if (s.time < since) continue;
        sum.human += static_cast<double>(s.human);
        sum.ai += static_cast<double>(s.ai);
        sum.other += static_cast<double>(s.other);
        ++count;
    }
    if (count == 0) return std::nullopt;
    const auto n = static_cast<double>(count);
    return Shares{sum.human / n, sum.ai / n, sum.other / n};
}

void VoiceCheckFeed::setWindowState(WindowState state) {
    set(Property::windowState, windowState_, state);
}

void VoiceCheckFeed::setVisible(bool visible) {
    set(Property::visible, visible_, visible);
}

// Ids start at 1 and only grow, so none repeats; unobserve with an unknown id removes nothing.
std::uint64_t VoiceCheckFeed::observe(Property property, Observer observer) {
    const auto id = nextId_++;
    observers_.push_back({id, property, std::move(observer)});
    return id;
}

void VoiceCheckFeed::unobserve(std::uint64_t id) {
    std::erase_if(observers_, [id](const Registration& r) { return r.id == id; });
}

} // namespace vvx::voicecheck
