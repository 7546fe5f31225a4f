#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// When a batch was held by its user, so that speeds and estimates leave those times out. The
// window's thread pauses and resumes; any thread asks how long a span of time was paused.
// Times are GetTickCount() ticks; spans are taken in unsigned 32-bit arithmetic, so a wrap of
// the tick count between two readings does no harm.
class CPauseClock {
public:
    // A pause while paused, or a resume while running, changes nothing.
    void Pause(uint32_t now);
    void Resume(uint32_t now);
    void Reset();
    // Milliseconds of [from, to] spent paused; a pause still open counts up to `to`.
    uint32_t PausedWithin(uint32_t from, uint32_t to) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<uint32_t, uint32_t>> m_spans;  // ended pauses: start, end
    bool m_paused = false;
    uint32_t m_since = 0;  // start of the pause in progress
};
