/*
 * Decides whether the default output device counts as a loudspeaker. It matches the device's
 * transport, name, form factor and active port against words for headsets and headphones, as
 * case-insensitive substrings. Built-in outputs are judged by their port alone and wired external
 * ones by the whole device. The other transports are never speakers.
 */
#include "engine/echo/OutputRoute.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace vvx::engine::OutputRoute {

namespace {

using platform::Transport;

std::string lowered(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& words) {
    const std::string haystack = lowered(text);
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return haystack.find(word) != std::string::npos;
    });
}

// The active port is a jack for something worn on the head. Servers without port types still
// name such ports after them ("analog-output-headphones").
bool portIsWorn(const platform::AudioDeviceInfo& sink) {
    constexpr std::array<std::string_view, 2> worn{"headphone", "headset"};
    return containsAny(sink.activePortType, worn) || containsAny(sink.activePort, worn);
}

bool deviceIsWorn(const platform::AudioDeviceInfo& sink) {
    constexpr std::array<std::string_view, 4> words{"headset", "headphone", "earphone", "earbud"};
    constexpr std::array<std::string_view, 2> forms{"headset", "headphone"};
    return containsAny(sink.name, words) || containsAny(sink.formFactor, forms) || portIsWorn(sink);
}

} // namespace

bool isSpeaker(const platform::AudioDeviceInfo& sink) {
    switch (sink.transport) {
    case Transport::builtIn:
        // A built-in output counts as a speaker unless its active port is worn, for example a port
        // named analog-output-headphones.
        return !portIsWorn(sink);
    case Transport::usb:
    case Transport::pci:
    case Transport::hdmi:
    case Transport::displayPort:
        return !deviceIsWorn(sink);
    case Transport::unknown:
    case Transport::bluetooth:
    case Transport::virtualDevice:
    case Transport::network:
        // These are never treated as speakers, whatever their names say.
        return false;
    }
    // Reached only for a transport value outside the listed ones.
    return false;
}

bool isSpeaker(platform::AudioSystem& system) {
    const auto id = system.defaultDevice(platform::Direction::output);
    if (!id) return false;
    const auto sink = system.device(*id);
    // No default output, or no information about it, counts as not a speaker.
    return sink && isSpeaker(*sink);
}

} // namespace vvx::engine::OutputRoute
