/*
 * Tests CPauseClock by replaying pause spans through Pause and, when a span has an end, Resume,
 * and then checking how much of a from..to window PausedWithin counts. The cases cover pauses
 * clipped at either edge, open pauses, empty or backwards windows, and a window across the 32-bit
 * tick wrap. A second test covers repeated calls and Reset.
 */
#include "batch/PauseClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A pause begins at `start`; `end` 0 leaves it open.
struct Span {
    uint32_t start;
    uint32_t end;
};

struct Case {
    const char* name;
    std::vector<Span> spans;
    uint32_t from;
    uint32_t to;
    uint32_t expected;
};

class PauseClockTest : public testing::TestWithParam<Case> {};

TEST_P(PauseClockTest, CountsThePausedPartOfASpan) {
    const Case& c = GetParam();
    CPauseClock clock;
    for (const Span& span : c.spans) {
        clock.Pause(span.start);
        // Because 0 marks an open span, a case cannot resume at tick 0 itself.
        if (span.end != 0)
            clock.Resume(span.end);
    }
    EXPECT_EQ(clock.PausedWithin(c.from, c.to), c.expected);
}

constexpr uint32_t NEAR_WRAP = 0xFFFFFF00u;  // 256 ms before the tick count wraps

// For across_the_wrap, 128 ms run up to the wrap and 200 ms follow it, giving 328. An open pause
// counts up to `to`: paused_throughout clips 500..5000 to 1000..5000, giving 4000.
INSTANTIATE_TEST_SUITE_P(
    Spans, PauseClockTest,
    testing::Values(Case{"never_paused", {}, 1000, 5000, 0},
                    Case{"one_pause_inside", {{2000, 2500}}, 1000, 5000, 500},
                    Case{"two_pauses_inside", {{2000, 2500}, {3000, 3100}}, 1000, 5000, 600},
                    Case{"pause_before_the_span_only", {{100, 900}}, 1000, 5000, 0},
                    Case{"pause_that_began_before_the_span", {{500, 1500}}, 1000, 5000, 500},
                    Case{"pause_that_ends_after_the_span", {{4500, 9000}}, 1000, 5000, 500},
                    Case{"open_pause_counts_up_to_the_end", {{4000, 0}}, 1000, 5000, 1000},
                    Case{"open_pause_after_the_span", {{6000, 0}}, 1000, 5000, 0},
                    Case{"empty_span", {{1000, 2000}}, 1500, 1500, 0},
                    Case{"span_backwards", {{1000, 2000}}, 2000, 1000, 0},
                    Case{"across_the_wrap", {{NEAR_WRAP + 128, 200}}, NEAR_WRAP, 1000, 328},
                    Case{"paused_throughout", {{500, 0}}, 1000, 5000, 4000}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(PauseClock, PausingTwiceKeepsTheFirstStartAndResumingTwiceChangesNothing) {
    CPauseClock clock;
    clock.Pause(1000);
    clock.Pause(1500);
    clock.Resume(2000);
    clock.Resume(3000);
    // Only 1000..2000 counts. The second Pause keeps start 1000, and the second Resume adds
    // nothing.
    EXPECT_EQ(clock.PausedWithin(0, 5000), 1000u);
    clock.Reset();
    EXPECT_EQ(clock.PausedWithin(0, 5000), 0u);
}

}  // namespace
