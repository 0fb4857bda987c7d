/*
 * Tests the parsers behind the power state and the CPU brand, using literal text and fake sysfs
 * trees built in temporary folders. They cover the model name from cpuinfo, on-battery and
 * own-battery detection from power_supply folders, and low power from platform_profile. Missing
 * paths and empty input are expected to give false or an empty string.
 */
#include "platform/power/PowerState.h"
#include "platform/CpuBrand.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace vvx::platform;
namespace fs = std::filesystem;

// Writes the text with a trailing newline, as kernel files end, and creates the parent folders so
// a supply folder appears with its first file.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

TEST(CpuBrand, FirstModelNameOfCpuInfo) {
    // The first model name wins, with its trailing space trimmed; later processors are ignored.
    EXPECT_EQ(cpuBrandFromCpuInfo("processor\t: 0\nvendor_id\t: AuthenticAMD\n"
                                  "model name\t: AMD Ryzen 7 PRO 7840U w/ Radeon 780M Graphics \n"
                                  "processor\t: 1\nmodel name\t: other\n"),
              "AMD Ryzen 7 PRO 7840U w/ Radeon 780M Graphics");
    // No model name line, empty input and a model name with nothing after the colon each give an
    // empty brand.
    EXPECT_EQ(cpuBrandFromCpuInfo("processor : 0\nBogoMIPS : 48.00\n"), "");
    EXPECT_EQ(cpuBrandFromCpuInfo(""), "");
    EXPECT_EQ(cpuBrandFromCpuInfo("model name:"), "");
}

TEST(PowerState, OnBatteryFromTheKernelsPowerSupplies) {
    struct Supply {
        const char* name;
        const char* type;
        const char* file;
        const char* value;
    };
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        bool onBattery;
    };
    // Any online non-battery supply, mains or USB, means not on battery even while the battery
    // says Discharging. A Full battery alone is not on battery.
    const Case cases[] = {
        {"desktop without supplies", {}, false},
        {"laptop unplugged",
         {{"AC", "Mains", "online", "0"}, {"BAT0", "Battery", "status", "Discharging"}},
         true},
        {"laptop plugged in",
         {{"AC", "Mains", "online", "1"}, {"BAT0", "Battery", "status", "Charging"}},
         false},
        {"charged over USB-C while the battery reports discharging",
         {{"ucsi", "USB", "online", "1"}, {"BAT0", "Battery", "status", "Discharging"}},
         false},
        {"battery full, no mains supply listed", {{"BAT0", "Battery", "status", "Full"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vvx::testing::TempDir dir;
        for (const auto& s : c.supplies) {
            write(dir / s.name / "type", s.type);
            write(dir / s.name / s.file, s.value);
        }
        EXPECT_EQ(onBatteryFromSysfs(dir.path()), c.onBattery);
    }
    EXPECT_FALSE(onBatteryFromSysfs("/nonexistent"));
}

// A battery is the machine's own when it has no scope file or its scope is System; a battery with
// the Device scope is not.
TEST(PowerState, ALaptopHasABatteryOfItsOwn) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> supplies; // type, scope
        bool laptop;
    } cases[] = {
        {{{"Mains", ""}, {"Battery", ""}}, true},
        {{{"Battery", "System"}}, true},
        {{{"Mains", ""}}, false},
        {{{"Mains", ""}, {"Battery", "Device"}}, false}, // a wireless mouse
        {{}, false},
    };
    for (const auto& c : cases) {
        vvx::testing::TempDir dir;
        int n = 0;
        for (const auto& [type, scope] : c.supplies) {
            const auto folder = dir / ("supply" + std::to_string(n++));
            write(folder / "type", type);
            if (!scope.empty()) write(folder / "scope", scope);
        }
        EXPECT_EQ(hasInternalBattery(dir.path()), c.laptop) << c.supplies.size();
    }
    EXPECT_FALSE(hasInternalBattery("/nonexistent"));
}

TEST(PowerState, LowPowerFromThePlatformProfile) {
    vvx::testing::TempDir dir;
    write(dir / "platform_profile", "low-power");
    EXPECT_TRUE(lowPowerFromSysfs(dir / "platform_profile"));
    write(dir / "platform_profile", "balanced");
    EXPECT_FALSE(lowPowerFromSysfs(dir / "platform_profile"));
    EXPECT_FALSE(lowPowerFromSysfs(dir / "missing"));
}

} // namespace
