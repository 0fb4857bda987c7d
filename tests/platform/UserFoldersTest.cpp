// Where the user's files go whatever the environment says: $HOME unset, empty or relative falls
// back to the account's home, never to a shared, current or root folder.
#include "platform/UserFolders.h"
#include "platform/settings/FileSettingsStore.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace vvx::platform;
namespace fs = std::filesystem;
using vvx::testing::ScopedVariable;

// Each case sets or unsets all four variables and checks every folder; a relative or empty value
// counts as absent, so HOME "me" gives the account's own home, not "me".
TEST(UserFolders, TheHomeIsHomeWhenAbsoluteElseTheAccountsOwn) {
    // The account's home comes from the user database, apart from $HOME, and is what every
    // fallback case expects.
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const fs::path own = account->pw_dir;
    const struct {
        const char* name;
        std::optional<std::string> home, config, data, state;
        fs::path wantHome, wantConfig, wantData, wantState;
    } cases[] = {
        {"all set", "/home/me", "/xdg/config", "/xdg/data", "/xdg/state", "/home/me", "/xdg/config",
         "/xdg/data", "/xdg/state"},
        {"only HOME", "/home/me", std::nullopt, std::nullopt, std::nullopt, "/home/me",
         "/home/me/.config", "/home/me/.local/share", "/home/me/.local/state"},
        {"HOME unset", std::nullopt, std::nullopt, std::nullopt, std::nullopt, own, own / ".config",
         own / ".local/share", own / ".local/state"},
        {"HOME empty", "", std::nullopt, std::nullopt, "", own, own / ".config",
         own / ".local/share", own / ".local/state"},
        {"HOME relative, XDG relative", "me", "config", "data", "state", own, own / ".config",
         own / ".local/share", own / ".local/state"},
    };
    // Made once outside the loop, so each case overwrites all four variables rather than
    // inheriting the previous case's values.
    ScopedVariable home("HOME", std::nullopt), config("XDG_CONFIG_HOME", std::nullopt),
        data("XDG_DATA_HOME", std::nullopt), state("XDG_STATE_HOME", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home.set(c.home);
        config.set(c.config);
        data.set(c.data);
        state.set(c.state);
        // In "HOME empty", XDG_STATE_HOME is "" and the expected state folder is own/.local/state,
        // so an empty XDG value falls back just as an unset one does.
        EXPECT_EQ(homeFolder(), c.wantHome);
        EXPECT_EQ(configHome(), c.wantConfig);
        EXPECT_EQ(dataHome(), c.wantData);
        EXPECT_EQ(stateHome(), c.wantState);
        // The settings file follows whatever configHome chose, e.g.
        // /xdg/config/veilvox/settings.json in the first case.
        EXPECT_EQ(FileSettingsStore::defaultPath(), c.wantConfig / "veilvox/settings.json");
    }
}

TEST(UserFolders, LeadsInsideResolvesLinksAndDots) {
    // The process id in the name keeps test runs that overlap from sharing one folder.
    const fs::path base = fs::temp_directory_path() / ("vvx-folders-" + std::to_string(::getpid()));
    fs::create_directories(base / "home/dotfiles");
    fs::create_directories(base / "elsewhere");
    // home/out lies under home by its text but resolves to elsewhere, so it must count as outside;
    // home/in resolves to dotfiles and stays inside.
    fs::create_directory_symlink(base / "elsewhere", base / "home/out");
    fs::create_directory_symlink(base / "home/dotfiles", base / "home/in");
    const struct {
        fs::path path;
        bool inside;
    } cases[] = {
        {base / "home/dotfiles/settings.json", true},
        {base / "home/in/settings.json", true},
        {base / "home/out/settings.json", false},
        {base / "home/../elsewhere/settings.json", false},
        {base / "home", false},
        {base / "homestead/settings.json", false},
    };
    // base/home itself is not inside home, and homestead shares its leading characters but is a
    // sibling, so the test is by path component, not by string prefix.
    for (const auto& c : cases)
        EXPECT_EQ(leadsInside(c.path, base / "home"), c.inside) << c.path;
    EXPECT_FALSE(leadsInside(base / "home/x", "")) << "no home, nothing inside it";
    fs::remove_all(base);
}

} // namespace
