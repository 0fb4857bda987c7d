/*
 * Builds the text of the window for an update check the user asked for: a fixed "checking" report
 * while the check runs, then one of three end reports chosen by `of`. A problem always wins over a
 * found update, and an outcome with neither means up to date.
 */
#include "app/setup/UpdateCheckReport.h"

#include "app/setup/ServiceUrls.h"

namespace vvx::setup {

namespace {

// The feed's page for a build, when it is one a browser may be sent to; the product page
// otherwise.
std::string downloadPage(const std::string& url) {
    // An empty feed URL, or one that is not https, falls back to the service's product page.
    return url.starts_with("https://") ? url : serviceUrl("/veilvox");
}

std::string sentence(std::string text) {
    // Raises a leading ASCII lowercase letter and adds a final period. For example, "timed out"
    // becomes "Timed out." before the fixed advice is appended. Empty text stays empty.
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() -= 'a' - 'A';
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

} // namespace

UpdateCheckReport UpdateCheckReport::checking() {
    return {Stage::checking, "Checking for updates…", "", "", "", "Cancel", ""};
}

UpdateCheckReport UpdateCheckReport::of(const UserCheckOutcome& outcome,
                                        const std::string& runningVersion) {
    if (!outcome.problem.empty())
        return {Stage::failed,
                "Veilvox couldn’t check for updates",
                sentence(outcome.problem) + " Check that this computer is online, then try again.",
                "",
                "",
                "OK",
                "Try Again"};
    if (!outcome.newer)
        return {Stage::upToDate,
                "You’re up to date",
                "Veilvox " + runningVersion + " is the newest version.",
                "",
                "",
                "OK",
                ""};
    const UpdateItem& item = *outcome.newer;
    std::string text = "You have " + runningVersion + ". ";
    // A critical item adds its sentence between the running version and the install advice.
    if (item.critical) text += "This update is needed to keep using Veilvox. ";
    text += "Install it with your system’s software updater, or get it from the download page.";
    return {Stage::available,
            "Veilvox " + item.displayVersion + " is available",
            text,
            item.notes,
            downloadPage(item.downloadURL),
            "Open Download Page",
            "Later"};
}

} // namespace vvx::setup
