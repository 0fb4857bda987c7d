/*
 * Keeps today's counters in a Day record that is saved under "stats.today" after each change. When
 * the UTC date changes, the record is folded into a pending list of finished days, which is posted
 * as payloads. A 30-second tick adds protected time from the snapshot callback, rolls the day,
 * saves and tries a send. A send needs consent, no request in flight and more than an hour since
 * the last one. A 200 reply removes the sent days; any other result leaves them for a later try.
 * start must be called for ticks and the first send.
 */
#include "app/setup/UsageStats.h"

#include "app/setup/ServiceUrls.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace vvx::setup {
namespace {

std::string utcText(std::int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    // Sixteen bytes hold "%Y-%m-%d" output for four-digit years: ten characters plus the
    // terminator.
    char text[16];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

// The key with the most seconds; of equal values the first met.
std::optional<std::string> largest(const std::map<std::string, double>& table) {
    std::optional<std::string> best;
    // The first entry is always taken through !best, and ties keep the earlier key in map order.
    // For example, {"Balanced":30,"Strong":30} gives "Balanced". An empty map gives nullopt.
    double most = 0;
    for (const auto& [key, seconds] : table)
        if (!best || seconds > most) best = key, most = seconds;
    return best;
}

std::optional<std::int64_t> decimalInteger(const std::string& text) {
    // Accepts one optional sign followed only by ASCII digits. Empty text or a bare sign is
    // rejected before stoll, and an out-of-range value is caught below. For example, "20" gives 20
    // and "2x" gives nullopt.
    std::size_t i = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return std::nullopt;
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string protectedBand(double seconds) {
    const double minutes = seconds / 60;
    // Bands by whole minutes: 59 seconds is "0", 14.9 minutes is "<15" and 180 minutes is "180+".
    if (minutes < 1) return "0";
    if (minutes < 15) return "<15";
    if (minutes < 60) return "15-60";
    if (minutes < 180) return "60-180";
    return "180+";
}

void appendRoundTime(std::vector<double>& samples, double sample) {
    samples.push_back(sample);
    // Keeps only the newest kRoundSamples by dropping from the front. For example, 27 samples lose
    // their oldest 2.
    if (samples.size() > UsageStats::kRoundSamples)
        samples.erase(samples.begin(),
                      samples.begin() +
                          static_cast<std::ptrdiff_t>(samples.size() - UsageStats::kRoundSamples));
}

// Two records of one day (the clock went back and forth across midnight) become one.
void mergeInto(UsageStats::Day& into, const UsageStats::Day& from) {
    into.protectedSeconds += from.protectedSeconds;
    into.sessions += from.sessions;
    for (const auto& [k, v] : from.secondsByLevel)
        into.secondsByLevel[k] += v;
    for (const auto& [k, v] : from.secondsByHop)
        into.secondsByHop[k] += v;
    into.echoSeconds += from.echoSeconds;
    into.slowdowns += from.slowdowns;
    into.engineErrors += from.engineErrors;
    for (double sample : from.roundMs)
        appendRoundTime(into.roundMs, sample);
    // A value from the later record replaces the earlier one only when it is present.
    if (from.neuralEngine) into.neuralEngine = from.neuralEngine;
}

} // namespace

UsageStats::UsageStats(Environment environment)
    : env_(std::move(environment)), lastTick_(env_.clock.nowNanos()) {
    today_ = freshDay();
    // A missing or unparsable stored record leaves the fresh day. Parsing with exceptions off
    // yields a discarded value that decodeDay rejects. A stored record from an earlier date is
    // moved to pending by the next rollDay.
    if (const auto stored = env_.settings.dataValue("stats.today")) {
        const auto json = nlohmann::json::parse(stored->begin(), stored->end(), nullptr, false);
        if (auto day = decodeDay(json)) today_ = *day;
    }
    // Written only once, so later runs keep the first install month.
    if (!env_.settings.stringValue("stats.installMonth"))
        env_.settings.set("stats.installMonth", monthText(env_.installDate()));
}

std::string UsageStats::dayText(std::int64_t utcSeconds) {
    return utcText(utcSeconds, "%Y-%m-%d");
}
std::string UsageStats::monthText(std::int64_t utcSeconds) {
    return utcText(utcSeconds, "%Y-%m");
}
std::string UsageStats::privacyURL() {
    return serviceUrl("/privacy");
}
std::string UsageStats::endpoint() {
    return setup::endpoint("VVX_STATS_URL", "/api/stats");
}

std::optional<bool> UsageStats::enabledSetting(const platform::SettingsStore& settings) {
    return settings.boolValue("stats.enabled");
}

bool UsageStats::enabled() const {
    // An unset choice counts as disabled.
    return enabledSetting(env_.settings) == true;
}

UsageStats::Day UsageStats::freshDay() const {
    Day day;
    day.day = dayText(env_.utcNow());
    return day;
}

nlohmann::json UsageStats::encodeDay(const Day& d) {
    nlohmann::json json = {{"day", d.day},
                           {"protectedSeconds", d.protectedSeconds},
                           {"sessions", d.sessions},
                           {"secondsByLevel", d.secondsByLevel},
                           {"secondsByHop", d.secondsByHop},
                           {"echoSeconds", d.echoSeconds},
                           {"slowdowns", d.slowdowns},
                           {"engineErrors", d.engineErrors},
                           {"roundMs", d.roundMs}};
    if (d.neuralEngine) json["neuralEngine"] = *d.neuralEngine;
    return json;
}

// Any missing key or wrong type ends in nullopt; only neuralEngine may be absent.
std::optional<UsageStats::Day> UsageStats::decodeDay(const nlohmann::json& json) {
    try {
        Day d;
        d.day = json.at("day").get<std::string>();
        d.protectedSeconds = json.at("protectedSeconds").get<double>();
        d.sessions = json.at("sessions").get<std::int64_t>();
        d.secondsByLevel = json.at("secondsByLevel").get<std::map<std::string, double>>();
        d.secondsByHop = json.at("secondsByHop").get<std::map<std::string, double>>();
        d.echoSeconds = json.at("echoSeconds").get<double>();
        d.slowdowns = json.at("slowdowns").get<std::int64_t>();
        d.engineErrors = json.at("engineErrors").get<std::int64_t>();
        d.roundMs = json.at("roundMs").get<std::vector<double>>();
        if (json.contains("neuralEngine")) d.neuralEngine = json["neuralEngine"].get<double>();
        return d;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::vector<UsageStats::Day> UsageStats::loadPending() const {
    std::vector<Day> days;
    const auto stored = env_.settings.dataValue("stats.pending");
    if (!stored) return days;
    const auto json = nlohmann::json::parse(stored->begin(), stored->end(), nullptr, false);
    if (!json.is_array()) return days;
    for (const auto& entry : json) {
        auto day = decodeDay(entry);
        // One undecodable entry makes the whole list read as empty.
        if (!day) return {};
        days.push_back(std::move(*day));
    }
    return days;
}

void UsageStats::storePending(const std::vector<Day>& days) {
    nlohmann::json json = nlohmann::json::array();
    for (const auto& day : days)
        json.push_back(encodeDay(day));
    const std::string text = json.dump();
    env_.settings.set("stats.pending", platform::SettingBytes(text.begin(), text.end()));
}

void UsageStats::saveToday() {
    const std::string text = encodeDay(today_).dump();
    env_.settings.set("stats.today", platform::SettingBytes(text.begin(), text.end()));
}

void UsageStats::rollDay() {
    const std::string now = dayText(env_.utcNow());
    if (now == today_.day) return;
    auto pending = loadPending();
    // A pending record for the same day, which exists when the clock went back, receives today's
    // counts instead of a second entry.
    auto same = std::find_if(pending.begin(), pending.end(),
                             [&](const Day& d) { return d.day == today_.day; });
    if (same != pending.end())
        mergeInto(*same, today_);
    else
        pending.push_back(today_);
    // Keeps the newest kPendingDays in list order. For example, 8 entries lose the first.
    if (pending.size() > kPendingDays)
        pending.erase(pending.begin(),
                      pending.begin() + static_cast<std::ptrdiff_t>(pending.size() - kPendingDays));
    storePending(pending);
    // A day already waiting to be sent (the clock went back) goes on counting in one record.
    today_ = freshDay();
}

void UsageStats::start() {
    // Guards against scheduling a second tick chain.
    if (started_) return;
    started_ = true;
    lastTick_ = env_.clock.nowNanos();
    scheduleTick();
    env_.main.postAfter(kFirstSendNanos, [this] { sendIfDue(); });
}

void UsageStats::scheduleTick() {
    env_.main.postAfter(kTickNanos, [this] {
        tick();
        scheduleTick();
    });
}

Alert UsageStats::consentAlert() {
    return {"Help improve Veilvox?",
            "Share anonymous usage stats once a day: how long protection runs, which strength you "
            "use, and whether your computer keeps up. Never your audio, what you say, or anything "
            "that identifies you.\n\nYou can change this anytime in Settings \u203a General.",
            "Share Anonymous Stats", "Don\u2019t Share"};
}

void UsageStats::askIfUndecided(std::function<bool()> canAsk) {
    // Tests whether a choice exists, not its value, so an explicit "no" is never asked again.
    if (enabledSetting(env_.settings) || env_.settings.boolValue("setupDone") != true) return;
    env_.main.postAfter(kAskDelayNanos, [this, canAsk = std::move(canAsk)] {
        // The choice may have been made in Settings during the wait.
        if (enabledSetting(env_.settings)) return;
        if (!canAsk()) {
            // Not a good moment: waits another 60 seconds and checks again.
            askIfUndecided(canAsk);
            return;
        }
        setEnabled(env_.runAlert(consentAlert()));
    });
}

void UsageStats::setEnabled(std::optional<bool> value) {
    // nullopt removes the setting, which reopens the choice for askIfUndecided.
    if (value)
        env_.settings.set("stats.enabled", *value);
    else
        env_.settings.remove("stats.enabled");
    // Declining or clearing the choice deletes any unsent days.
    if (value != true) {
        env_.settings.remove("stats.pending");
        return;
    }
    env_.main.postAfter(kSendAfterEnableNanos, [this] { sendIfDue(); });
}

void UsageStats::tick() {
    const std::int64_t now = env_.clock.nowNanos();
    // Elapsed time is capped at 60 seconds, so a gap of hours after sleep adds at most 60. Normal
    // ticks add about 30.
    const double since = std::min(kMostSecondsPerTick, static_cast<double>(now - lastTick_) / 1e9);
    // Updated before the consent check, so time spent disabled is never counted once sharing is
    // enabled.
    lastTick_ = now;
    if (!enabled()) return;
    rollDay();
    if (snapshot) {
        const Snapshot s = snapshot();
        if (s.protecting) {
            today_.protectedSeconds += since;
            today_.secondsByLevel[s.level] += since;
            // The hop length is keyed by its decimal text, for example 20 as "20", which payload
            // parses back with decimalInteger.
            today_.secondsByHop[std::to_string(s.hopMs)] += since;
            if (s.echo) today_.echoSeconds += since;
        }
    }
    saveToday();
    sendIfDue();
}

void UsageStats::countSession() {
    if (!enabled()) return;
    rollDay();
    ++today_.sessions;
    saveToday();
}

void UsageStats::countEngineError() {
    if (!enabled()) return;
    rollDay();
    ++today_.engineErrors;
    saveToday();
}

void UsageStats::countSlowdown() {
    if (!enabled()) return;
    rollDay();
    ++today_.slowdowns;
    saveToday();
}

void UsageStats::recordRoundTime(double milliseconds) {
    if (!enabled()) return;
    rollDay();
    appendRoundTime(today_.roundMs, milliseconds);
    saveToday();
}

std::string UsageStats::monthlyId(const std::string& month) {
    std::map<std::string, std::string> ids;
    if (const auto stored = env_.settings.dataValue("stats.ids")) {
        // Stored ids that are not an object of strings fall back to an empty map.
        const auto json = nlohmann::json::parse(stored->begin(), stored->end(), nullptr, false);
        try {
            ids = json.get<std::map<std::string, std::string>>();
        } catch (const nlohmann::json::exception&) {
            ids.clear();
        }
    }
    // Every call for the same month returns the same id until that month is pruned.
    if (auto known = ids.find(month); known != ids.end()) return known->second;
    const std::string id = env_.newId();
    ids[month] = id;
    // Months that still have days waiting keep their ids, so a send that failed across a month's
    // end never counts one installation twice.
    std::set<std::string> keep{month, monthText(env_.utcNow())};
    for (const auto& day : loadPending())
        keep.insert(day.day.substr(0, 7));
    // Pruning happens only when a new id is created.
    std::erase_if(ids, [&](const auto& entry) { return !keep.count(entry.first); });
    const std::string text = nlohmann::json(ids).dump();
    env_.settings.set("stats.ids", platform::SettingBytes(text.begin(), text.end()));
    return id;
}

nlohmann::json UsageStats::payload(const Day& d) {
    const auto installMonth = env_.settings.stringValue("stats.installMonth");
    // The system version as major.minor, as the service expects under its "macOS" key.
    std::string os = env_.app.osVersion;
    // Cuts at the second dot, so "x.y.z" becomes "x.y" while "x.y" and "x" stay unchanged.
    if (const auto first = os.find('.'); first != std::string::npos)
        if (const auto second = os.find('.', first + 1); second != std::string::npos)
            os.erase(second);
    nlohmann::json p = {
        {"v", 1},
        {"id", monthlyId(d.day.substr(0, 7))},
        {"installMonth", installMonth ? *installMonth : monthText(env_.utcNow())},
        {"day", d.day},
        {"version", env_.app.version},
        {"build", env_.app.build},
        {"macOS", os},
        {"chip", env_.app.cpuBrand},
        {"protected", protectedBand(d.protectedSeconds)},
        {"sessions", std::min(d.sessions, kCountCap)},
        {"echo", d.protectedSeconds > 0 && d.echoSeconds >= d.protectedSeconds / 2},
        {"slowdowns", std::min(d.slowdowns, kCountCap)},
        {"engineErrors", std::min(d.engineErrors, kCountCap)},
    };
    if (const auto strength = largest(d.secondsByLevel)) p["strength"] = *strength;
    if (const auto hop = largest(d.secondsByHop))
        if (const auto value = decimalInteger(*hop)) p["hopMs"] = *value;
    if (!d.roundMs.empty()) {
        auto sorted = d.roundMs;
        std::sort(sorted.begin(), sorted.end());
        // The median rounded to whole milliseconds; for an even count it takes the upper middle.
        // For example, with four samples it takes sorted index 2.
        p["roundMs"] = static_cast<std::int64_t>(std::round(sorted[sorted.size() / 2]));
    }
    // Rounded to one decimal, so 0.37 becomes 0.4.
    if (d.neuralEngine) p["neuralEngine"] = std::round(*d.neuralEngine * 10) / 10;
    return p;
}

void UsageStats::sendIfDue() {
    const std::int64_t now = env_.clock.nowNanos();
    // The hourly limit uses the monotonic clock. The first send is allowed when lastSend_ is
    // unset, and exactly one hour later is still too soon.
    if (!enabled() || sending_ || (lastSend_ && now - *lastSend_ <= kSendIntervalNanos)) return;
    // Rolls the day first, so a day that has just ended is in the pending list.
    rollDay();
    saveToday();
    const auto days = loadPending();
    // lastSend_ stays unchanged here, so the first finished day can go out without waiting an
    // hour.
    if (days.empty()) return;
    sending_ = true;
    // Set when the request starts, so a failed send also waits an hour.
    lastSend_ = now;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& day : days)
        list.push_back(payload(day));
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint();
    request.headers = {{"Content-Type", "application/json"}};
    request.body = nlohmann::json{{"days", list}}.dump();
    request.timeout = std::chrono::seconds(20);
    env_.http.send(std::move(request),
                   [this, days](HttpResponse response) { finishSend(days, response); });
}

void UsageStats::finishSend(const std::vector<Day>& sent, const HttpResponse& response) {
    sending_ = false;
    if (!response.transportError && response.status == 200) {
        std::set<std::string> sentDays;
        for (const auto& day : sent)
            sentDays.insert(day.day);
        auto pending = loadPending();
        std::erase_if(pending, [&](const Day& d) { return sentDays.count(d.day) > 0; });
        storePending(pending);
    } else if (response.transportError) {
        platform::logLine("Veilvox: sending usage stats failed: " + *response.transportError);
    }
}

std::optional<std::int64_t>
UsageStats::estimateInstallDate(const std::vector<std::filesystem::path>& items) {
    std::optional<std::int64_t> earliest;
    for (const auto& item : items) {
        struct statx info {};
        // Reads the birth time. Items that cannot be examined, or whose file system does not
        // report a birth time, are skipped. If none remain, the result is nullopt.
        if (::statx(AT_FDCWD, item.c_str(), 0, STATX_BTIME, &info) != 0 ||
            !(info.stx_mask & STATX_BTIME))
            continue;
        const std::int64_t born = info.stx_btime.tv_sec;
        if (!earliest || born < *earliest) earliest = born;
    }
    return earliest;
}

} // namespace vvx::setup
