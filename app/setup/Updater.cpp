/*
 * Acts as the update framework's delegate and keeps a required-update gate in settings. The
 * constructor restores the gate, a critical item sets it, and a non-critical item or no update
 * clears it; each change is reported through onRequired. A self-rescheduling timer probes silently
 * five seconds after start and then hourly. A relaunch offered during a call can wait, polling
 * every two seconds until the call ends.
 */
#include "app/setup/Updater.h"

#include "app/setup/ServiceUrls.h"
#include "app/setup/VirtualDeviceConfig.h"
#include "platform/Log.h"

#include <cstdlib>

namespace vvx::setup {

Updater::Updater(Environment environment, std::function<bool()> isBusy,
                 std::function<void(std::optional<std::string>)> onRequired)
    : env_(std::move(environment)), isBusy_(std::move(isBusy)), onRequired_(std::move(onRequired)) {
    env_.framework.setDelegate(this);
    const auto build = env_.settings.stringValue("requiredUpdate.build");
    // A stored build that no longer orders after the running one, because it has since been
    // installed, clears the gate instead of restoring it.
    if (build && isNewerThanRunning(*build)) {
        const auto version = env_.settings.stringValue("requiredUpdate.version");
        // Falls back to the build string when no display version was stored.
        onRequired_(version ? *version : *build);
    } else {
        clearRequired();
    }
    scheduleProbe(kFirstProbeNanos);
}

Updater::~Updater() {
    *alive_ = false;
    env_.framework.setDelegate(nullptr);
}

void Updater::scheduleProbe(std::int64_t delay) {
    // Each timer holds its own copy of the shared alive flag, so a callback that fires after
    // destruction returns without touching the updater.
    env_.main.postAfter(delay, [this, alive = alive_] {
        if (!*alive) return;
        probeForUpdates();
        scheduleProbe(kProbeNanos);
    });
}

void Updater::clearRequired() {
    env_.settings.remove("requiredUpdate.build");
    env_.settings.remove("requiredUpdate.version");
    onRequired_(std::nullopt);
}

bool Updater::isNewerThanRunning(const std::string& version) const {
    // An empty running build is treated as "0", so a stored build such as "12" orders after it.
    const std::string running = env_.runningBuild.empty() ? "0" : env_.runningBuild;
    return compareVersions(running, version) < 0;
}

void Updater::probeForUpdates() {
    // Skips the probe when the framework checks by itself or a session is already running.
    if (env_.framework.automaticallyChecksForUpdates() || env_.framework.sessionInProgress())
        return;
    env_.framework.checkForUpdateInformation();
}

std::optional<std::string> Updater::feedOverride() {
    const char* value = std::getenv("VVX_UPDATE_FEED");
    return value ? localOverride(value) : std::nullopt;
}

void Updater::noteValidUpdate(const UpdateItem& item) {
    if (!item.critical) {
        clearRequired();
        return;
    }
    env_.settings.set("requiredUpdate.build", item.version);
    env_.settings.set("requiredUpdate.version", item.displayVersion);
    platform::logLine("Veilvox: update to " + item.displayVersion + " (build " + item.version +
                      ") is required");
    onRequired_(item.displayVersion);
}

void Updater::stoppedWithError(const std::string& description) {
    platform::logLine("Veilvox: update check stopped: " + description);
}

Alert Updater::relaunchAlert(const std::string& displayVersion) {
    return {"Install after your call?",
            "Installing restarts Veilvox, so the \u201cVeilvox\u201d microphone would go silent "
            "for a few seconds. Veilvox " +
                displayVersion + " can install as soon as no app is using it.",
            "Install When the Call Ends", "Install Now"};
}

bool Updater::postponeRelaunch(const UpdateItem& item, std::function<void()> relaunch) {
    // Returning false lets the framework restart at once. This happens when nothing is busy or the
    // alert answers false.
    if (!isBusy_()) return false;
    if (!env_.runAlert(relaunchAlert(item.displayVersion))) return false;
    waitForCallEnd(std::move(relaunch));
    return true;
}

void Updater::waitForCallEnd(std::function<void()> relaunch) {
    env_.main.postAfter(kCallCheckNanos, [this, alive = alive_, relaunch = std::move(relaunch)] {
        if (!*alive) return;
        // Re-posts itself every two seconds while busy, and relaunches on the first poll that
        // finds no call.
        if (isBusy_())
            waitForCallEnd(relaunch);
        else
            relaunch();
    });
}

} // namespace vvx::setup
