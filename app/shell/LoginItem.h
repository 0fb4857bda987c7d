#pragma once
// "Open at login" as the desktop knows it: an XDG autostart entry in the user's autostart
// folder that starts this program. The entry counts as on while it exists and is not hidden.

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

} // namespace vvx::shell
