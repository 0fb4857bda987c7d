#pragma once
// Our update framework: reads the maker's update feed (JSON: {"builds": [{"version": "2",
// "displayVersion": "0.2.0", "critical": false, "notes": "...", "url": "https://..."}, ...]}),
// tells its delegate and, for a check the user asked for, the user about a newer build, and
// never downloads or runs anything: the distribution's package installs new
// versions. Once the package has replaced the running program on disk, the next check offers
// the restart into it, which the delegate may postpone. Main thread only.

#include "app/setup/HttpClient.h"
#include "app/setup/UpdateCheckReport.h"
#include "app/setup/UpdateFramework.h"
#include "platform/Executor.h"
#include "platform/settings/SettingsStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vvx::setup {

class FeedUpdateFramework final : public UpdateFramework {
  public:
    struct Environment {
        HttpClient& http;
        platform::Executor& main;
        platform::SettingsStore& settings;
        std::string runningBuild;
        std::function<std::int64_t()> utcNow;
        // The program to restart into when the running one was replaced on disk, else none.
        std::function<std::optional<std::filesystem::path>()> replacedProgram;
        std::function<void(const std::filesystem::path&)> relaunch;
    };

    static constexpr std::int64_t kAutomaticFirstNanos = 10'000'000'000;
    static constexpr std::int64_t kAutomaticNanos = 3600'000'000'000;

    explicit FeedUpdateFramework(Environment environment);
    ~FeedUpdateFramework() override;

    // Called with the newest build when it is newer than the running one, after every check
    // that finds one; the shell tells the user.
    std::function<void(const UpdateItem&)> onUpdateAvailable;

    void setDelegate(UpdateFrameworkDelegate* delegate) override { delegate_ = delegate; }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on);
    bool sessionInProgress() const override { return checking_; }
    void checkForUpdateInformation() override;
    // A check the user asked for: its end goes to onUserCheckFinished as well. A check already
    // running is joined, not started again.
    void checkForUpdates();
    // The user stopped waiting: the running check ends unseen.
    void cancelUserCheck() { userWaiting_ = false; }
    std::function<void(const UserCheckOutcome&)> onUserCheckFinished;
    // Wall-clock seconds of the last finished check, none before the first.
    std::optional<std::int64_t> lastCheck() const;

    static std::string defaultFeedURL();
    // The newest build of a feed; none for a feed without builds; throws on a feed that is not one.
    static std::optional<UpdateItem> newestBuild(const std::string& feed);
    // /proc/self/exe when the package manager replaced it since this process started.
    static std::optional<std::filesystem::path> replacedSelf();

  private:
    // What the request's own thread made of a feed: whether it could be read, and its newest
    // build.
    struct Reading {
        bool readable = false;
        std::optional<UpdateItem> newest;
    };
    void finishCheck(const HttpResponse& response, const Reading& reading);
    void offerRelaunch(const UpdateItem& item);
    void scheduleAutomatic(std::int64_t delay);

    Environment env_;
    UpdateFrameworkDelegate* delegate_ = nullptr;
    bool checking_ = false;
    bool userWaiting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vvx::setup
