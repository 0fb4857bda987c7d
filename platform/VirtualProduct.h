#pragma once
// Whether a device's name names a virtual-device product: loopback cables, virtual sound cards
// and the like, ours included. Eight names, as plain case-blind substrings.

#include <string_view>

namespace vvx::platform {

bool namesVirtualProduct(std::string_view name);

} // namespace vvx::platform
