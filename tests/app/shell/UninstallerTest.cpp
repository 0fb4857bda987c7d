// The uninstall flow as one log of what it did, for each way it can go; and where the
// program's files are and who owns them.
#include "app/shell/Uninstaller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace vvx::shell {
namespace {

using Failure = Uninstaller::Failure;

// Flow fakes every hook the Uninstaller takes, and each hook appends a line to log, so a whole run
// can be checked as one vector of strings. The fields are set before make() and decide what the
// hooks return.
struct Flow {
    std::vector<std::string> log;
    bool installing = false;
    std::vector<bool> answers; // the user's answers to the questions, in order
    // This value is handed to the stored removal callback. Left empty, the removal counts as done:
    // "user install, delete" leaves it unset and the flow goes on to removeLoginItem.
    std::optional<Failure> removal;
    // By default the app is user-owned and has no package, and its folder lies under the home
    // "/home/u", so kOffer names it “~/apps/veilvox/bin”.
    AppFiles app{
        {"/home/u/apps/veilvox/bin/veilvox"}, "/home/u/apps/veilvox/bin", std::nullopt, true};
    // Empty means the trash took the files; a string is the reason shown in the trash-failure
    // alert.
    std::optional<std::string> trashError;
    // The removeDevices hook keeps its completion here instead of calling it, so a case can look
    // at running() and press start() again before the removal ends.
    std::function<void(std::optional<Failure>)> pendingRemoval;

    // The hooks capture this, so the Flow must outlive the Uninstaller that make() returns and
    // must not be moved after the call.
    Uninstaller make() {
        return Uninstaller(
            {[this](const setup::Alert& alert) {
                 log.push_back("alert " + alert.title + " | " + alert.text +
                               (alert.destructive ? " | destructive" : ""));
                 // An alert with no second button, or one asked after the answers run out, gets
                 // true. "the trash refuses" sets no answers, so kAsk and kOffer are both accepted
                 // and the trash is tried.
                 if (alert.secondButton.empty() || answers.empty()) return true;
                 const bool answer = answers.front();
                 answers.erase(answers.begin());
                 return answer;
             },
             [this] { return installing; }, [this] { log.push_back("stopProtection"); },
             [this] { log.push_back("shutdownModel"); }, [this] { log.push_back("resumeModel"); },
             [this](auto done) {
                 log.push_back("removeDevices");
                 pendingRemoval = std::move(done);
             },
             [this] { log.push_back("removeLoginItem"); },
             [this] { log.push_back("closeSettings"); }, [this] { return app; }, "/home/u",
             [this](const std::vector<std::filesystem::path>& files) {
                 // Only the first file is logged; the default app and both overridden apps list
                 // one file each.
                 log.push_back("trash " + files.front().string());
                 return trashError;
             },
             [this] { log.push_back("deleteSettingsAtExit"); },
             [this] { log.push_back("terminate"); }});
    }
};

// These are the expected log lines for the two questions, each "title | text | destructive",
// shared by several cases.
const std::string kAsk = "alert Uninstall Veilvox? | This removes the “Veilvox” microphone and "
                         "resets settings. You can then choose to delete the app. | destructive";
const std::string kOffer = "alert Delete the app too? | Veilvox is uninstalled. Move it from "
                           "“~/apps/veilvox/bin” to the Trash? | destructive";

TEST(UninstallerTest, FlowTable) {
    struct Case {
        const char* name;
        std::function<void(Flow&)> setUp;
        std::vector<std::string> log;
    } cases[] = {
        {"refused while firmware is being installed",
         [](Flow& f) { f.installing = true; },
         {"alert Veilvox can’t uninstall right now | The stick’s firmware is being installed. "
          "Try again when the installation has finished."}},
        {"cancelled at the first question", [](Flow& f) { f.answers = {false}; }, {kAsk}},
        {"removal declined",
         [](Flow& f) {
             f.removal = Failure{true, ""};
         },
         {kAsk, "stopProtection", "shutdownModel", "removeDevices", "resumeModel"}},
        {"removal failed",
         [](Flow& f) { f.removal = Failure::failed("Still there."); },
         {kAsk, "stopProtection", "shutdownModel", "removeDevices",
          "alert Couldn’t remove the microphone | Still there.", "resumeModel"}},
        {"user install, delete",
         [](Flow& f) {
             // The first answer accepts kAsk and the second accepts kOffer, so the program is
             // trashed.
             f.answers = {true, true};
         },
         {kAsk, "stopProtection", "shutdownModel", "removeDevices", "removeLoginItem",
          "deleteSettingsAtExit", "closeSettings", kOffer, "trash /home/u/apps/veilvox/bin/veilvox",
          "terminate"}},
        {"user install, keep",
         [](Flow& f) {
             // Declining kOffer skips trashing, and terminate follows closeSettings and kOffer
             // directly.
             f.answers = {true, false};
         },
         {kAsk, "stopProtection", "shutdownModel", "removeDevices", "removeLoginItem",
          "deleteSettingsAtExit", "closeSettings", kOffer, "terminate"}},
        {"user install, the trash refuses",
         [](Flow& f) { f.trashError = "The trash can’t take files from that disk."; },
         {kAsk, "stopProtection", "shutdownModel", "removeDevices", "removeLoginItem",
          "deleteSettingsAtExit", "closeSettings", kOffer, "trash /home/u/apps/veilvox/bin/veilvox",
          "alert Couldn’t move Veilvox to the Trash | The trash can’t take files from that "
          "disk. You can drag it to the Trash from “~/apps/veilvox/bin”.",
          "terminate"}},
        {"package-managed: told to remove the package, nothing trashed",
         [](Flow& f) {
             // Files that belong to a package and aren't user-owned get the package alert in place
             // of kOffer, and nothing is trashed.
             f.app = {{"/usr/bin/veilvox"}, "/usr/bin", "veilvox", false};
         },
         {kAsk, "stopProtection", "shutdownModel", "removeDevices", "removeLoginItem",
          "deleteSettingsAtExit", "closeSettings",
          "alert Remove the Veilvox package too | Veilvox is uninstalled. Its program belongs "
          "to the package “veilvox”: remove that package with your software manager to delete "
          "the app.",
          "terminate"}},
        {"another user's files stay",
         [](Flow& f) {
             // Files that aren't user-owned and have no package are only reported and left in
             // place.
             f.app = {{"/opt/veilvox/bin/veilvox"}, "/opt/veilvox/bin", {}, false};
         },
         {kAsk, "stopProtection", "shutdownModel", "removeDevices", "removeLoginItem",
          "deleteSettingsAtExit", "closeSettings",
          "alert Veilvox is uninstalled | Its files in “/opt/veilvox/bin” belong to another "
          "user, so Veilvox leaves them. Whoever installed it can remove them.",
          "terminate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flow flow;
        c.setUp(flow);
        auto uninstaller = flow.make();
        uninstaller.start();
        // Each case builds a fresh Flow, so this is set only when the flow reached removeDevices.
        // The refused and cancelled cases skip this block.
        if (flow.pendingRemoval) {
            EXPECT_TRUE(uninstaller.running());
            uninstaller.start(); // a second press while the removal runs does nothing
            flow.pendingRemoval(flow.removal);
        }
        EXPECT_EQ(flow.log, c.log);
    }
}

// After a failed removal, running() is false again. A new start() then logs kAsk, stopProtection,
// shutdownModel and removeDevices: 4 lines, stopping there because the new completion is still
// pending.
TEST(UninstallerTest, AfterAFailureTheUninstallCanStartAgain) {
    Flow flow;
    flow.removal = Failure::failed("no");
    auto uninstaller = flow.make();
    uninstaller.start();
    flow.pendingRemoval(flow.removal);
    EXPECT_FALSE(uninstaller.running());
    flow.log.clear();
    uninstaller.start();
    EXPECT_EQ(flow.log.size(), 4u);
}

// Every call's argv is recorded and the same answer is returned; the timeout is ignored.
struct ScriptedCommands final : platform::CommandRunner {
    std::vector<std::vector<std::string>> calls;
    platform::ProcessResult answer;
    platform::ProcessResult run(const std::vector<std::string>& argv,
                                std::chrono::milliseconds) override {
        calls.push_back(argv);
        return answer;
    }
};

TEST(UninstallerTest, LocatesTheProgramAndAsksDpkgWhoOwnsIt) {
    namespace fs = std::filesystem;
    // The process id in the folder name keeps concurrent runs from sharing a tree. files is
    // expected to hold bin/veilvox, its sibling bin/veilvox-setup and share/veilvox, and folder is
    // bin.
    const fs::path root = fs::temp_directory_path() / ("vvx-app-" + std::to_string(::getpid()));
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share/veilvox");
    std::ofstream(root / "bin/veilvox") << "program";
    std::ofstream(root / "bin/veilvox-setup") << "the set-up window's program";

    ScriptedCommands dpkg;
    dpkg.answer = {true, 1, "", "dpkg-query: no path found matching pattern"};
    auto app = AppFiles::locate(root / "bin/veilvox", dpkg, ::getuid());
    EXPECT_EQ(dpkg.calls, (std::vector<std::vector<std::string>>{
                              {"dpkg", "-S", (root / "bin/veilvox").string()}}));
    EXPECT_EQ(app.files, (std::vector<fs::path>{root / "bin/veilvox", root / "bin/veilvox-setup",
                                                root / "share/veilvox"}));
    EXPECT_EQ(app.folder, root / "bin");
    EXPECT_EQ(app.package, std::nullopt);
    EXPECT_TRUE(app.userOwned);

    // The same files checked against a different uid count as someone else's.
    app = AppFiles::locate(root / "bin/veilvox", dpkg, ::getuid() + 1);
    EXPECT_FALSE(app.userOwned) << "someone else's files";

    // From "veilvox, veilvox-data: /usr/bin/veilvox" the package taken is the first name,
    // "veilvox".
    dpkg.answer = {true, 0, "veilvox, veilvox-data: /usr/bin/veilvox\n", ""};
    app = AppFiles::locate(root / "bin/veilvox", dpkg, ::getuid());
    EXPECT_EQ(app.package, "veilvox");
    EXPECT_FALSE(app.userOwned) << "the package manager's files are never the user's to trash";

    // When dpkg can't run, locate still returns a result, just with no package.
    dpkg.answer = {false, -1, "", "dpkg: not found"};
    EXPECT_EQ(AppFiles::locate(root / "bin/veilvox", dpkg, ::getuid()).package, std::nullopt);
    // The tree is removed before the placeName checks, which only compare strings.
    fs::remove_all(root);

    // A path under the home is shown with "~", any other path in full, a trailing slash is
    // dropped, and the result is wrapped in curly quotes. A home of "/" is not abbreviated:
    // "/usr/bin/" stays "/usr/bin".
    EXPECT_EQ(placeName("/home/u/.local/bin", "/home/u"), "“~/.local/bin”");
    EXPECT_EQ(placeName("/home/user2/bin", "/home/u"), "“/home/user2/bin”");
    EXPECT_EQ(placeName("/usr/bin/", "/"), "“/usr/bin”");
}

} // namespace
} // namespace vvx::shell
