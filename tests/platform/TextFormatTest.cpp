// The time texts of the list, the progress window, the log and the command line, and the printf
// helper they and the log lines are built with.
#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct TimeCase {
    const char* name;
    double seconds;
    const char* hms;       // FormatHms
    const char* playTime;  // FormatPlayTime
};

class TimeTexts : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeTexts, CutToWholeSeconds) {
    const TimeCase& c = GetParam();
    EXPECT_EQ(FormatHms(c.seconds), c.hms);
    EXPECT_EQ(FormatPlayTime(c.seconds), c.playTime);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, TimeTexts,
    testing::Values(TimeCase{"Zero", 0, "00:00:00", "00:00"},
                    TimeCase{"UnderASecond", 0.999, "00:00:00", "00:00"},
                    TimeCase{"OneSecond", 1, "00:00:01", "00:01"},
                    TimeCase{"HalfASecondShortOfAMinute", 59.5, "00:00:59", "00:59"},
                    TimeCase{"JustShortOfAMinute", 59.99, "00:00:59", "00:59"},
                    TimeCase{"Minutes", 754, "00:12:34", "12:34"},
                    TimeCase{"HalfASecondShortOfAnHour", 3599.5, "00:59:59", "59:59"},
                    TimeCase{"ATenthShortOfAnHour", 3599.9, "00:59:59", "59:59"},
                    TimeCase{"AnHour", 3600, "01:00:00", "01:00:00"},
                    TimeCase{"TenHours", 36000 + 61, "10:01:01", "10:01:01"},
                    TimeCase{"HundredHours", 360000, "100:00:00", "100:00:00"},
                    TimeCase{"AThousandYears", 3600.0 * 24 * 365 * 1000, "8760000:00:00",
                             "8760000:00:00"},
                    TimeCase{"NegativeSmall", -3, "00:00:00", "00:00"},
                    TimeCase{"Negative", -5, "00:00:00", "00:00"},
                    TimeCase{"NegativeInfinity", -INF, "00:00:00", "00:00"},
                    TimeCase{"NaN", NaN, "00:00:00", "00:00"},
                    // Far beyond any real file: saturates instead of converting out of range.
                    TimeCase{"Infinity", INF, "277777777777:46:40", "277777777777:46:40"},
                    TimeCase{"Huge", 1e300, "277777777777:46:40", "277777777777:46:40"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFormat, FormatsLikePrintfAtAnyLength) {
    EXPECT_EQ(Format("%s", ""), "");
    EXPECT_EQ(Format("Converting %d/%d", 2, 10), "Converting 2/10");
    EXPECT_EQ(Format("%5.2fx %03u %zu", 1.5f, 7u, size_t{42}), " 1.50x 007 42");
    // Paths and field names have no length limit: nothing is cut, however long.
    const std::string path(5000, 'p');
    EXPECT_EQ(Format("Destination: %s.", path.c_str()), "Destination: " + path + ".");
    const std::string wide = "\xc3\xa9" + std::string(300, 'x') + "\xe2\x82\xac";
    EXPECT_EQ(Format("Field %s left out", wide.c_str()), "Field " + wide + " left out");
}

}  // namespace
