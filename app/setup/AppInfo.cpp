/*
 * Gathers the compiled-in version and build, the leading number part of the kernel release from
 * uname, and the processor's brand text into one record.
 */
#include "app/setup/AppInfo.h"

#include "platform/CpuBrand.h"

#include <cctype>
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
    // A release such as "6.1.-rc" stops at the dash and leaves "6.1.", whose trailing dot is
    // dropped. A failed uname, or a release with no leading digit, gives an empty version.
    while (!version.empty() && version.back() == '.')
        version.pop_back();
    return version;
}

} // namespace

AppInfo AppInfo::current() {
    return {VVX_VERSION, VVX_BUILD, kernelVersion(), platform::cpuBrandString()};
}

} // namespace vvx::setup
