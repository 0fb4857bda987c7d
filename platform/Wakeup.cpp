#include "platform/Wakeup.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vvx::platform {
namespace {

// The futex word is the counter itself: the kernel compares it with the ticket as it puts the
// thread to sleep, so a notify that already moved it on makes the wait return at once.
std::uint32_t* word(std::atomic<std::uint32_t>& counter) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&counter);
}

} // namespace

void Wakeup::notify() noexcept {
    count_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst))
        syscall(SYS_futex, word(count_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void Wakeup::wait(Ticket ticket, std::int64_t timeoutNanos) noexcept {
    // Either this store comes first and notify sees a sleeper, or notify's increment comes
    // first and the comparison below (or the kernel's) sees it.
    sleeping_.store(true, std::memory_order_seq_cst);
    if (count_.load(std::memory_order_seq_cst) == ticket) {
        const timespec timeout{static_cast<time_t>(timeoutNanos / 1'000'000'000),
                               static_cast<long>(timeoutNanos % 1'000'000'000)};
        syscall(SYS_futex, word(count_), FUTEX_WAIT_PRIVATE, ticket, &timeout, nullptr, 0);
    }
    sleeping_.store(false, std::memory_order_seq_cst);
}

} // namespace vvx::platform
