#include "app/setup/DriverInstaller.h"

#include "engine/io/AudioDevice.h"
#include "platform/Log.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace vvx::setup {
namespace {

constexpr std::array<std::pair<DriverInstaller::State, std::string_view>, 6> kRaw{{
    {DriverInstaller::State::missing, "missing"},
    {DriverInstaller::State::installing, "installing"},
    {DriverInstaller::State::installed, "installed"},
    {DriverInstaller::State::update, "update"},
    {DriverInstaller::State::failed, "failed"},
    {DriverInstaller::State::cancelled, "cancelled"},
}};

constexpr auto kPactlTimeout = std::chrono::seconds(10);

std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    const auto begin = text.find_first_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string{} : text.substr(begin);
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The loaded modules that make one of our devices: ours are those loaded with exactly the
// arguments Veilvox gives (from its fragment or by hand); any other comes from the sound
// server's own configuration and is not ours to unload.
struct Modules {
    std::vector<std::string> ours;
    bool others = false;
};

void collectModules(const std::string& list, std::string_view module,
                    std::string_view deviceArgument, std::string_view ourArguments,
                    Modules& found) {
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name, args;
        if (!std::getline(fields, index, '\t') || !std::getline(fields, name, '\t')) continue;
        std::getline(fields, args);
        if (name != module) continue;
        const auto given = words(args);
        if (std::find(given.begin(), given.end(), deviceArgument) == given.end()) continue;
        if (given == words(ourArguments))
            found.ours.push_back(index);
        else
            found.others = true;
    }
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
    if (!feedPresent() || !micPresent()) return State::missing;
    std::optional<std::filesystem::path> fragment;
    for (const auto server : {SoundServer::pipeWire, SoundServer::pulseAudio}) {
        const auto path = fragmentPath(server, env_.folders);
        std::error_code error;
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

void DriverInstaller::install(Completion completion) {
    env_.worker.post([this, completion = std::move(completion)] { run(false, completion); });
}

void DriverInstaller::remove(Completion completion) {
    env_.worker.post([this, completion = std::move(completion)] { run(true, completion); });
}

void DriverInstaller::run(bool removing, const Completion& completion) {
    // A step that could not run fails the whole operation, even when the devices exist anyway.
    if (auto failure = removing ? removeConfiguration() : installConfiguration()) {
        platform::logLine("Veilvox: virtual microphone " +
                          std::string(removing ? "removal" : "installation") +
                          " failed: " + failure->message);
        env_.main.post([completion, failure = *failure] { completion(failure); });
        return;
    }
    const bool present = waitForDevices(removing);
    env_.main.post(
        [this, present, removing, completion] { reportOutcome(present, removing, completion); });
}

std::optional<DriverInstaller::Failure>
DriverInstaller::pactl(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = env_.commands.run(argv, kPactlTimeout);
    if (result.succeeded()) {
        if (output) *output = std::move(result.output);
        return std::nullopt;
    }
    std::string message = trimmed(result.error);
    return Failure::failed(message.empty() ? "Unknown error" : message);
}

std::optional<DriverInstaller::Failure> DriverInstaller::installConfiguration() {
    auto probe = env_.commands.run({"pactl", "info"}, kPactlTimeout);
    // pactl ran but got no answer: the server is down or restarting, which pactl says in words
    // of its own ("Connection failure: ...") that tell a user nothing.
    if (probe.ran && probe.exitCode != 0) return Failure::failed(std::string(kServerUnreachable));
    if (!probe.succeeded()) {
        const std::string message = trimmed(probe.error);
        return Failure::failed(message.empty() ? "Unknown error" : message);
    }
    const std::string& info = probe.output;
    const SoundServer server = info.find("PipeWire") != std::string::npos ? SoundServer::pipeWire
                                                                          : SoundServer::pulseAudio;
    try {
        writeFragment(server, env_.folders, kConfigVersion);
    } catch (const std::filesystem::filesystem_error& error) {
        return Failure::failed(std::string("Couldn't save the sound server's settings: ") +
                               error.what());
    }
    if (!feedPresent()) {
        std::vector<std::string> load{"load-module", std::string(kFeedModule)};
        for (auto& word : words(kFeedModuleArgs))
            load.push_back(word);
        if (auto failure = pactl(load, nullptr)) return failure;
    }
    if (!micPresent()) {
        std::vector<std::string> load{"load-module", std::string(kMicModule)};
        for (auto& word : words(kMicModuleArgs))
            load.push_back(word);
        if (auto failure = pactl(load, nullptr)) return failure;
    }
    return std::nullopt;
}

std::optional<DriverInstaller::Failure> DriverInstaller::removeConfiguration() {
    try {
        for (const auto server : {SoundServer::pipeWire, SoundServer::pulseAudio})
            removeFragment(server, env_.folders);
    } catch (const std::filesystem::filesystem_error& error) {
        return Failure::failed(std::string("Couldn't change the sound server's settings: ") +
                               error.what());
    }
    std::string modules;
    if (auto failure = pactl({"list", "short", "modules"}, &modules)) return failure;
    // The source first: it records from the sink's monitor.
    Modules found;
    collectModules(modules, kMicModule, "source_name=Veilvox_Mic", kMicModuleArgs, found);
    collectModules(modules, kFeedModule, "sink_name=Veilvox_Feed", kFeedModuleArgs, found);
    for (const auto& index : found.ours)
        if (auto failure = pactl({"unload-module", index}, nullptr)) return failure;
    if (found.others)
        return Failure::failed(
            "Removed Veilvox's part. \"Veilvox_Mic\" stays: something other than Veilvox made it.");
    return std::nullopt;
}

bool DriverInstaller::waitForDevices(bool removing) {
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
