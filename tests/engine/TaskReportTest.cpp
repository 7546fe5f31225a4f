// The texts and verdicts the batch gives about one file.
#include <gtest/gtest.h>

#include "engine/TaskReport.h"

namespace {

struct LengthCase {
    const char* name;
    uint64_t decoded, promised, lost, slack;
    DecodedLength expected;
};

class DecodedLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(DecodedLengthTest, TellsGapsFromSourcesThatStopEarly) {
    const LengthCase& c = GetParam();
    EXPECT_EQ(JudgeDecodedLength(c.decoded, c.promised, c.lost, c.slack), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DecodedLengthTest,
    testing::Values(LengthCase{"All", 1000, 1000, 0, 0, DecodedLength::Complete},
                    LengthCase{"MoreThanPromised", 1200, 1000, 0, 0, DecodedLength::Complete},
                    LengthCase{"PagesLostInside", 700, 1000, 300, 0, DecodedLength::Complete},
                    LengthCase{"RoundingOfThePromise", 998, 1000, 0, 2, DecodedLength::Complete},
                    LengthCase{"StopsAtNinetyFivePercent", 950, 1000, 0, 2, DecodedLength::Short},
                    LengthCase{"OneFrameShortWithoutSlack", 999, 1000, 0, 0, DecodedLength::Short},
                    LengthCase{"GapsDoNotExplainTheEnd", 900, 1000, 50, 2, DecodedLength::Short},
                    LengthCase{"Nothing", 0, 1000, 0, 0, DecodedLength::Nothing},
                    LengthCase{"NothingPromised", 0, 0, 0, 0, DecodedLength::Nothing},
                    LengthCase{"UnknownPromise", 10, 0, 0, 0, DecodedLength::Complete}),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST(TaskReport, IncompleteLineSaysWhereTheFileEnds) {
    EXPECT_EQ(IncompleteFileLine("/m/a.mp3", 83.9, 36000),
              "/m/a.mp3 is incomplete: it holds only the first 01:23 of 10:00:00.");
}

}  // namespace
