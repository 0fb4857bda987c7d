/*
 * Lowercases the whole name and reports a match when any of eight fixed lowercase markers occurs
 * anywhere in it, so "Virtual Mic 2" matches.
 */
#include "platform/VirtualProduct.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace vvx::platform {

bool namesVirtualProduct(std::string_view name) {
    static constexpr std::array<std::string_view, 8> products{
        "protected audio", "blackhole", "loopback",   "soundflower",
        "virtual",         "vb-cable",  "murmurgate", "veilvox"};
    std::string lowered(name);
    // The cast to unsigned char keeps bytes above 127 valid input for tolower.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(products.begin(), products.end(), [&](std::string_view product) {
        return lowered.find(product) != std::string::npos;
    });
}

} // namespace vvx::platform
