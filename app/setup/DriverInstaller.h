#pragma once
// Installs, updates and removes the virtual microphone for the user: a null sink "Veilvox_Feed"
// that protection plays into and a source "Veilvox_Mic" on its monitor that apps record from.
// A configuration fragment of the running sound server (PipeWire's pipewire-pulse or PulseAudio)
// brings them back at every login; the running server loads them at once. Nothing runs with
// administrator rights. Every installation and removal of the user's, in this process or any
// other, runs alone under one lock file, so none sees the devices half made by another.

#include "app/setup/VirtualDeviceConfig.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Process.h"
#include "platform/ProcessLock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vvx::setup {

class DriverInstaller {
  public:
    enum class State { missing, installing, installed, update, failed, cancelled };
    static std::string_view rawValue(State state) noexcept;
    static std::optional<State> stateFromRaw(std::string_view raw) noexcept;

    // The outcome of a failed installation or removal: a sentence for the user, or cancelled;
    // unreachable when the sound server didn't answer, which trying again later may mend.
    struct Failure {
        bool cancelled = false;
        std::string message;
        bool unreachable = false;
        static Failure failed(std::string sentence) { return {false, std::move(sentence)}; }
        static Failure serverUnreachable() {
            return {false, std::string(kServerUnreachable), true};
        }
        bool operator==(const Failure&) const = default;
    };
    using Completion = std::function<void(std::optional<Failure>)>;

    struct Environment {
        platform::AudioSystem& audio;
        platform::Executor& main;   // completions
        platform::Executor& worker; // serial: installs and removals run one at a time
        platform::CommandRunner& commands;
        const platform::Clock& clock;
        std::function<void(std::int64_t nanos)> sleep; // the worker's pause between polls
        ConfigFolders folders;
        std::filesystem::path lockFile; // shared by every process of the user
    };

    explicit DriverInstaller(Environment environment);

    // missing, installed or update; reads the audio server's devices and the file system.
    State status() const;
    // After an update whose microphone was being recorded from and so kept its earlier listed
    // name: the sentence that says when apps list it under the new one; none otherwise. Reads
    // the server; meant for an installed microphone (status() installed), which it doesn't check.
    std::optional<std::string> pendingRename() const;
    // Return at once; the completion runs once, on the main executor.
    void install(Completion completion);
    void remove(Completion completion);

    static constexpr std::string_view kServerUnreachable =
        "Veilvox can\u2019t reach your desktop\u2019s sound server. Once it runs again (logging "
        "out "
        "and back in starts it), try again.";
    static constexpr std::string_view kBusy =
        "Veilvox is already changing the microphone in another window or program. Wait until it "
        "has finished, then try again.";
    // In Veilvox's configuration folder, beside what it guards: the sound server's configuration
    // fragments are shared by every process and session of the user, so each must find the same
    // lock, whether or not its environment names a runtime folder.
    static std::filesystem::path userLockFile();

    static constexpr std::int64_t kWaitNanos = 15'000'000'000;
    // Longer than one whole operation of another process, with its device wait.
    static constexpr std::int64_t kLockWaitNanos = 60'000'000'000;
    static constexpr std::int64_t kPollNanos = 250'000'000;

  private:
    void run(bool removing, const Completion& completion);
    // Whether the server answers; its "pactl info" into info when given.
    std::optional<Failure> probeServer(std::string* info);
    std::optional<Failure> installConfiguration();
    std::optional<Failure> removeConfiguration();
    std::optional<Failure> pactl(const std::vector<std::string>& arguments, std::string* output);
    bool feedPresent() const;
    bool micPresent() const;
    bool micRecorded() const;
    bool waitForDevices(bool removing);
    std::optional<Failure> takeLock(platform::FileLock& lock);
    void reportOutcome(bool devicesPresent, bool removing, const Completion& completion);

    Environment env_;
};

} // namespace vvx::setup
