#pragma once
// The processor's brand string ("AMD Ryzen 7 7840U w/ Radeon 780M Graphics"), as the kernel
// reports it in /proc/cpuinfo. Empty when it can't be found.

#include <string>
#include <string_view>

namespace vvx::platform {

std::string cpuBrandString();
// The first "model name" of a /proc/cpuinfo text, blanks trimmed.
std::string cpuBrandFromCpuInfo(std::string_view cpuinfo);

} // namespace vvx::platform
