/*
 * Formats update information for the Updates pane. relativeTime turns an age in seconds into a
 * phrase, and the pane reads the last-check time and the current clock through its Controls to
 * build the "Last checked" line. The automatic-check setting is written through Controls and then
 * read back, so the pane shows the value the framework kept.
 */
#include "app/shell/UpdatesPane.h"

#include "app/shell/AppVersion.h"
#include "app/shell/SettingsTexts.h"

namespace vvx::shell {
namespace {

std::string counted(std::int64_t n, const char* unit) {
    // Adds a plural s unless n is exactly 1: counted(1, "hour") gives "1 hour ago", counted(3,
    // "hour") gives "3 hours ago".
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
}

} // namespace

std::string relativeTime(std::int64_t secondsAgo) {
    // Months count as 30 days and years as 365. For example, 100000 seconds is past one day but
    // under two, so it reads "yesterday", and 20 days is 1728000 / 604800 = 2 weeks, so it reads
    // "2 weeks ago".
    constexpr std::int64_t minute = 60, hour = 3600, day = 86400, week = 7 * day;
    constexpr std::int64_t month = 30 * day, year = 365 * day;
    if (secondsAgo < minute) return "just now";
    if (secondsAgo < hour) return counted(secondsAgo / minute, "minute");
    if (secondsAgo < day) return counted(secondsAgo / hour, "hour");
    if (secondsAgo < 2 * day) return "yesterday";
    if (secondsAgo < week) return counted(secondsAgo / day, "day");
    if (secondsAgo < 2 * week) return "last week";
    if (secondsAgo < month) return counted(secondsAgo / week, "week");
    if (secondsAgo < 2 * month) return "last month";
    if (secondsAgo < year) return counted(secondsAgo / month, "month");
    if (secondsAgo < 2 * year) return "last year";
    return counted(secondsAgo / year, "year");
}

void UpdatesPane::setChecksForUpdates(bool on) {
    controls_.setAutomaticChecks(on);
    checksForUpdates_ = controls_.automaticChecks();
}

std::string UpdatesPane::versionLine() {
    return std::string(texts::kProduct) + " " + appVersion() + " (" + appBuild() + ")";
}

std::string UpdatesPane::lastCheckedText() const {
    const auto last = controls_.lastCheck();
    if (!last) return texts::kNotCheckedYet;
    return texts::kLastChecked + relativeTime(controls_.now() - *last);
}

} // namespace vvx::shell
