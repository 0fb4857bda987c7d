#pragma once
// Opt-in, anonymous, per-day usage statistics: how long protection ran, at which level and block
// length, with or without echo cancellation, how many sessions, slowdowns and engine errors, and
// a few processing times. Finished days wait in a list of at most seven and are posted at most
// once an hour. Nothing is counted, kept or sent unless the user chose to share ("stats.enabled").
// Main thread only.

#include "app/setup/Alert.h"
#include "app/setup/AppInfo.h"
#include "app/setup/HttpClient.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/settings/SettingsStore.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vvx::setup {

class UsageStats {
  public:
    struct Snapshot {
        bool protecting = false;
        std::string level; // "Balanced", "Strong" or "Very Strong"
        int hopMs = 0;
        bool echo = false;
    };

    struct Day {
        std::string day; // UTC "yyyy-MM-dd"
        double protectedSeconds = 0;
        std::int64_t sessions = 0;
        std::map<std::string, double> secondsByLevel;
        std::map<std::string, double> secondsByHop;
        double echoSeconds = 0;
        std::int64_t slowdowns = 0;
        std::int64_t engineErrors = 0;
        std::vector<double> roundMs; // newest 25, oldest first
        std::optional<double> neuralEngine;
        bool operator==(const Day&) const = default;
    };

    struct Environment {
        HttpClient& http;
        platform::Executor& main;
        const platform::Clock& clock;         // monotonic: ticks and the hourly send limit
        std::function<std::int64_t()> utcNow; // wall-clock seconds since 1970: day and month
        platform::SettingsStore& settings;
        AppInfo app;
        std::function<std::int64_t()> installDate; // estimate, wall-clock seconds
        std::function<std::string()> newId;        // a fresh random UUID, lower case
        RunAlert runAlert;
    };

    static constexpr std::int64_t kTickNanos = 30'000'000'000;
    static constexpr std::int64_t kFirstSendNanos = 20'000'000'000;
    static constexpr std::int64_t kSendAfterEnableNanos = 5'000'000'000;
    static constexpr std::int64_t kAskDelayNanos = 60'000'000'000;
    static constexpr std::int64_t kSendIntervalNanos = 3600'000'000'000;
    static constexpr double kMostSecondsPerTick = 60;
    static constexpr std::size_t kPendingDays = 7;
    static constexpr std::size_t kRoundSamples = 25;
    static constexpr std::int64_t kCountCap = 99;

    // The consent question.
    static Alert consentAlert();

    explicit UsageStats(Environment environment);

    // Builds the snapshot of the moment; read at every tick.
    std::function<Snapshot()> snapshot;

    void start();
    // Asks for consent when the choice is open and set-up is done, 60 s from now and then every
    // 60 s until `canAsk` yields true.
    void askIfUndecided(std::function<bool()> canAsk);
    void setEnabled(std::optional<bool> enabled);
    static std::optional<bool> enabledSetting(const platform::SettingsStore& settings);
    static std::string privacyURL();

    void countSession();
    void countEngineError();
    void countSlowdown();
    void recordRoundTime(double milliseconds);

    void rollDay();
    void saveToday();

    const Day& today() const { return today_; }
    bool sending() const { return sending_; }

    // The JSON forms of a day: the stored record and the payload sent.
    static nlohmann::json encodeDay(const Day& day);
    static std::optional<Day> decodeDay(const nlohmann::json& json);
    nlohmann::json payload(const Day& day);
    static std::string endpoint();
    static std::string dayText(std::int64_t utcSeconds);
    static std::string monthText(std::int64_t utcSeconds);
    // The earliest creation time of the items the application makes in its first hours, or none.
    static std::optional<std::int64_t>
    estimateInstallDate(const std::vector<std::filesystem::path>& items);

    void tick();
    void sendIfDue();

  private:
    bool enabled() const;
    Day freshDay() const;
    std::vector<Day> loadPending() const;
    void storePending(const std::vector<Day>& days);
    void finishSend(const std::vector<Day>& sent, const HttpResponse& response);
    std::string monthlyId(const std::string& month);
    void scheduleTick();

    Environment env_;
    Day today_;
    std::int64_t lastTick_;
    std::optional<std::int64_t> lastSend_;
    bool sending_ = false;
    bool started_ = false;
};

} // namespace vvx::setup
