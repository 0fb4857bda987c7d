#include "platform/SecretMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string.h>
#include <vector>

namespace vvx::platform {
namespace {

// Pages are never given back: a program holds a handful of keys, and a page unmapped while a
// copy still pointed into it would be worse than one kept.
struct Arena {
    std::mutex mutex;
    std::vector<std::uint8_t*> free;

    void grow() {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* memory =
            ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        // Both are best effort: a locked-memory limit of zero still leaves the page out of dumps.
        ::madvise(memory, page, MADV_DONTDUMP);
        ::mlock(memory, page);
        auto* bytes = static_cast<std::uint8_t*>(memory);
        for (std::size_t at = 0; at + kSecretSlot <= page; at += kSecretSlot)
            free.push_back(bytes + at);
    }
};

Arena& arena() {
    static Arena* instance = new Arena; // outlives every static key
    return *instance;
}

} // namespace

std::uint8_t* takeSecretSlot() {
    Arena& a = arena();
    std::lock_guard lock(a.mutex);
    if (a.free.empty()) a.grow();
    std::uint8_t* slot = a.free.back();
    a.free.pop_back();
    ::explicit_bzero(slot, kSecretSlot);
    return slot;
}

void releaseSecretSlot(std::uint8_t* slot) noexcept {
    ::explicit_bzero(slot, kSecretSlot);
    Arena& a = arena();
    std::lock_guard lock(a.mutex);
    try {
        a.free.push_back(slot);
    } catch (...) {
        // Out of memory: the slot stays wiped and unused.
    }
}

} // namespace vvx::platform
