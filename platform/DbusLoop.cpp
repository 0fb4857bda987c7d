#include "platform/DbusLoop.h"

#include "platform/Log.h"
#include "platform/NamedThread.h"

namespace vvx::platform {

namespace {
constexpr std::size_t kStackBytes = 256 * 1024;
constexpr std::int64_t kJoinNanos = 5'000'000'000;
} // namespace

DbusLoop::DbusLoop() = default;

DbusLoop::~DbusLoop() {
    if (thread_) {
        connection->leaveEventLoop();
        thread_->waitFor(kJoinNanos);
        // A loop that did not end in time still holds the connection: leave both to it rather
        // than free them under its feet.
        if (!thread_->finished()) {
            (void)connection.release();
            for (auto& proxy : proxies)
                (void)proxy.release();
        }
    }
    proxies.clear();
}

void DbusLoop::start(const std::string& following) {
    thread_ = std::make_unique<NamedThread>(
        "veilvox.dbus", kStackBytes, [connection = connection.get(), following] {
            try {
                connection->enterEventLoop();
            } catch (const sdbus::Error& error) {
                logLine("Veilvox: the bus connection for " + following +
                        " ended; it is no longer followed: " + error.getMessage());
            }
        });
}

} // namespace vvx::platform
