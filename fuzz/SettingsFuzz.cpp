// Fuzzes the settings file reader: whatever the file holds, reading never fails on one value,
// and what it kept writes back and reads back as itself.
#include "platform/settings/SettingsJson.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vvx::platform;
    try {
        const DecodedSettings decoded =
            settingsFromJson(std::string(reinterpret_cast<const char*>(data), size));
        const DecodedSettings again = settingsFromJson(settingsToJson(decoded.values));
        if (!again.dropped.empty() || again.values != decoded.values) __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
