#pragma once
// What a check the user asked for shows, from start to end: that Veilvox is looking, then that it
// is up to date, that a newer version is out (what it brings and where to get it), or why it
// couldn't tell. Installing goes through the system's packages, so the window points there and
// to the download page; it never downloads anything itself. Text from the feed stays plain text.

#include "app/setup/UpdateFramework.h"

#include <optional>
#include <string>

namespace vvx::setup {

// How a check the user asked for ended.
struct UserCheckOutcome {
    std::optional<UpdateItem> newer; // the newest build when it is newer than the running one
    std::string problem;             // why the check failed, in words; empty when it didn't
};

struct UpdateCheckReport {
    enum class Stage { checking, upToDate, available, failed };
    Stage stage = Stage::checking;
    std::string title;
    std::string text;
    std::string notes;         // what the new version brings; empty when the feed says nothing
    std::string link;          // where to get it (https only); with `available` alone
    std::string defaultButton; // the safe choice, on Return
    std::string otherButton;   // empty when there is one button only
    bool operator==(const UpdateCheckReport&) const = default;

    static UpdateCheckReport checking();
    static UpdateCheckReport of(const UserCheckOutcome& outcome, const std::string& runningVersion);
};

} // namespace vvx::setup
