#pragma once
// "Open at login" as the desktop knows it: an XDG autostart entry in the user's autostart
// folder that starts this program. The entry counts as on while it exists and is not hidden.
// Beside it, the application's launcher entry, through which task bars find Veilvox.

#include <filesystem>
#include <optional>
#include <string>

namespace vvx::shell {

class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual bool enabled() const = 0;
    // Writes or removes the entry; the reason when that failed.
    virtual std::optional<std::string> setEnabled(bool on) = 0;
};

class AutostartEntry final : public LoginItem {
  public:
    AutostartEntry(std::filesystem::path entry, std::filesystem::path program);
    // $XDG_CONFIG_HOME/autostart/veilvox.desktop (or under ~/.config).
    static std::filesystem::path defaultPath();

    bool enabled() const override;
    std::optional<std::string> setEnabled(bool on) override;
    // The entry's text: the program quoted and escaped as the desktop-entry format asks.
    std::string text() const;

  private:
    std::filesystem::path entry_;
    std::filesystem::path program_;
};

// The running program's own path, which the entries start.
std::filesystem::path thisProgram();

// $XDG_DATA_HOME/applications/veilvox.desktop (or under ~/.local/share): the entry task bars match
// Veilvox's windows and its launcher entry to.
std::filesystem::path launcherEntryPath();
// Writes the launcher entry that starts program, unless it already reads so; the reason when
// that failed.
std::optional<std::string> writeLauncherEntry(const std::filesystem::path& entry,
                                              const std::filesystem::path& program);

} // namespace vvx::shell
