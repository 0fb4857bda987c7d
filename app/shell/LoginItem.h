#pragma once
// "Open at login" as the desktop knows it: an XDG autostart entry in the user's autostart
// folder that starts this program. The entry counts as on while it exists and is neither hidden
// nor turned off ("X-GNOME-Autostart-enabled=false"). Beside it, the application's launcher
// entry, through which task bars find Veilvox.
//
// Both are the user's files as much as ours: an entry is written or removed whole only while it
// is absent or still reads as Veilvox wrote it. An entry the user edited keeps its text (the
// switch turns only its on/off keys), one that is a link is never written through, and whatever
// else stands at the path (a folder, a FIFO) is left alone with a reason.

#include <filesystem>
#include <optional>
#include <string>

namespace vvx::shell {

class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual bool enabled() const = 0;
    // Turns the entry on or off; the reason when that failed.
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
// Writes the launcher entry that starts program where none is, or where Veilvox's own entry
// reads otherwise (the program moved); the reason when that failed.
std::optional<std::string> writeLauncherEntry(const std::filesystem::path& entry,
                                              const std::filesystem::path& program);
// Removes the launcher entry while it is still the one Veilvox wrote; the reason when that
// failed.
std::optional<std::string> removeLauncherEntry(const std::filesystem::path& entry);

} // namespace vvx::shell
