/*
 * Keeps one loaded copy of the parameter file per process behind a mutex. The file is loaded on
 * the first request, and the preload wraps that request so failures are logged instead of thrown.
 */
#include "engine/stage/StageParameters.h"

#include "platform/Log.h"

#include <exception>
#include <mutex>
#include <optional>

namespace vvx::engine {

namespace {

std::mutex loadLock;
std::optional<ArrayFile> loaded; // guarded by loadLock; never replaced once set

} // namespace

ArrayFile sharedStageParameters() {
    std::lock_guard lock(loadLock);
    // If the load throws, loaded stays empty and the guard releases the lock, so the next call
    // loads again.
    if (!loaded) loaded = ArrayFile::load("t");
    return *loaded;
}

void preloadStageParameters() {
    try {
        sharedStageParameters();
    } catch (const std::exception& error) {
        platform::logLine(std::string("ProtectEngine: ") + error.what());
    }
}

} // namespace vvx::engine
