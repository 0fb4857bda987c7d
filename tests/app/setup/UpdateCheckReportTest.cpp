/*
 * Checks that UpdateCheckReport::of turns each way a user-started update check can end into the
 * full report shown to the user, with 0.1.0 as the running version, and that the report for a
 * check still running offers Cancel. Reports are compared whole by equality, so every field of
 * each case must match.
 */
#include "app/setup/UpdateCheckReport.h"

#include <gtest/gtest.h>

namespace vvx::setup {
namespace {

using Stage = UpdateCheckReport::Stage;

TEST(UpdateCheckReportTest, EachEndOfACheckSaysWhatTheUserCanDo) {
    // The fields follow the report's own order as rebuilt in the comparison below: stage, title,
    // text, notes, link, then the default and other button labels; an empty string stands for a
    // part the report leaves blank.
    struct Case {
        const char* name;
        UserCheckOutcome outcome;
        Stage stage;
        std::string title, text, notes, link, defaultButton, otherButton;
    } cases[] = {
        {"up to date",
         {},
         Stage::upToDate,
         "You’re up to date",
         "Veilvox 0.1.0 is the newest version.",
         "",
         "",
         "OK",
         ""},
        {"a newer build, with its notes and page",
         {UpdateItem{"6", "0.2.0", false, "Faster start.", "https://veilvox.app/get"}, ""},
         Stage::available,
         "Veilvox 0.2.0 is available",
         "You have 0.1.0. Install it with your system’s software updater, or get it from the "
         "download page.",
         "Faster start.",
         "https://veilvox.app/get",
         "Open Download Page",
         "Later"},
        {"a required build whose page is not https goes to the product page",
         {UpdateItem{"7", "0.3.0", true, "", "http://example.com/x"}, ""},
         Stage::available,
         "Veilvox 0.3.0 is available",
         "You have 0.1.0. This update is needed to keep using Veilvox. Install it with your "
         "system’s software updater, or get it from the download page.",
         "",
         "https://veilvox.app/veilvox",
         "Open Download Page",
         "Later"},
        {"a failure, in a sentence",
         {std::nullopt, "The update server answered with an error (HTTP 503)"},
         Stage::failed,
         "Veilvox couldn’t check for updates",
         "The update server answered with an error (HTTP 503). Check that this computer is "
         "online, then try again.",
         "",
         "",
         "OK",
         "Try Again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The running version given here is the one the expected texts quote, as in the up-to-date
        // message and the You have sentence.
        const auto report = UpdateCheckReport::of(c.outcome, "0.1.0");
        EXPECT_EQ(report, (UpdateCheckReport{c.stage, c.title, c.text, c.notes, c.link,
                                             c.defaultButton, c.otherButton}));
    }
    const auto checking = UpdateCheckReport::checking();
    EXPECT_EQ(checking.stage, Stage::checking);
    EXPECT_EQ(checking.defaultButton, "Cancel");
}

} // namespace
} // namespace vvx::setup
