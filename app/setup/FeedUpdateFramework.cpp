/*
 * Checks an update feed on a timer and on request, then reports the newest build to the delegate,
 * the shell and a waiting user. The constructor starts a schedule whose first tick comes after ten
 * seconds and each later one an hour after the last. A check sends one HTTP request; its body is
 * parsed on the request's own thread into a shared Reading, and finishCheck then compares versions
 * on main, reports, and offers a restart when the program file was replaced. The shared alive_
 * flag, cleared by the destructor, stops queued ticks and completions from reaching a destroyed
 * object.
 */
#include "app/setup/FeedUpdateFramework.h"

#include "app/setup/ServiceUrls.h"
#include "app/setup/VirtualDeviceConfig.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <memory>
#include <utility>

namespace vvx::setup {

FeedUpdateFramework::FeedUpdateFramework(Environment environment) : env_(std::move(environment)) {
    // Registered as a default so automatic checks are on until the user turns them off.
    env_.settings.registerDefaults({{"updates.automaticCheck", true}});
    scheduleAutomatic(kAutomaticFirstNanos);
}

FeedUpdateFramework::~FeedUpdateFramework() {
    *alive_ = false;
}

std::string FeedUpdateFramework::defaultFeedURL() {
    return serviceUrl("/veilvox/updates.json");
}

bool FeedUpdateFramework::automaticallyChecksForUpdates() const {
    return env_.settings.boolValue("updates.automaticCheck").value_or(true);
}

void FeedUpdateFramework::setAutomaticallyChecksForUpdates(bool on) {
    env_.settings.set("updates.automaticCheck", on);
}

std::optional<std::int64_t> FeedUpdateFramework::lastCheck() const {
    return env_.settings.intValue("updates.lastCheck");
}

void FeedUpdateFramework::scheduleAutomatic(std::int64_t delay) {
    // Each tick reschedules itself whether or not it checked, so turning automatic checks back on
    // takes effect at the next hourly tick.
    env_.main.postAfter(delay, [this, alive = alive_] {
        if (!*alive) return;
        if (automaticallyChecksForUpdates() && !checking_) checkForUpdateInformation();
        scheduleAutomatic(kAutomaticNanos);
    });
}

std::optional<UpdateItem> FeedUpdateFramework::newestBuild(const std::string& feed) {
    const auto json = nlohmann::json::parse(feed);
    std::optional<UpdateItem> newest;
    // at() throws for a missing "builds", "version" or "displayVersion", while value() fills in
    // the optional fields. A build whose version compares equal to the current newest doesn't
    // replace it, so the first one listed wins.
    for (const auto& build : json.at("builds")) {
        UpdateItem item{build.at("version").get<std::string>(),
                        build.at("displayVersion").get<std::string>(),
                        build.value("critical", false), build.value("notes", std::string()),
                        build.value("url", std::string())};
        if (!newest || compareVersions(newest->version, item.version) < 0) newest = item;
    }
    return newest;
}

std::optional<std::filesystem::path> FeedUpdateFramework::replacedSelf() {
    std::error_code error;
    // On Linux the link target ends in " (deleted)" once the running file was unlinked, as when a
    // package replaces it. The new file at the same path must then be executable.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    constexpr std::string_view deleted = " (deleted)";
    if (error || self.size() <= deleted.size() ||
        self.compare(self.size() - deleted.size(), deleted.size(), deleted) != 0)
        return std::nullopt;
    std::filesystem::path program = self.substr(0, self.size() - deleted.size());
    if (::access(program.c_str(), X_OK) != 0) return std::nullopt;
    return program;
}

void FeedUpdateFramework::checkForUpdateInformation() {
    // A second call while a check runs does nothing, so checkForUpdates, having set userWaiting_
    // first, joins the running check.
    if (checking_) return;
    checking_ = true;
    HttpRequest request;
    const auto override = delegate_ ? delegate_->feedOverride() : std::nullopt;
    request.url = override ? *override : defaultFeedURL();
    request.headers = {{"Accept", "application/json"}};
    request.timeout = std::chrono::seconds(20);
    // A feed lists builds, a few dozen bytes each.
    request.maxBody = 256 * 1024;
    request.contentType = "application/json";
    auto reading = std::make_shared<Reading>();
    // Runs on the request's thread and writes only into the Reading that both lambdas share.
    // newest and readable are set together or not at all: a JSON error, including a missing field
    // or wrong type, leaves readable false.
    request.read = [reading](const HttpResponse& response) {
        if (response.transportError || response.status != 200) return;
        try {
            reading->newest = newestBuild(response.body);
            reading->readable = true;
        } catch (const nlohmann::json::exception&) {
        }
    };
    env_.http.send(std::move(request), [this, alive = alive_, reading](HttpResponse response) {
        if (*alive) finishCheck(response, *reading);
    });
}

void FeedUpdateFramework::checkForUpdates() {
    userWaiting_ = true;
    checkForUpdateInformation();
}

void FeedUpdateFramework::finishCheck(const HttpResponse& response, const Reading& reading) {
    // exchange clears the flag, so a later automatic check isn't reported to the user; after
    // cancelUserCheck it is already false and tellUser stays silent.
    checking_ = false;
    const bool userWaiting = std::exchange(userWaiting_, false);
    const auto tellUser = [&](UserCheckOutcome outcome) {
        if (userWaiting && onUserCheckFinished) onUserCheckFinished(outcome);
    };
    // Recorded for every finished check, including failed ones.
    env_.settings.set("updates.lastCheck", env_.utcNow());
    std::string problem, forUser;
    std::optional<UpdateItem> newest;
    // A transport error takes precedence over the status, and the status over an unreadable body;
    // only when all three pass is the newest build used.
    if (response.transportError) {
        problem = *response.transportError;
        forUser = "The update server couldn’t be reached (" + problem + ")";
    } else if (response.status != 200) {
        problem = "the update feed answered HTTP " + std::to_string(response.status);
        forUser = "The update server answered with an error (HTTP " +
                  std::to_string(response.status) + ")";
    } else if (!reading.readable) {
        problem = "the update feed could not be read";
        forUser = "The update server sent an answer Veilvox can’t read";
    } else {
        newest = reading.newest;
    }
    if (!problem.empty()) {
        if (delegate_) delegate_->stoppedWithError(problem);
        tellUser({std::nullopt, forUser});
        return;
    }
    // An empty running build is compared as "0".
    const bool newer =
        newest &&
        compareVersions(env_.runningBuild.empty() ? "0" : env_.runningBuild, newest->version) < 0;
    if (!newer) {
        if (delegate_) delegate_->noUpdateFound();
    } else {
        if (delegate_) delegate_->noteValidUpdate(*newest);
        if (onUpdateAvailable) onUpdateAvailable(*newest);
    }
    // The user is shown the newest build only when it is newer; a check without a problem passes
    // an empty text.
    tellUser({newer ? newest : std::nullopt, ""});
    // Offered after every successful check that found a build, newer or not: the package may have
    // replaced the program with the build the feed lists.
    if (newest) offerRelaunch(*newest);
}

void FeedUpdateFramework::offerRelaunch(const UpdateItem& item) {
    const auto program = env_.replacedProgram();
    if (!program) return;
    // The closure holds its own relaunch function and path, so it can run after the delegate
    // postpones it; a delegate that declines or is absent means an immediate restart.
    auto relaunch = [relaunchInto = env_.relaunch, program = *program] { relaunchInto(program); };
    if (!delegate_ || !delegate_->postponeRelaunch(item, relaunch)) relaunch();
}

} // namespace vvx::setup
