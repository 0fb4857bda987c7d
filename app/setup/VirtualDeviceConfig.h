#pragma once
// The user's sound-server configuration that brings back "Veilvox_Feed" and "Veilvox_Mic" at
// every login: where the fragment lives for each server, its text, and the version it records.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vvx::setup {

enum class SoundServer { pulseAudio, pipeWire };

// Where each server reads the user's configuration: PulseAudio takes its script from
// ~/.config/pulse whatever $XDG_CONFIG_HOME says; PipeWire from $XDG_CONFIG_HOME/pipewire.
struct ConfigFolders {
    std::filesystem::path pulse;
    std::filesystem::path pipeWire;
    // The user's own folders, from $HOME and $XDG_CONFIG_HOME.
    static ConfigFolders forUser();
};

// The version of the configuration this application ships, recorded in the fragment it writes;
// raised whenever the module lines change, so an installed configuration is "update" only when
// it is older than these lines, not whenever the application is.
inline constexpr std::string_view kConfigVersion = "2";

// The module lines both servers load, as `pactl load-module` arguments. Other applications list
// the microphone by its description: "Veilvox", the name every text asks users to choose.
inline constexpr std::string_view kFeedModule = "module-null-sink";
inline constexpr std::string_view kFeedModuleArgs =
    "sink_name=Veilvox_Feed rate=48000 channels=2 sink_properties=device.description=Veilvox_Feed";
inline constexpr std::string_view kMicModule = "module-remap-source";
inline constexpr std::string_view kMicModuleArgs =
    "source_name=Veilvox_Mic master=Veilvox_Feed.monitor "
    "source_properties=device.description=Veilvox";
// The microphone's listed name in earlier releases, and their lines: removal and the update take
// modules loaded with these as Veilvox's own. The sink's line never changed.
inline constexpr std::string_view kEarlierMicName = "Veilvox_Mic";
inline constexpr std::array<std::string_view, 1> kEarlierMicModuleArgs{
    "source_name=Veilvox_Mic master=Veilvox_Feed.monitor "
    "source_properties=device.description=Veilvox_Mic"};

// The fragment's own file in the server's configuration folder.
std::filesystem::path fragmentPath(SoundServer server, const ConfigFolders& folders);

// The fragment's text; its first line records `version`.
std::string fragmentText(SoundServer server, std::string_view version);

// The version recorded in a fragment's first line; none when the file can't be read or has none.
std::optional<std::string> fragmentVersion(const std::filesystem::path& fragment);

// Compares version strings with runs of digits taken by value ("1.10" > "1.9", "2" < "10");
// negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

// Writes the fragment (replacing it atomically) and, for PulseAudio, makes the user's
// default.pa include it after the system's own. Throws std::filesystem::filesystem_error.
void writeFragment(SoundServer server, const ConfigFolders& folders, std::string_view version);

// Deletes the fragment and undoes the include; a missing file is not an error. Throws
// std::filesystem::filesystem_error.
void removeFragment(SoundServer server, const ConfigFolders& folders);

} // namespace vvx::setup
