/*
 * Runs the hidden-icon check as a chain of one-shot timers on the main executor. A check that
 * finds the icon hidden but not yet reportable schedules the next one. A visible icon, a locked
 * screen or a report ends the chain until restartGrace starts it again. Tasks hold only a weak
 * handle to self_, which the destructor empties, so a late task calls nothing.
 */
#include "app/shell/HiddenIconWatch.h"

#include "platform/Log.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vvx::shell {

namespace {

constexpr const char* kNameKey = "menuBarIcon.name";
constexpr const char* kPositionKey = "NSStatusItem Preferred Position ";

} // namespace

HiddenIconWatch::HiddenIconWatch(Probes probes, platform::Executor& main,
                                 const platform::Clock& clock)
    : probes_(std::move(probes)), main_(main), clock_(clock),
      self_(std::make_shared<HiddenIconWatch*>(this)), graceUntil_(clock.nowNanos() + kGraceNanos) {
    scheduleCheck(kEventCheckNanos);
}

HiddenIconWatch::~HiddenIconWatch() {
    *self_ = nullptr;
    pending_.cancel();
}

void HiddenIconWatch::scheduleCheck(std::int64_t delayNanos) {
    pending_.cancel();
    pending_ = main_.postAfter(delayNanos, [self = std::weak_ptr<HiddenIconWatch*>(self_)] {
        if (auto alive = self.lock(); alive && *alive) (*alive)->checkVisibility();
    });
}

void HiddenIconWatch::checkVisibility() {
    if (probes_.iconVisible()) {
        // A visible icon ends the episode and clears the report, so a later hiding is reported
        // again.
        hiddenSince_.reset();
        reportedHidden_ = false;
        return;
    }
    if (probes_.screenLocked()) {
        // Locked time doesn't count: the hidden clock starts over at the next hidden check, but an
        // earlier report stands.
        hiddenSince_.reset();
        return;
    }
    const std::int64_t now = clock_.nowNanos();
    const std::int64_t since = hiddenSince_.value_or(now);
    hiddenSince_ = since;
    // Example: started at 0 s with the icon always hidden, the checks at 3, 5 … 13 s reschedule
    // because grace lasts until 15 s. The 15 s check then reports 12 s, counted from the first
    // check.
    if (now < graceUntil_ || now - since < kHiddenNanos) {
        scheduleCheck(kRecheckNanos);
        return;
    }
    if (reportedHidden_) return;
    reportedHidden_ = true;
    const long seconds = std::lround(static_cast<double>(now - since) / 1e9);
    platform::logLine("Veilvox: the menu bar icon is hidden (menu bar full) for " +
                      std::to_string(seconds) + " s");
    if (onHidden) onHidden();
}

void HiddenIconWatch::restartGrace() {
    graceUntil_ = clock_.nowNanos() + kGraceNanos;
    hiddenSince_.reset();
    scheduleCheck(kEventCheckNanos);
}

void HiddenIconWatch::noteMoved(bool visible) {
    if (visible) reportedHidden_ = false;
}

std::string HiddenIconWatch::nextIconName(const std::string& current) {
    constexpr std::string_view prefix = "Lock-";
    // "Item-0", the default, and any other name without the prefix give "Lock-1"; "Lock-41" gives
    // "Lock-42".
    if (!current.starts_with(prefix)) return "Lock-1";
    std::string_view rest = std::string_view(current).substr(prefix.size());
    // from_chars accepts no leading plus, so it is dropped first and "Lock-+7" gives "Lock-8".
    if (rest.starts_with('+')) rest.remove_prefix(1);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (rest.empty() || error != std::errc{} || end != rest.data() + rest.size() ||
        number == std::numeric_limits<std::int64_t>::max())
        return "Lock-1";
    return "Lock-" + std::to_string(number + 1);
}

std::string HiddenIconWatch::renameForMove(platform::SettingsStore& settings) {
    const std::string old = settings.stringValue(kNameKey).value_or("Item-0");
    const std::string next = nextIconName(old);
    // The new name's position is stored before the name key switches to it; the old name's
    // position is removed last.
    settings.set(std::string(kPositionKey) + next, 250.0);
    settings.set(kNameKey, next);
    settings.remove(std::string(kPositionKey) + old);
    return next;
}

} // namespace vvx::shell
