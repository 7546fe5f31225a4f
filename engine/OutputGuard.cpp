#include "engine/OutputGuard.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

struct Slot {
    std::atomic<int> fd{-1};
    std::atomic<int64_t> length{0};
};
Slot g_slots[OUTPUT_GUARD_SLOTS];
// Handlers between their first look at a slot and their last truncation. A release waits for
// it to drop to zero, so a descriptor a handler may still cut is never closed and reused.
std::atomic<int> g_cutting{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

}  // namespace

int GuardOutput(int fd) {
    if (fd < 0)
        return -1;
    constexpr int RESERVED = -2;  // taken, not yet guarding: a handler skips it
    for (int i = 0; i < OUTPUT_GUARD_SLOTS; ++i) {
        int free = -1;
        if (g_slots[i].fd.compare_exchange_strong(free, RESERVED)) {
            g_slots[i].length.store(0);
            g_slots[i].fd.store(fd);
            return i;
        }
    }
    return -1;
}

void MarkWholeFrames(int slot, off_t length) {
    if (slot >= 0 && slot < OUTPUT_GUARD_SLOTS)
        g_slots[slot].length.store(length);
}

// Sequentially consistent throughout: a handler that still read the descriptor counted itself
// in g_cutting before, so the release below sees it and waits.
void ReleaseOutput(int slot) {
    if (slot < 0 || slot >= OUTPUT_GUARD_SLOTS)
        return;
    g_slots[slot].fd.store(-2);  // neither free nor guarding until no handler can hold it
    // A handler on this very thread has returned before we get here again; one on another
    // thread cuts a handful of files and is done, or ends the process.
    while (g_cutting.load() != 0)
        ::sched_yield();
    g_slots[slot].fd.store(-1);
}

void TruncateGuardedOutputs() {
    g_cutting.fetch_add(1);
    for (auto& slot : g_slots) {
        const int fd = slot.fd.load();
        if (fd >= 0)
            (void)::ftruncate(fd, slot.length.load());
    }
    g_cutting.fetch_sub(1);
}
