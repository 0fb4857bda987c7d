/*
 * Installs and removes the virtual feed sink and microphone source on the sound server, and
 * reports their state. install and remove post run to the worker executor. run takes a
 * cross-process file lock, checks the server with pactl, writes or deletes the configuration
 * fragment and loads or unloads the modules it owns. It then polls the audio devices until they
 * appear or vanish and posts the outcome to the main executor. A loaded module counts as owned
 * when its argument words equal today's or an earlier argument line.
 */
#include "app/setup/DriverInstaller.h"

#include "engine/io/AudioDevice.h"
#include "platform/Log.h"
#include "platform/UserFolders.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <sstream>

namespace vvx::setup {
namespace {

// Backs both rawValue and stateFromRaw, so each state and its string map both ways; a state not
// listed gives an empty view, and an unknown string gives nullopt.
constexpr std::array<std::pair<DriverInstaller::State, std::string_view>, 6> kRaw{{
    {DriverInstaller::State::missing, "missing"},
    {DriverInstaller::State::installing, "installing"},
    {DriverInstaller::State::installed, "installed"},
    {DriverInstaller::State::update, "update"},
    {DriverInstaller::State::failed, "failed"},
    {DriverInstaller::State::cancelled, "cancelled"},
}};

constexpr auto kPactlTimeout = std::chrono::seconds(10);

// Strips spaces, tabs and line ends from both ends; all-blank text becomes empty, which the
// callers replace with "Unknown error".
std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    const auto begin = text.find_first_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string{} : text.substr(begin);
}

// Splits on whitespace, so "a  b" and "a b" both give {a, b}; word order still matters when two
// lists are compared.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The loaded modules that make one of our devices: ours are those loaded with the arguments
// Veilvox gives today or gave in an earlier release (from its fragment or by hand); any other
// comes from the sound server's own configuration and is not ours to unload.
struct Modules {
    std::vector<std::string> current;
    std::vector<std::string> earlier;
    bool others = false;
    bool any() const { return !current.empty() || !earlier.empty() || others; }
};

// Reads "pactl list short modules" output, one module per line as tab-separated index, name and
// arguments. A line counts only when its name is module and one of its words is deviceArgument;
// its whole word list then picks the bucket. For example, with ourArguments
// "source_name=Veilvox_Mic x=1", a line whose arguments are "source_name=Veilvox_Mic x=2" goes to
// earlier if an earlier line matches it, and otherwise sets others.
Modules collectModules(const std::string& list, std::string_view module,
                       std::string_view deviceArgument, std::string_view ourArguments,
                       std::span<const std::string_view> earlierArguments) {
    Modules found;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name, args;
        // Lines with fewer than two fields are skipped; a missing arguments field leaves args
        // empty, so that line can't hold deviceArgument and is skipped too.
        if (!std::getline(fields, index, '\t') || !std::getline(fields, name, '\t')) continue;
        std::getline(fields, args);
        if (name != module) continue;
        const auto given = words(args);
        if (std::find(given.begin(), given.end(), deviceArgument) == given.end()) continue;
        const auto same = [&](std::string_view ours) { return given == words(ours); };
        if (same(ourArguments))
            found.current.push_back(index);
        else if (std::any_of(earlierArguments.begin(), earlierArguments.end(), same))
            found.earlier.push_back(index);
        else
            found.others = true;
    }
    return found;
}

Modules micModules(const std::string& list) {
    return collectModules(list, kMicModule, "source_name=Veilvox_Mic", kMicModuleArgs,
                          kEarlierMicModuleArgs);
}

Modules feedModules(const std::string& list) {
    // No earlier argument lines exist for the sink, so any feed module that differs from today's
    // line sets others.
    return collectModules(list, kFeedModule, "sink_name=Veilvox_Feed", kFeedModuleArgs, {});
}

} // namespace

std::string_view DriverInstaller::rawValue(State state) noexcept {
    for (const auto& [s, raw] : kRaw)
        if (s == state) return raw;
    return {};
}

std::optional<DriverInstaller::State> DriverInstaller::stateFromRaw(std::string_view raw) noexcept {
    for (const auto& [s, r] : kRaw)
        if (r == raw) return s;
    return std::nullopt;
}

DriverInstaller::DriverInstaller(Environment environment) : env_(std::move(environment)) {}

bool DriverInstaller::feedPresent() const {
    return engine::AudioDevice::fromUID(env_.audio, "Veilvox_Feed").has_value();
}

bool DriverInstaller::micPresent() const {
    return engine::AudioDevice::fromUID(env_.audio, "Veilvox_Mic").has_value();
}

DriverInstaller::State DriverInstaller::status() const {
    // If either device is absent, the state is missing. Otherwise the first fragment found,
    // PipeWire's before PulseAudio's, decides: no version in it counts as installed, and a version
    // older than kConfigVersion as update.
    if (!feedPresent() || !micPresent()) return State::missing;
    std::optional<std::filesystem::path> fragment;
    for (const auto server : {SoundServer::pipeWire, SoundServer::pulseAudio}) {
        const auto path = fragmentPath(server, env_.folders);
        std::error_code error;
        // An error while checking counts as no fragment at that path.
        if (std::filesystem::exists(path, error)) {
            fragment = path;
            break;
        }
    }
    if (!fragment) return State::missing;
    const auto installed = fragmentVersion(*fragment);
    if (!installed) return State::installed;
    return compareVersions(kConfigVersion, *installed) > 0 ? State::update : State::installed;
}

std::optional<std::string> DriverInstaller::pendingRename() const {
    const auto mic = engine::AudioDevice::fromUID(env_.audio, "Veilvox_Mic");
    // A rename is waiting only while the microphone is listed under its earlier name.
    if (!mic || mic->name != kEarlierMicName) return std::nullopt;
    return "The microphone is updated. An app was recording from it, so apps list it as "
           "\u201cVeilvox_Mic\u201d until you log out and back in; from then on they list it as "
           "\u201cVeilvox\u201d.";
}

std::filesystem::path DriverInstaller::userLockFile() {
    return platform::configHome() / "veilvox" / "virtual-mic.lock";
}

void DriverInstaller::install(Completion completion) {
    // The posted work holds only this, so the installer has to outlive it and the main-thread
    // report that follows.
    env_.worker.post([this, completion = std::move(completion)] { run(false, completion); });
}

void DriverInstaller::remove(Completion completion) {
    env_.worker.post([this, completion = std::move(completion)] { run(true, completion); });
}

std::optional<DriverInstaller::Failure> DriverInstaller::takeLock(platform::FileLock& lock) {
    // Polls tryTake every kPollNanos until the lock is taken, opening fails, or kLockWaitNanos
    // have passed; a timeout reports kBusy.
    const std::int64_t deadline = env_.clock.nowNanos() + kLockWaitNanos;
    // A failure to make the folder shows as the lock file that couldn't be opened.
    std::error_code ignored;
    std::filesystem::create_directories(env_.lockFile.parent_path(), ignored);
    for (;;) {
        switch (lock.tryTake(env_.lockFile)) {
        case platform::FileLock::Attempt::taken:
            return std::nullopt;
        case platform::FileLock::Attempt::failed:
            return Failure::failed("Couldn't open " + env_.lockFile.string() + ": " +
                                   std::strerror(errno));
        case platform::FileLock::Attempt::busy:
            if (env_.clock.nowNanos() >= deadline) return Failure::failed(std::string(kBusy));
            env_.sleep(kPollNanos);
        }
    }
}

void DriverInstaller::run(bool removing, const Completion& completion) {
    // Held to the end of the device wait: another process's run starts from devices as this
    // one leaves them.
    platform::FileLock lock;
    // lock is released when run returns, after the device wait and the post.
    auto failure = takeLock(lock);
    // A step that could not run fails the whole operation, even when the devices exist anyway.
    if (!failure) failure = removing ? removeConfiguration() : installConfiguration();
    if (failure) {
        platform::logLine("Veilvox: virtual microphone " +
                          std::string(removing ? "removal" : "installation") +
                          " failed: " + failure->message);
        // The failure is copied into the posted lambda, because the optional ends with this call.
        env_.main.post([completion, failure = *failure] { completion(failure); });
        return;
    }
    const bool present = waitForDevices(removing);
    // reportOutcome runs on the main executor and calls completion in each of its branches.
    env_.main.post(
        [this, present, removing, completion] { reportOutcome(present, removing, completion); });
}

std::optional<DriverInstaller::Failure>
DriverInstaller::pactl(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Output is handed back only on success; on failure the message is pactl's trimmed error text.
    auto result = env_.commands.run(argv, kPactlTimeout);
    if (result.succeeded()) {
        if (output) *output = std::move(result.output);
        return std::nullopt;
    }
    std::string message = trimmed(result.error);
    return Failure::failed(message.empty() ? "Unknown error" : message);
}

std::optional<DriverInstaller::Failure> DriverInstaller::probeServer(std::string* info) {
    auto probe = env_.commands.run({"pactl", "info"}, kPactlTimeout);
    // pactl ran but got no answer: the server is down or restarting, which pactl says in words
    // of its own ("Connection failure: ...") that tell a user nothing.
    if (probe.ran && probe.exitCode != 0) return Failure::serverUnreachable();
    // Any other unsuccessful run is reported with pactl's own trimmed error text.
    if (!probe.succeeded()) {
        const std::string message = trimmed(probe.error);
        return Failure::failed(message.empty() ? "Unknown error" : message);
    }
    if (info) *info = std::move(probe.output);
    return std::nullopt;
}

std::optional<DriverInstaller::Failure> DriverInstaller::installConfiguration() {
    std::string info;
    if (auto failure = probeServer(&info)) return failure;
    // The server type comes from the text of pactl info: any mention of PipeWire picks its
    // fragment, and otherwise PulseAudio's is used.
    const SoundServer server = info.find("PipeWire") != std::string::npos ? SoundServer::pipeWire
                                                                          : SoundServer::pulseAudio;
    try {
        // The fragment is written before any module is touched, so later failures still leave the
        // saved configuration in place.
        writeFragment(server, env_.folders, kConfigVersion);
    } catch (const std::filesystem::filesystem_error& error) {
        return Failure::failed(std::string("Couldn't save the sound server's settings: ") +
                               error.what());
    }
    std::string list;
    if (auto failure = pactl({"list", "short", "modules"}, &list)) return failure;
    // One snapshot of the module list, taken before any unload, drives every decision below.
    const Modules feed = feedModules(list);
    const Modules mic = micModules(list);
    // A microphone of an earlier release is loaded again with today's line, unless an app
    // records from it: unloading would cut that recording off. It then keeps its earlier
    // listed name until the next login loads today's configuration.
    bool micUnloaded = false;
    if (!mic.earlier.empty() && !micRecorded()) {
        for (const auto& index : mic.earlier)
            if (auto failure = pactl({"unload-module", index}, nullptr)) return failure;
        micUnloaded = true;
    }
    // The module list is the server's own word; the device lists may lag behind an unload.
    if (!feed.any() && !feedPresent()) {
        std::vector<std::string> load{"load-module", std::string(kFeedModule)};
        for (auto& word : words(kFeedModuleArgs))
            load.push_back(word);
        if (auto failure = pactl(load, nullptr)) return failure;
    }
    // After unloading earlier modules, only today's or foreign modules keep a microphone, since
    // the device list may still show the unloaded one; otherwise any matching module or a listed
    // device does. For example, with only an earlier module and no recording, micUnloaded is true,
    // current is empty and others is false, so today's line is loaded.
    const bool micStays =
        micUnloaded ? !mic.current.empty() || mic.others : mic.any() || micPresent();
    if (!micStays) {
        std::vector<std::string> load{"load-module", std::string(kMicModule)};
        for (auto& word : words(kMicModuleArgs))
            load.push_back(word);
        if (auto failure = pactl(load, nullptr)) return failure;
    }
    return std::nullopt;
}

bool DriverInstaller::micRecorded() const {
    const auto id = env_.audio.deviceIdForUID("Veilvox_Mic");
    // When the server can't say, the recording is assumed: a rename can wait, a call can't.
    return id && env_.audio.isRecordedByAnotherClient(*id).value_or(true);
}

std::optional<DriverInstaller::Failure> DriverInstaller::removeConfiguration() {
    // Without the server the configuration stays too: removal is all or nothing.
    if (auto failure = probeServer(nullptr)) return failure;
    try {
        // Both servers' fragments are removed, whichever server is running.
        for (const auto server : {SoundServer::pipeWire, SoundServer::pulseAudio})
            removeFragment(server, env_.folders);
    } catch (const std::filesystem::filesystem_error& error) {
        return Failure::failed(std::string("Couldn't change the sound server's settings: ") +
                               error.what());
    }
    std::string modules;
    if (auto failure = pactl({"list", "short", "modules"}, &modules)) return failure;
    // The source first: it records from the sink's monitor.
    const Modules mic = micModules(modules);
    const Modules feed = feedModules(modules);
    // The microphone's current and earlier modules are unloaded before the feed's; the first
    // failed unload stops the rest and leaves them loaded.
    for (const Modules* found : {&mic, &feed})
        for (const auto* indices : {&found->current, &found->earlier})
            for (const auto& index : *indices)
                if (auto failure = pactl({"unload-module", index}, nullptr)) return failure;
    // Foreign modules stay loaded, and the run fails with a message that says why the microphone
    // remains; the device wait is then skipped.
    if (mic.others || feed.others)
        return Failure::failed(
            "Removed Veilvox's part. \"Veilvox_Mic\" stays: something other than Veilvox made it.");
    return std::nullopt;
}

bool DriverInstaller::waitForDevices(bool removing) {
    // Polls until the devices reach the wanted state (both present when installing, either one
    // gone when removing) or kWaitNanos pass; the state is read again afterwards, so a timeout
    // reports what is actually there.
    const std::int64_t deadline = env_.clock.nowNanos() + kWaitNanos;
    while (env_.clock.nowNanos() < deadline) {
        const bool present = feedPresent() && micPresent();
        if (present != removing) break;
        env_.sleep(kPollNanos);
    }
    return feedPresent() && micPresent();
}

void DriverInstaller::reportOutcome(bool devicesPresent, bool removing,
                                    const Completion& completion) {
    // Success means presence differs from removing: both devices present after an install, or not
    // both present after a removal.
    if (devicesPresent != removing) {
        completion(std::nullopt);
    } else if (!removing) {
        completion(Failure::failed("Installed, but the microphone didn't appear. Log out and "
                                   "back in, then open Veilvox again."));
    } else {
        completion(Failure::failed(
            "The microphone is still there. Log out and back in to finish removing it."));
    }
}

} // namespace vvx::setup
