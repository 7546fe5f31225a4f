// The texts and verdicts the batch gives about one file.
#include <gtest/gtest.h>

#include "engine/TaskReport.h"

namespace {

// One row of the table: decoded, promised, lost and slack go to JudgeDecodedLength in that order,
// and name becomes the suffix of the generated test name, so each must be unique and made of
// letters and digits only.
struct LengthCase {
    const char* name;
    uint64_t decoded, promised, lost, slack;
    DecodedLength expected;
};

class DecodedLengthTest : public testing::TestWithParam<LengthCase> {};

// Each row checks only the verdict; read together, the rows show that lost frames count toward the
// promise (700 decoded plus 300 lost meets 1000), while lost frames plus slack still fall short
// when the end is missing (900 plus 50 lost, with slack 2, is Short).
TEST_P(DecodedLengthTest, TellsGapsFromSourcesThatStopEarly) {
    const LengthCase& c = GetParam();
    EXPECT_EQ(JudgeDecodedLength(c.decoded, c.promised, c.lost, c.slack), c.expected);
}

// The edges are spelled out: 998 of 1000 is Complete with slack 2, but 999 of 1000 is Short with
// slack 0; zero decoded is Nothing even when nothing was promised, while 10 decoded against a
// promise of 0 is Complete.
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

// Hours appear only when the whole reaches them (83.9 reads 01:23 and 36000 reads 10:00:00); in
// the second case whole seconds would read alike, so hundredths are added.
TEST(TaskReport, IncompleteLineSaysWhereTheFileEnds) {
    EXPECT_EQ(IncompleteFileLine("/m/a.mp3", 83.9, 36000),
              "/m/a.mp3 is incomplete: it holds only the first 01:23 of 10:00:00.");
    EXPECT_EQ(IncompleteFileLine("/m/a.mp3", 2.3, 2.9),
              "/m/a.mp3 is incomplete: it holds only the first 00:02.30 of 00:02.90.");
}

// A shortfall always reads as one: never "00:02 of 00:02".
TEST(TaskReport, PartOfAWholeIsShownFinelyEnoughToDiffer) {
    // Each row gives a part, a whole and the expected text: whole seconds when they already
    // differ, hundredths when they do not, and thousandths when hundredths still match, with
    // digits always cut.
    const struct {
        double part, whole;
        const char* text;
    } cases[] = {
        {83.9, 36000, "01:23 of 10:00:00"},
        {2.0, 4.0, "00:02 of 00:04"},
        {2.0, 2.5, "00:02.00 of 00:02.50"},
        {2.999, 2.9995, "00:02.999 of 00:02.999"},  // as fine as it goes
        {4.0, 4.2, "00:04.00 of 00:04.20"},
        {2.4951, 2.4999, "00:02.495 of 00:02.499"},
        {2.996, 2.9999, "00:02.996 of 00:02.999"},  // cut, never rounded up to the next second
        {3599.5, 3599.75, "59:59.50 of 59:59.75"},
        {7200.25, 7200.5, "02:00:00.25 of 02:00:00.50"},
        {0.0, 0.4, "00:00.00 of 00:00.40"},
    };
    // The streamed part and whole name the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(PartOfText(c.part, c.whole), c.text) << c.part << " of " << c.whole;
}

}  // namespace
