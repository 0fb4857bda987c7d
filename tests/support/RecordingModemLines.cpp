/*
 * Records each modem-line change as a text line under a mutex. refuse(true) makes raise and set
 * fail without recording anything. set calls onSet after it releases the lock.
 */
#include "tests/support/RecordingModemLines.h"

namespace vvx::testing {

std::string describeLines(int lines) {
    // Only the DTR and RTS bits count; kDTR | kRTS gives "DTR|RTS", and other bits are ignored.
    bool dtr = lines & accessory::ModemLines::kDTR;
    bool rts = lines & accessory::ModemLines::kRTS;
    if (dtr && rts) return "DTR|RTS";
    if (dtr) return "DTR";
    if (rts) return "RTS";
    return "none";
}

bool RecordingModemLines::raise(int, int lines) {
    std::lock_guard lock(mutex_);
    if (refuse_) return false;
    changes_.push_back("raise " + describeLines(lines));
    return true;
}

bool RecordingModemLines::set(int, int lines) {
    {
        std::lock_guard lock(mutex_);
        if (refuse_) return false;
        changes_.push_back("set " + describeLines(lines));
    }
    // Runs outside the lock, so the listener may call changes() or refuse() without deadlocking on
    // the non-recursive mutex. A refused set never reaches it.
    if (onSet) onSet(lines);
    return true;
}

std::vector<std::string> RecordingModemLines::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void RecordingModemLines::clear() {
    std::lock_guard lock(mutex_);
    changes_.clear();
}

void RecordingModemLines::refuse(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
}

} // namespace vvx::testing
