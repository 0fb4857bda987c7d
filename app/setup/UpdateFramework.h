#pragma once
// What the updater needs of an update framework: its settings and state, a silent check, and
// the questions and reports it sends to its delegate. On Linux the distribution's package
// installs new versions; the framework only finds them and restarts into one once installed.

#include <functional>
#include <optional>
#include <string>

namespace vvx::setup {

struct UpdateItem {
    std::string version;        // the build the feed orders by
    std::string displayVersion; // the release shown to the user
    bool critical = false;
    std::string notes;       // what the build brings, plain text
    std::string downloadURL; // the feed's page for the build; may be empty
    bool operator==(const UpdateItem&) const = default;
};

class UpdateFrameworkDelegate {
  public:
    virtual ~UpdateFrameworkDelegate() = default;
    virtual std::optional<std::string> feedOverride() = 0;
    virtual void noteValidUpdate(const UpdateItem& item) = 0;
    virtual void noUpdateFound() = 0;
    virtual void stoppedWithError(const std::string& description) = 0;
    // True postpones the restart into the installed version; `relaunch` performs it later.
    virtual bool postponeRelaunch(const UpdateItem& item, std::function<void()> relaunch) = 0;
};

class UpdateFramework {
  public:
    virtual ~UpdateFramework() = default;
    virtual void setDelegate(UpdateFrameworkDelegate* delegate) = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual bool sessionInProgress() const = 0;
    // Looks for update information without showing anything; answers through the delegate.
    virtual void checkForUpdateInformation() = 0;
};

} // namespace vvx::setup
