/*
 * Turns a non-zero audio status into an EngineError that names the failed step, the platform's
 * text for the status and the code, and adds advice when the step is in its table. unitStep gives
 * the same step strings for a stream's stage and direction, so a failure from openStream finds its
 * advice by plain string equality. Any other step text gets a hint only if it matches a table key
 * exactly.
 */
#include "engine/io/CheckStatus.h"

#include "engine/EngineError.h"

#include <array>
#include <string>
#include <utility>

namespace vvx::engine {
namespace {

using platform::Direction;
using platform::StreamStage;

// Used both in the table and by unitStep, so a connect failure in either direction finds the same
// advice.
constexpr std::string_view connectStep = "connect to the audio server";

// What the user can do when a unit's step fails; the popover shows it after the server's words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> advice{{
    {connectStep, "Check that the sound server (PipeWire or PulseAudio) is running."},
    {"set input device", "Check that the microphone is plugged in, or choose another one."},
    {"start input", "Check that the microphone is plugged in, or choose another one."},
    {"input format", "Choose another microphone."},
    {"set output device", "Check that the output device is still connected."},
    {"start output", "Check that the output device is still connected."},
    {"output format", "Check that the output device is still connected."},
}};

} // namespace

void checkStatus(platform::AudioStatus status, std::string_view step) {
    if (status == 0) return;
    std::string message = std::string(step) + " failed: " + platform::audioStatusText(status) +
                          " (" + std::to_string(status) + ")";
    // The keys are distinct, so at most one hint is added; "start output" with status -2 gives
    // "start output failed: <text> (-2). Check that the output device is still connected."
    for (const auto& [known, hint] : advice)
        if (known == step) message.append(". ").append(hint);
    throw EngineError(message);
}

std::string_view unitStep(StreamStage stage, Direction direction) {
    const bool input = direction == Direction::input;
    switch (stage) {
    case StreamStage::connect:
        return connectStep;
    case StreamStage::device:
        return input ? "set input device" : "set output device";
    case StreamStage::format:
        return input ? "input format" : "output format";
    case StreamStage::start:
        // The start stage falls through to the final return, which also takes any stage value the
        // switch does not name.
        break;
    }
    return input ? "start input" : "start output";
}

} // namespace vvx::engine
