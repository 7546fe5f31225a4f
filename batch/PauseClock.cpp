/*
 * Keeps a list of ended pauses plus at most one open pause, all under one mutex, and measures how
 * much of a tick span they cover. Pause and Resume each do nothing when repeated, and each pair
 * adds one span; Reset forgets every span.
 */
#include "batch/PauseClock.h"

#include <algorithm>

void CPauseClock::Pause(uint32_t now) {
    std::lock_guard lock(m_mutex);
    if (m_paused)
        return;
    m_paused = true;
    m_since = now;
}

void CPauseClock::Resume(uint32_t now) {
    std::lock_guard lock(m_mutex);
    if (!m_paused)
        return;
    m_paused = false;
    m_spans.emplace_back(m_since, now);
}

void CPauseClock::Reset() {
    std::lock_guard lock(m_mutex);
    m_spans.clear();
    m_paused = false;
    m_since = 0;
}

uint32_t CPauseClock::PausedWithin(uint32_t from, uint32_t to) const {
    // Every tick as an offset from `from`: earlier ticks come out negative, so a pause that
    // began before the span counts from its start.
    const auto offset = [from](uint32_t tick) -> int64_t {
        // The unsigned difference cast to int32_t makes a tick up to 2^31 ms before from come out
        // negative: with from 100, tick 40 gives -60, which overlap then clamps to 0.
        return static_cast<int32_t>(tick - from);
    };
    const int64_t length = offset(to);
    if (length <= 0)
        return 0;
    const auto overlap = [length](int64_t start, int64_t end) -> int64_t {
        start = std::clamp<int64_t>(start, 0, length);
        end = std::clamp<int64_t>(end, 0, length);
        return end > start ? end - start : 0;
    };
    std::lock_guard lock(m_mutex);
    int64_t paused = 0;
    for (const auto& [start, end] : m_spans)
        paused += overlap(offset(start), offset(end));
    if (m_paused)
        paused += overlap(offset(m_since), length);
    return static_cast<uint32_t>(std::min(paused, length));
}
