#pragma once
// Lets a worker sleep until a real-time producer has written something for it. The producer's
// notify never blocks and makes a system call only while the worker sleeps; the worker takes a
// ticket, looks for work, and sleeps on the ticket only when there was none, so a notify that
// comes between the look and the sleep is never lost.

#include <atomic>
#include <cstdint>

namespace vvx::platform {

class Wakeup {
  public:
    using Ticket = std::uint32_t;

    // Any thread, real-time ones included.
    void notify() noexcept;
    // The worker: take a ticket before looking for work ...
    Ticket ticket() const noexcept { return count_.load(std::memory_order_seq_cst); }
    // ... and, finding none, sleep until a notify after that ticket, or at most timeoutNanos.
    void wait(Ticket ticket, std::int64_t timeoutNanos) noexcept;

  private:
    std::atomic<Ticket> count_{0};
    std::atomic<bool> sleeping_{false};
};

} // namespace vvx::platform
