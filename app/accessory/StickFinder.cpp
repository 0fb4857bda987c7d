/*
 * Looks up the stick's serial device through udev in two passes: first the USB devices whose
 * vendor, product and product-name attributes match, then the tty devices beneath each of them.
 * The first tty that yields a path wins, and its by-id link is preferred over its device node.
 * Every udev object is held in a unique_ptr whose deleter picks the matching unref call by
 * overload, so each early return releases what was created so far.
 */
#include "app/accessory/StickFinder.h"

#include <libudev.h>

#include <memory>
#include <string_view>

namespace vvx::accessory {

namespace {

constexpr const char* kVendor = "0403";
constexpr const char* kProduct = "6001";
constexpr const char* kProductName = "M5stack";
constexpr std::string_view kById = "/dev/serial/by-id/";

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// The by-id link of a tty when udev made one, else its device node.
std::optional<std::string> stablePath(udev_device* tty) {
    for (udev_list_entry* e = udev_device_get_devlinks_list_entry(tty); e != nullptr;
         e = udev_list_entry_get_next(e)) {
        std::string_view link = udev_list_entry_get_name(e);
        // Only the first link under /dev/serial/by-id/ counts; links elsewhere are skipped.
        if (link.starts_with(kById)) return std::string(link);
    }
    const char* node = udev_device_get_devnode(tty);
    // A tty with no device node gives none, and find then moves on to the next tty.
    if (node == nullptr) return std::nullopt;
    return std::string(node);
}

} // namespace

// The few USB devices that are the adapter first, then the ttys under them: walking every
// tty of the system and its parents, as often as the stick is looked for, costs far more.
std::optional<std::string> UdevStickFinder::find() {
    std::unique_ptr<udev, UdevDeleter> u(udev_new());
    if (!u) return std::nullopt;
    std::unique_ptr<udev_enumerate, UdevDeleter> adapters(udev_enumerate_new(u.get()));
    // Any failure while building or scanning the adapter query ends the search with none, the same
    // answer as no stick attached.
    if (!adapters || udev_enumerate_add_match_subsystem(adapters.get(), "usb") < 0 ||
        udev_enumerate_add_match_sysattr(adapters.get(), "idVendor", kVendor) < 0 ||
        udev_enumerate_add_match_sysattr(adapters.get(), "idProduct", kProduct) < 0 ||
        udev_enumerate_add_match_sysattr(adapters.get(), "product", kProductName) < 0 ||
        udev_enumerate_scan_devices(adapters.get()) < 0)
        return std::nullopt;
    for (udev_list_entry* a = udev_enumerate_get_list_entry(adapters.get()); a != nullptr;
         a = udev_list_entry_get_next(a)) {
        std::unique_ptr<udev_device, UdevDeleter> usb(
            udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(a)));
        // An adapter that can't be opened, or whose tty query fails, is skipped rather than ending
        // the search.
        if (!usb) continue;
        std::unique_ptr<udev_enumerate, UdevDeleter> ttys(udev_enumerate_new(u.get()));
        if (!ttys || udev_enumerate_add_match_parent(ttys.get(), usb.get()) < 0 ||
            udev_enumerate_add_match_subsystem(ttys.get(), "tty") < 0 ||
            udev_enumerate_scan_devices(ttys.get()) < 0)
            continue;
        for (udev_list_entry* t = udev_enumerate_get_list_entry(ttys.get()); t != nullptr;
             t = udev_list_entry_get_next(t)) {
            std::unique_ptr<udev_device, UdevDeleter> tty(
                udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(t)));
            if (!tty) continue;
            if (auto path = stablePath(tty.get())) return path;
        }
    }
    return std::nullopt;
}

} // namespace vvx::accessory
