/*
 * Passes DTR and RTS masks straight to the terminal's modem-control ioctls.
 */
#include "app/accessory/ModemLines.h"

#include <sys/ioctl.h>

namespace vvx::accessory {

// This lets the masks pass through untranslated.
static_assert(ModemLines::kDTR == TIOCM_DTR && ModemLines::kRTS == TIOCM_RTS);

bool TtyModemLines::raise(int fd, int lines) {
    return ::ioctl(fd, TIOCMBIS, &lines) == 0;
}

bool TtyModemLines::set(int fd, int lines) {
    return ::ioctl(fd, TIOCMSET, &lines) == 0;
}

} // namespace vvx::accessory
