#include "engine/OutputGuard.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

struct Slot {
    std::atomic<int> fd{-1};
    std::atomic<int64_t> length{0};
    // Handlers between their look at fd and their cut. A release waits for it to drop to zero,
    // so a descriptor a handler may still cut is never closed and reused.
    std::atomic<int> cutting{0};
    // The thread inside a write to the file (0: none), and whether a cut has come: a write
    // either sees the cut and stays out, or the cut sees it and waits for it to end, so no
    // bytes land behind the cut.
    std::atomic<int> writer{0};
    std::atomic<int> cut{0};
    // The name a cut removes the file by while it is empty; empty: none. Written only while
    // the slot is reserved, before its descriptor is published.
    char removeWhenEmpty[PATH_MAX] = {};
};
Slot g_slots[OUTPUT_GUARD_SLOTS];
std::atomic<void (*)()> g_beforeCut{nullptr};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

}  // namespace

int GuardOutput(int fd, off_t length, const char* removeWhenEmpty) {
    if (fd < 0)
        return -1;
    constexpr int RESERVED = -2;  // taken, not yet guarding: a handler skips it
    for (int i = 0; i < OUTPUT_GUARD_SLOTS; ++i) {
        int free = -1;
        if (g_slots[i].fd.compare_exchange_strong(free, RESERVED)) {
            char* name = g_slots[i].removeWhenEmpty;
            name[0] = '\0';
            if (removeWhenEmpty && std::strlen(removeWhenEmpty) < sizeof g_slots[i].removeWhenEmpty)
                std::strcpy(name, removeWhenEmpty);
            g_slots[i].length.store(length);
            g_slots[i].writer.store(0);
            g_slots[i].cut.store(0);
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
// in the slot before, so the release below sees it and waits.
void ReleaseOutput(int slot) {
    if (slot < 0 || slot >= OUTPUT_GUARD_SLOTS)
        return;
    g_slots[slot].fd.store(-2);  // neither free nor guarding until no handler can hold it
    // A handler on this very thread has returned before we get here again; one on another
    // thread cuts a handful of files and is done, or ends the process.
    while (g_slots[slot].cutting.load() != 0)
        ::sched_yield();
    g_slots[slot].fd.store(-1);
}

bool BeginWrite(int slot) {
    if (slot < 0 || slot >= OUTPUT_GUARD_SLOTS)
        return true;
    g_slots[slot].writer.store(static_cast<int>(::gettid()));
    if (g_slots[slot].cut.load() == 0)
        return true;
    g_slots[slot].writer.store(0);
    return false;
}

void EndWrite(int slot) {
    if (slot >= 0 && slot < OUTPUT_GUARD_SLOTS)
        g_slots[slot].writer.store(0);
}

void TruncateGuardedOutputs() {
    const int self = static_cast<int>(::gettid());
    for (auto& slot : g_slots) {
        slot.cutting.fetch_add(1);
        const int fd = slot.fd.load();
        if (fd >= 0) {
            slot.cut.store(1);
            // A write to a regular file ends in moments; one this very handler interrupted
            // cannot go on before it returns, so it is not waited for (it is past its last
            // byte or before its first: the process ends before the write resumes).
            for (int spins = 0; spins < 1000000; ++spins) {
                const int writer = slot.writer.load();
                if (writer == 0 || writer == self)
                    break;
                ::sched_yield();
            }
            if (auto hook = g_beforeCut.load())
                hook();
            const int64_t length = slot.length.load();
            // unlink is as safe in a handler as ftruncate.
            if (length == 0 && slot.removeWhenEmpty[0] != '\0')
                (void)::unlink(slot.removeWhenEmpty);
            else
                (void)::ftruncate(fd, length);
        }
        slot.cutting.fetch_sub(1);
    }
}

void SetBeforeCutHook(void (*hook)()) {
    g_beforeCut.store(hook);
}
