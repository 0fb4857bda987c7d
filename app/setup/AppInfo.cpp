#include "app/setup/AppInfo.h"

#include <cctype>
#include <fstream>
#include <sys/utsname.h>

namespace vvx::setup {
namespace {

// "6.1.0-18-amd64" → "6.1.0": the numbers and dots the release starts with.
std::string kernelVersion() {
    utsname name{};
    if (::uname(&name) != 0) return "";
    std::string release = name.release, version;
    for (char c : release) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') break;
        version += c;
    }
    while (!version.empty() && version.back() == '.') version.pop_back();
    return version;
}

std::string cpuBrand() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
}

} // namespace

AppInfo AppInfo::current() { return {VVX_VERSION, VVX_BUILD, kernelVersion(), cpuBrand()}; }

} // namespace vvx::setup
