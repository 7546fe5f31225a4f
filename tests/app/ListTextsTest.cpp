/*
 * Checks the text helpers that fill the file list's cells and status panes. A table of audio
 * records runs through the duration, frequency and channel texts, then single cases cover the
 * type, size, modification time, summary and selection texts. Records come from Good, which
 * derives the sample count from duration, rate and channels, and from Bad, which flags a good
 * record with an error so that every cell text must come out blank.
 */
#include "app/core/ListTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

CAudioFileItem Good(uint32_t rate, uint32_t channels, double duration) {
    CAudioFileItem item;
    item.m_sampleRate = rate;
    item.m_channels = channels;
    item.m_duration = duration;
    // Total samples are duration × rate × channels, truncated: 10.9 s at 48000 Hz stereo gives
    // 523200 × 2 = 1046400.
    item.m_totalSamples = static_cast<uint64_t>(duration * rate * channels);
    return item;
}

struct CellCase {
    const char* label;
    CAudioFileItem item;
    const char* duration;
    const char* frequency;
    const char* channel;
};

class CellTexts : public testing::TestWithParam<CellCase> {};

TEST_P(CellTexts, ShowsTheRecord) {
    const CellCase& c = GetParam();
    EXPECT_EQ(DurationText(c.item), c.duration);
    EXPECT_EQ(FrequencyText(c.item), c.frequency);
    EXPECT_EQ(ChannelText(c.item), c.channel);
}

CAudioFileItem Bad() {
    CAudioFileItem item = Good(44100, 2, 100);
    // Any nonzero m_error is enough; rate, channels and duration stay valid, so blank cells come
    // from the error alone.
    item.m_error = 1;
    return item;
}

// Each case is named by its label. Duration is cut to whole seconds (10.9 s gives 00:00:10, 75 s
// gives 00:01:15) and is blank under one second. Hours are not capped at two digits: 100 × 3600 +
// 61.5 = 360061.5 s gives 100:01:01.
INSTANTIATE_TEST_SUITE_P(
    ListTexts, CellTexts,
    testing::Values(
        CellCase{"TenPointNineSeconds", Good(48000, 2, 10.9), "00:00:10", "48000 Hz", "2 (Stereo)"},
        CellCase{"SubSecondHasNoDuration", Good(22050, 1, 0.4), "", "22050 Hz", "1 (Mono)"},
        CellCase{"SixChannelsShowTheDigit", Good(44100, 6, 75), "00:01:15", "44100 Hz", "6"},
        CellCase{"HoursPastTwoDigits", Good(8000, 1, 100 * 3600 + 61.5), "100:01:01", "8000 Hz",
                 "1 (Mono)"},
        CellCase{"BadFileShowsNothing", Bad(), "", "", ""},
        CellCase{"NothingReadYet", CAudioFileItem{}, "", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ListTexts, TypeCellIsUnknownForABadFile) {
    CAudioFileItem item;
    EXPECT_EQ(TypeText("OGG", item), "OGG");
    item.m_error = 1;
    EXPECT_EQ(TypeText("OGG", item), "Unknown");
}

TEST(ListTexts, SizeHasTwoDecimals) {
    EXPECT_EQ(SizeText(1.5), "1.50");
    EXPECT_EQ(SizeText(3.14159), "3.14");
    EXPECT_EQ(SizeText(0), "0.00");
}

TEST(ListTexts, LastModifiedIsLocalTime) {
    std::tm local{};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // tm_isdst = -1 lets mktime choose daylight saving itself, so the local time read back matches
    // the fields set; tm_mon 2 is March.
    local.tm_isdst = -1;
    EXPECT_EQ(LastModifiedText(std::mktime(&local)), "2021/03/04 05:06:07");
}

TEST(ListTexts, SummaryOfOneTwoAndThreeMinutes) {
    // 0.52 + 1.04 + 1.56 = 3.12 MB, and 60 + 120 + 180 s = 360 s = 00:06:00.
    EXPECT_EQ(SummaryText(3, 0.52 + 1.04 + 1.56, 60.0 + 120.0 + 180.0),
              "3 file(s)   3.12 MB   00:06:00");
    // 59.999 s is cut to 00:00:59, and 0.004 MB shows with two decimals as 0.00.
    EXPECT_EQ(SummaryText(1, 0.004, 59.999), "1 file(s)   0.00 MB   00:00:59");
    EXPECT_EQ(SummaryText(0, 0, 0), "No file");
}

TEST(ListTexts, SelectionOfTwoRows) {
    EXPECT_EQ(SelectionText(2, 1.50 + 2.25, 61 + 62), "2 file(s) selected, 3.75 MB   00:02:03");
    EXPECT_EQ(SelectionText(0, 0, 0), "No file selected");
}

}  // namespace
