// Protects a microphone live into the virtual feed "Veilvox_Feed" (which meeting apps hear as
// "Veilvox_Mic") until interrupted, printing the session's status line once a second.
//
//   vvx_live_protect [--mic NAME|ID] [--level LEVEL] [--bounds LIST] [--echo]
//
// --mic picks an input by id or (part of) its name, the default input otherwise; --level is
// "balanced" (the default), "strong", "very-strong" or a reshaping strength from 0 to 1;
// --bounds is the bound list (default: the one every session uses); --echo removes loudspeaker
// echo of what the computer plays.
//
// Exits 0 when stopped by Ctrl-C (or SIGTERM) once protecting, 130 when stopped while still
// connecting or warming up, 2 for bad arguments and 1 when the session can't start or ends by
// itself (the audio server went away, a device was removed), saying why.

#include "engine/io/AudioDevice.h"
#include "engine/profile/AudioProfile.h"
#include "engine/session/LiveProtection.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "platform/Clock.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tools/lib/LevelOption.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using vvx::engine::AudioDevice;

struct Options {
    std::optional<std::string> mic;
    float level = vvx::engine::stageStrength(vvx::engine::ProtectionLevel::balanced);
    std::string bounds{vvx::engine::kDefaultBounds};
    bool echo = false;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--echo") {
            options.echo = true;
        } else if (arg == "--mic" && hasValue) {
            options.mic = argv[++i];
        } else if (arg == "--bounds" && hasValue) {
            options.bounds = argv[++i];
        } else if (arg == "--level" && hasValue) {
            const auto level = vvx::tools::parseLevel(argv[++i]);
            if (!level) return std::nullopt;
            options.level = *level;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

void explainMissingDevices() {
    std::cerr << "vvx_live_protect: the virtual devices \"Veilvox_Feed\" and \"Veilvox_Mic\" are "
                 "missing. Install them for this user with:\n"
                 "  vvx_virtual_mic install\n";
}

// Takes SIGINT and SIGTERM on a thread of its own, so that no handler runs in the middle of
// audio work and a stop is heard whatever the main thread is waiting on. Until armed, a stop
// ends the process at once: nothing is running that needs stopping.
class StopSignals {
  public:
    // Call before any other thread starts, so that every thread inherits the blocked signals.
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        watcher_ = std::thread([this] { watch(); });
        watcher_.detach(); // sigwait has no time-out; the process ends with it waiting
    }

    void arm() { armed_.store(true); }
    // True once a stop came; otherwise waits up to the given time for one.
    bool waitFor(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, time, [this] { return stopped_; });
    }

  private:
    void watch() {
        int signal = 0;
        while (sigwait(&signals_, &signal) == 0) {
            if (!armed_.load()) {
                std::cerr << "vvx_live_protect: stopped before protection began\n";
                std::_Exit(130);
            }
            {
                std::lock_guard lock(mutex_);
                stopped_ = true;
            }
            changed_.notify_all();
        }
    }

    sigset_t signals_{};
    std::atomic<bool> armed_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::thread watcher_;
};

// Why a running session ended by itself, in the user's terms: a device that is gone by name,
// else the server's own words for what happened to the stream.
std::string endReason(vvx::platform::PulseAudioSystem& audio, const AudioDevice& mic,
                      const AudioDevice& feed, bool micFailed, vvx::platform::AudioStatus status) {
    const std::string words =
        vvx::platform::audioStatusText(status) + " (" + std::to_string(status) + ")";
    if (audio.devices().empty()) return "the audio server went away: " + words;
    const AudioDevice& device = micFailed ? mic : feed;
    if (!audio.device(device.id))
        return std::string(micFailed ? "the microphone \"" : "the output \"") + device.name +
               "\" was removed";
    return std::string(micFailed ? "the microphone" : "the output") + " stream failed: " + words;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr
            << "usage: vvx_live_protect [--mic NAME|ID] [--level balanced|strong|very-strong|0..1] "
               "[--bounds LIST] [--echo]\n";
        return 2;
    }
    StopSignals stop;

    try {
        vvx::platform::PulseAudioSystem audio;
        if (audio.devices().empty()) {
            std::cerr << "vvx_live_protect: no audio server answers (PulseAudio or PipeWire's "
                         "pulse server)\n";
            return 1;
        }
        const auto feed = AudioDevice::fromUID(audio, "Veilvox_Feed");
        const auto virtualMic = AudioDevice::fromUID(audio, "Veilvox_Mic");
        if (!feed || !virtualMic) {
            explainMissingDevices();
            return 1;
        }
        const auto mic = options->mic ? AudioDevice::find(audio, *options->mic, true)
                                      : AudioDevice::defaultDevice(audio, true);
        if (!mic) {
            std::cerr << "vvx_live_protect: no such microphone\n";
            return 1;
        }
        if (mic->id == virtualMic->id) {
            std::cerr << "vvx_live_protect: the microphone is Veilvox_Mic itself; pick a real one "
                         "with --mic\n";
            return 1;
        }

        vvx::engine::AudioProfile::start();
        vvx::engine::LiveProtection::Options session;
        session.protector =
            std::make_shared<vvx::engine::FrameStage>(options->bounds, options->level);
        session.inputDevice = mic;
        session.outputDevice = *feed;
        session.echoCancellation = options->echo;
        vvx::engine::LiveProtection protection(audio, session);
        protection.setOnInput(
            [](std::span<const float> block) { vvx::engine::AudioProfile::submit(block); });
        std::cout << "Protecting " << mic->description() << " into " << feed->description()
                  << "; Ctrl-C stops.\n";
        const auto started = vvx::platform::monotonicNanos();
        const auto elapsed = [&] {
            return static_cast<double>(vvx::platform::monotonicNanos() - started) / 1e9;
        };
        protection.start();
        stop.arm();
        std::optional<std::string> ended;
        while (!stop.waitFor(std::chrono::seconds(1))) {
            const auto micFailure = protection.input()->failure();
            const auto outputFailure = protection.output().failure();
            if (micFailure != 0 || outputFailure != 0) {
                ended = endReason(audio, *mic, *feed, micFailure != 0,
                                  micFailure != 0 ? micFailure : outputFailure);
                break;
            }
            std::cout << protection.statusLine(false, elapsed()) << std::endl;
        }
        protection.stop();
        std::cout << protection.statusLine(true, elapsed()) << std::endl;
        if (ended) {
            std::cerr << "vvx_live_protect: protection ended: " << *ended << "\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "vvx_live_protect: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
