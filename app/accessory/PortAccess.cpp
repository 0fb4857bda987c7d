#include "app/accessory/PortAccess.h"

#include "platform/Log.h"

#include <cerrno>

namespace vvx::accessory {

std::string portAccessAdvice(const std::string& path, int error) {
    if (error == EACCES)
        return "Veilvox: no permission to open the stick at " + path +
               ". Add your user to the serial group (sudo usermod -aG dialout $USER), then log "
               "out and back in.";
    if (error == EBUSY)
        return "Veilvox: the stick at " + path +
               " is in use by another program. Close that program, then reconnect the stick.";
    return {};
}

void PortAccessNotice::report(const std::string& path, int error) {
    if (path == lastPath_ && error == lastError_) return;
    lastPath_ = path;
    lastError_ = error;
    if (auto line = portAccessAdvice(path, error); !line.empty()) platform::logLine(line);
}

void PortAccessNotice::clear() {
    lastPath_.clear();
    lastError_ = 0;
}

} // namespace vvx::accessory
