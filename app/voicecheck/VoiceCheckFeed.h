#pragma once
// The observable model behind everything Voice Check shows: the latest reading, a minute of
// readings, ten seconds of loudness levels, the verdict with its hysteresis, and the window's
// state. Lives on the main thread and takes no locks.
//
// Each property notifies its own observers, before and after a change; a setter given the
// value it already holds, or a trim that removes nothing, notifies nobody.

#include "app/voicecheck/Reading.h"
#include "app/voicecheck/WindowState.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vvx::voicecheck {

class VoiceCheckFeed {
  public:
    struct Sample {
        double time;
        float human, ai, other;
        bool operator==(const Sample&) const = default;
    };
    struct Level {
        double time;
        float db;
        bool operator==(const Level&) const = default;
    };
    struct Shares {
        double human, ai, other;
    };
    enum class Verdict { quiet, unsure, human, ai };
    enum class Property { samples, levels, current, verdict, windowState, visible, calm };
    enum class Change { will, did };
    using Observer = std::function<void(Change)>;

    static constexpr double sampleHistory = 62.0;
    static constexpr double levelHistory = 10.0;
    static constexpr double batchSpan = 0.5;
    static constexpr double sharesWindow = 60.0;
    static constexpr float decisionLean = 0.32f;
    static constexpr float holdLean = 0.16f;
    static constexpr float voicePresence = 0.3f; // on 1 - other
    static constexpr float calmLean = 0.05f;

    // now: the feed's clock (FeedClock), read by shares().
    explicit VoiceCheckFeed(std::function<double()> now);

    // One reading of the classifier at `time`.
    void push(const Reading& reading, double time);
    // One batch of block levels (dBFS) arriving at `now`, spread over the next half second.
    void appendLevels(std::span<const float> levels, double now);
    // Clears both histories and returns to the neutral reading and `quiet`.
    void reset();
    // Mean scores of the last minute; nothing when no sample is that recent.
    std::optional<Shares> shares() const;

    const std::vector<Sample>& samples() const noexcept { return samples_; }
    const std::vector<Level>& levels() const noexcept { return levels_; }
    const Reading& current() const noexcept { return current_; }
    Verdict verdict() const noexcept { return verdict_; }
    WindowState windowState() const noexcept { return windowState_; }
    bool visible() const noexcept { return visible_; }
    bool calm() const noexcept { return calm_; }

    void setWindowState(WindowState state);
    void setVisible(bool visible);

    // Observers of one property; the id ends the observation.
    std::uint64_t observe(Property property, Observer observer);
    void unobserve(std::uint64_t id);

  private:
    struct Registration {
        std::uint64_t id;
        Property property;
        Observer observer;
    };

    template <typename T> void set(Property property, T& field, const T& value);
    template <typename F> void change(Property property, F&& apply);
    void notify(Property property, Change change);
    Verdict decide(const Reading& reading) const;

    std::function<double()> now_;
    std::vector<Sample> samples_;
    std::vector<Level> levels_;
    Reading current_;
    Verdict verdict_ = Verdict::quiet;
    WindowState windowState_ = WindowState::closed;
    bool visible_ = true;
    bool calm_ = true;
    std::vector<Registration> observers_;
    std::uint64_t nextId_ = 1;
};

} // namespace vvx::voicecheck
