#pragma once
// What the services say about the application and the machine it runs on.

#include <string>

namespace vvx::setup {

struct AppInfo {
    std::string version;   // the release, "0.1.0"
    std::string build;     // the build number the update feed orders by
    std::string osVersion; // the kernel's major.minor.patch, "6.1.0"
    std::string cpuBrand;  // the processor's brand text

    // This build and this machine.
    static AppInfo current();
};

} // namespace vvx::setup
