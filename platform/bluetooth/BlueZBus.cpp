/*
 * Runs one D-Bus connection on a thread of its own and feeds it work from other threads. run()
 * appends to a queue guarded by a mutex and bumps an eventfd. serve() drains the queue, lets sdbus
 * handle the messages already pending, then polls the connection's descriptor and the eventfd
 * together, so either new work or bus traffic wakes it. Shared is held both by BlueZBus and by the
 * thread's closure, so the queue and descriptor stay alive as long as either holder does.
 */
#include "platform/bluetooth/BlueZBus.h"

#include "platform/bluetooth/BlueZObjects.h"

#include "platform/NamedThread.h"

#include <sdbus-c++/Error.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace vvx::platform {

namespace {
constexpr std::size_t kStackBytes = 256 * 1024;
constexpr std::int64_t kJoinNanos = 5'000'000'000;
} // namespace

// Creates the proxy for a path on first request and returns the cached one afterwards, so repeated
// work on one object reuses it; the map owns each proxy.
sdbus::IProxy& BusSide::proxy(const std::string& path) {
    auto& slot = proxies[path];
    if (!slot) slot = sdbus::createProxy(connection, bluez::kService, path);
    return *slot;
}

// The queue between the threads and the loop's wake-up descriptor.
struct BlueZBus::Shared {
    std::mutex mutex;
    std::vector<Work> queue;
    std::atomic<bool> stopping{false};
    int wakeFd = -1;

    ~Shared() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    // Adds one to the eventfd counter; several wakes before a take collapse into one readable
    // event.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    // The eventfd is cleared before the queue is taken: a run() that lands after the exchange
    // leaves the descriptor readable again, so the next poll returns instead of sleeping on queued
    // work. The read is nonblocking, so on a zero counter it just fails.
    std::vector<Work> take() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        std::lock_guard lock(mutex);
        return std::exchange(queue, {});
    }
};

BlueZBus::BlueZBus(std::string address, std::function<void(const std::string&)> onFailure)
    : shared_(std::make_shared<Shared>()) {
    shared_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared_->wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::make_unique<NamedThread>(
        "veilvox.bluez", kStackBytes,
        [shared = shared_, address = std::move(address), onFailure = std::move(onFailure)] {
            serve(shared, address, onFailure);
        });
}

// stopping is set before the wake, so the loop sees it as soon as poll returns.
BlueZBus::~BlueZBus() {
    shared_->stopping.store(true);
    shared_->wake();
    thread_->waitFor(kJoinNanos);
}

void BlueZBus::run(Work work) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(work));
    }
    shared_->wake();
}

void BlueZBus::serve(const std::shared_ptr<Shared>& shared, const std::string& address,
                     const std::function<void(const std::string&)>& onFailure) {
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = address.empty() ? sdbus::createSystemBusConnection()
                                     : sdbus::createSessionBusConnectionWithAddress(address);
    } catch (const sdbus::Error& error) {
        onFailure(error.getMessage());
        return;
    }
    BusSide side(*connection);
    while (!shared->stopping.load()) {
        for (auto& work : shared->take()) {
            try {
                work(side);
            } catch (const sdbus::Error&) {
                // Work reports its own failures; one that throws anyway must not end the loop.
            }
        }
        try {
            while (connection->processPendingRequest()) {
            }
            const auto poll = connection->getEventLoopPollData();
            pollfd fds[2] = {{poll.fd, poll.events, 0}, {shared->wakeFd, POLLIN, 0}};
            ::poll(fds, 2, poll.getPollTimeout());
        } catch (const sdbus::Error& error) {
            onFailure(error.getMessage()); // the connection is gone
            return;
        }
    }
}

} // namespace vvx::platform
