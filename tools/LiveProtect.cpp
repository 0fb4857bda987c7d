// Protects a microphone live into the virtual feed "Veilvox_Feed" (which meeting apps hear as
// "Veilvox_Mic") until interrupted, printing the session's status line once a second.
//
//   vvx_live_protect [--mic NAME|ID] [--level LEVEL] [--bounds LIST] [--echo]
//
// --mic picks an input by id or (part of) its name, the default input otherwise; --level is
// "balanced" (the default), "strong", "very-strong" or a reshaping strength from 0 to 1;
// --bounds is the bound list (default: the one every session uses); --echo removes loudspeaker
// echo of what the computer plays.

#include "engine/io/AudioDevice.h"
#include "engine/profile/AudioProfile.h"
#include "engine/session/LiveProtection.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "platform/Clock.h"
#include "platform/pulse/PulseAudioSystem.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace {

using vvx::engine::AudioDevice;

// Holds the command-line settings. Level and bounds start at the balanced strength and the default
// bound list, so a flag left out keeps those values, and an empty mic means the default input.
struct Options {
    std::optional<std::string> mic;
    float level = vvx::engine::stageStrength(vvx::engine::ProtectionLevel::balanced);
    std::string bounds{vvx::engine::kDefaultBounds};
    bool echo = false;
};

// Reads the arguments left to right, so a repeated flag keeps its last value. Returns nullopt for
// an unknown argument, or for --mic, --bounds or --level given as the final argument with no value
// after it.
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
            const std::string value = argv[++i];
            // A level name is tried first, and only a value that is not a name is read as a
            // number.
            if (const auto level = vvx::engine::protectionLevelNamed(value)) {
                options.level = vvx::engine::stageStrength(*level);
                continue;
            }
            char* end = nullptr;
            // strtof has to consume the whole string. For example, "0.5x" leaves end at 'x' and is
            // refused, as are an empty string, NaN or infinity, and anything outside 0..1 such as
            // "1.5".
            options.level = std::strtof(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !std::isfinite(options.level) ||
                options.level < 0 || options.level > 1)
                return std::nullopt;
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

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr
            << "usage: vvx_live_protect [--mic NAME|ID] [--level balanced|strong|very-strong|0..1] "
               "[--bounds LIST] [--echo]\n";
        return 2;
    }
    // Signals are taken synchronously below, never by a handler in the middle of audio work.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking happens before any audio object is built, so every thread started afterwards
    // inherits this mask and the signals stay pending for sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        vvx::platform::PulseAudioSystem audio;
        // An empty device list is read as no server answering at all.
        if (audio.devices().empty()) {
            std::cerr << "vvx_live_protect: no audio server answers (PulseAudio or PipeWire's "
                         "pulse server)\n";
            return 1;
        }
        const auto feed = AudioDevice::fromUID(audio, "Veilvox_Feed");
        const auto virtualMic = AudioDevice::fromUID(audio, "Veilvox_Mic");
        // Either virtual device missing leads to the install hint rather than a partial session.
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
        // Veilvox_Mic carries what is written to the feed, so using it as the input would capture
        // the session's own output.
        if (mic->id == virtualMic->id) {
            std::cerr << "vvx_live_protect: the microphone is Veilvox_Mic itself; pick a real one "
                         "with --mic\n";
            return 1;
        }

        // The profile is started before the session exists; the input callback set below hands
        // every captured block to it.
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
        // Elapsed time is measured on the monotonic clock from just before start. For example,
        // 2.5e9 ns gives 2.5 seconds.
        const auto started = vvx::platform::monotonicNanos();
        const auto elapsed = [&] {
            return static_cast<double>(vvx::platform::monotonicNanos() - started) / 1e9;
        };
        protection.start();
        const timespec second{1, 0};
        // sigtimedwait returns a signal number when SIGINT or SIGTERM is pending, and -1 after
        // waiting one second. So each pass without a signal prints one status line, and a stop
        // signal ends the loop.
        while (sigtimedwait(&stopSignals, nullptr, &second) < 0) {
            // A non-zero failure on either stream also ends the loop, and the session is then
            // stopped as usual.
            if (protection.output().failure() != 0 || protection.input()->failure() != 0) {
                std::cerr << "vvx_live_protect: the audio server ended the stream\n";
                break;
            }
            std::cout << protection.statusLine(false, elapsed()) << std::endl;
        }
        // Stopping comes before the final status line, so that line, marked true, reflects the
        // finished session.
        protection.stop();
        std::cout << protection.statusLine(true, elapsed()) << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "vvx_live_protect: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
