/*
 * Builds the engine's device records from what the platform audio system reports, and finds
 * devices by id, UID, default role or a user's query. fromInfo is the one conversion: fromId,
 * fromUID, all, defaultDevice and find all go through it, so a record they return from a report
 * has a trimmed name and no negative channel counts. find keeps only devices with channels in the
 * asked direction, then tries a decimal id, then an exact and then a partial case-blind name
 * match, in list order. The volume calls pass the stored id straight to the audio system.
 */
#include "engine/io/AudioDevice.h"

#include "platform/VirtualProduct.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vvx::engine {
namespace {

using platform::AudioDeviceInfo;
using platform::Direction;

// Only spaces and tabs count as blanks: a newline or other whitespace stays in the name.
std::string trimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// Each byte goes through unsigned char because tolower of a negative char is undefined; the result
// is per byte and follows the current C locale.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

Direction direction(bool input) {
    return input ? Direction::input : Direction::output;
}

// A leading '+' is skipped, so "+73" and "73" both give 73. The digit check turns away "", "+",
// "-5" and " 7", and from_chars must use the whole text and fit 32 bits, so "73a" or "99999999999"
// give no id.
std::optional<std::uint32_t> parseId(std::string_view query) {
    if (!query.empty() && query.front() == '+') query.remove_prefix(1);
    if (query.empty() || !std::isdigit(static_cast<unsigned char>(query.front()))) return {};
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(query.data(), query.data() + query.size(), id);
    if (ec != std::errc{} || end != query.data() + query.size()) return {};
    return id;
}

} // namespace

// Negative counts become 0, so the direction checks in find and description treat them as no
// channels.
AudioDevice AudioDevice::fromInfo(const AudioDeviceInfo& info) {
    return {info.id,
            trimBlanks(info.name),
            std::max<std::int64_t>(info.inputChannels, 0),
            std::max<std::int64_t>(info.outputChannels, 0),
            info.sampleRate,
            info.transport};
}

AudioDevice AudioDevice::fromId(platform::AudioSystem& system, std::uint32_t id) {
    if (auto info = system.device(id)) return fromInfo(*info);
    // The asked id is kept; transport stays unknown.
    return AudioDevice{id, {}, 0, 0, 0};
}

std::optional<AudioDevice> AudioDevice::fromUID(platform::AudioSystem& system,
                                                std::string_view uid) {
    auto id = system.deviceIdForUID(uid);
    // An id of 0 counts as no device, the same as no answer.
    if (!id || *id == 0) return {};
    return fromId(system, *id);
}

std::vector<AudioDevice> AudioDevice::all(platform::AudioSystem& system) {
    std::vector<AudioDevice> out;
    for (const auto& info : system.devices())
        out.push_back(fromInfo(info));
    return out;
}

std::optional<AudioDevice> AudioDevice::defaultDevice(platform::AudioSystem& system, bool input) {
    auto id = system.defaultDevice(direction(input));
    if (!id) return {};
    // Each call lists every device just to find the one default.
    for (auto& device : all(system))
        if (device.id == *id) return device;
    return {};
}

std::optional<AudioDevice> AudioDevice::find(platform::AudioSystem& system, std::string_view query,
                                             bool input) {
    // Filtering comes first, so an id or name that belongs to an output-only device finds nothing
    // when input is asked.
    std::vector<AudioDevice> candidates;
    for (auto& device : all(system))
        if ((input ? device.inputChannels : device.outputChannels) >= 1)
            candidates.push_back(std::move(device));
    // A query that parses as an id never falls back to names, so a device whose name is all digits
    // is reached only by its id.
    if (auto id = parseId(query)) {
        for (auto& device : candidates)
            if (device.id == *id) return device;
        return {};
    }
    const std::string wanted = lower(query);
    for (auto& device : candidates)
        if (lower(device.name) == wanted) return device;
    // Exact matches are tried across all candidates first: "mic" picks "Mic" even when "USB Mic"
    // is listed earlier. An empty query matches the first candidate here, unless one has an empty
    // name.
    for (auto& device : candidates)
        if (lower(device.name).find(wanted) != std::string::npos) return device;
    return {};
}

bool AudioDevice::isVirtual() const {
    return platform::namesVirtualProduct(name);
}

bool AudioDevice::setVolume(platform::AudioSystem& system, float value, bool input) const {
    return system.setVolume(id, direction(input), value);
}

std::optional<float> AudioDevice::volume(platform::AudioSystem& system, bool input) const {
    return system.volume(id, direction(input));
}

std::string AudioDevice::description() const {
    std::string text = "[";
    text.append(std::to_string(id)).append("] ").append(name).append(" (");
    if (inputChannels >= 1) text.append("in:").append(std::to_string(inputChannels)).append(", ");
    if (outputChannels >= 1)
        text.append("out:").append(std::to_string(outputChannels)).append(", ");
    // The rate is truncated to whole hertz; a device with 2 in and 2 out at 48000 gives "(in:2,
    // out:2, 48000 Hz)".
    text.append(std::to_string(static_cast<std::int64_t>(sampleRate))).append(" Hz)");
    if (isVirtual()) text.append(" [virtual]");
    return text;
}

} // namespace vvx::engine
