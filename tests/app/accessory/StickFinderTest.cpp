// Runs under umockdev-wrapper, which points libudev at a fake /sys and /dev made per test.
#include "app/accessory/StickFinder.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vvx::accessory {
namespace {

// A USB serial adapter with its tty, in umockdev's record format.
std::string adapter(const std::string& port, const std::string& vendor, const std::string& product,
                    const std::string& name, const std::string& tty) {
    // Both records share one USB device path. That makes the tty a child of the usb_device record
    // that carries idVendor, idProduct and the product name.
    const std::string usb = "/devices/pci0000:00/usb1/" + port;
    return "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendor +
           "\nA: idProduct=" + product + "\nA: product=" + name + "\n\nP: " + usb + "/" + port +
           ":1.0/" + tty + "/tty/" + tty + "\nN: " + tty + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" +
           tty + "\n\n";
}

class StickFinderTest : public ::testing::Test {
  protected:
    // Without umockdev's preload, libudev would read the real /sys, so the test stops rather than
    // run against real hardware.
    void SetUp() override {
        const char* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::strstr(preload, "umockdev"))
            << "run this test under umockdev-wrapper";
        // Each test gets a fresh testbed, released in TearDown, so one test's records don't reach
        // the next.
        testbed = umockdev_testbed_new();
    }
    void TearDown() override {
        if (testbed) g_object_unref(testbed);
    }
    void add(const std::string& record) {
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, record.c_str(), &error))
            << (error ? error->message : "");
    }
    UMockdevTestbed* testbed = nullptr;
};

// Only ttyUSB3 matches on vendor 0403, product 6001 and the exact name "M5stack". ttyS0 has no USB
// parent, ttyUSB0 has the wrong name, ttyUSB1 the wrong vendor and ttyUSB2 the wrong product.
TEST_F(StickFinderTest, PicksTheStickAmongOtherSerialDevices) {
    add("P: /devices/platform/serial8250/tty/ttyS0\nN: ttyS0\nE: SUBSYSTEM=tty\n"
        "E: DEVNAME=/dev/ttyS0\n\n");
    add(adapter("1-1", "0403", "6001", "FT232R USB UART", "ttyUSB0"));
    add(adapter("1-2", "1a86", "7523", "M5stack", "ttyUSB1"));
    add(adapter("1-3", "0403", "6015", "M5stack", "ttyUSB2"));
    add(adapter("1-4", "0403", "6001", "M5stack", "ttyUSB3"));
    EXPECT_EQ(UdevStickFinder().find(), "/dev/ttyUSB3");
}

// The name must match exactly: a lowercase name or a longer one leaves the finder with no path.
TEST_F(StickFinderTest, NoStickNoPath) {
    add(adapter("1-1", "0403", "6001", "m5stack", "ttyUSB0"));
    add(adapter("1-2", "0403", "6001", "M5stack Plus", "ttyUSB1"));
    EXPECT_EQ(UdevStickFinder().find(), std::nullopt);
}

} // namespace
} // namespace vvx::accessory
