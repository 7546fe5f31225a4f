// The command line's encoder options: -b (constant), -V (variable), --abr (average), -q and
// the filters.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"

namespace {

// One successful parse: the label names the test instance, and each optional is the value the
// matching CCliOptions member must hold afterwards, with an empty optional meaning the option
// stayed unset.
struct GoodCase {
    const char* label;
    std::vector<std::string> args;
    std::optional<int> mode, lameBits, vbrQuality, lameQuality, filters;
};

class EncoderOptions : public testing::TestWithParam<GoodCase> {};

// The same file name is appended to every case, and m_files must hold exactly that name, so no
// option may swallow the following argument as its value.
TEST_P(EncoderOptions, AreTakenAsGiven) {
    const GoodCase& c = GetParam();
    CCliOptions options;
    std::string reason;
    std::vector<std::string> args = c.args;
    args.push_back("a.ogg");
    ASSERT_EQ(ParseOptions(args, options, reason), ParseStatus::Run) << reason;
    EXPECT_EQ(options.m_bitrateMode, c.mode);
    EXPECT_EQ(options.m_lameBits, c.lameBits);
    EXPECT_EQ(options.m_vbrQuality, c.vbrQuality);
    EXPECT_EQ(options.m_lameQuality, c.lameQuality);
    EXPECT_EQ(options.m_filters, c.filters);
    EXPECT_EQ(options.m_files, std::vector<std::string>{"a.ogg"});
}

// A shared empty optional that keeps the table rows below short.
const std::optional<int> none;

// LastModeWins shows that a later -b switches mode and lameBits but leaves the earlier -V quality
// of 3 in place. AverageAfterConstant shows that --abr replaces both values set by -b. The joined
// (-V0, -q0) and long (--vbr=9, --quality=5) spellings must parse like the separated ones. For
// filters, the last band flag wins.
INSTANTIATE_TEST_SUITE_P(
    Options, EncoderOptions,
    testing::Values(GoodCase{"NothingKeepsTheSaved", {}, none, none, none, none, none},
                    GoodCase{"BitrateIsConstant", {"-b", "192"}, 0, 13, none, none, none},
                    GoodCase{"VariableShort", {"-V", "2"}, 1, none, 2, none, none},
                    GoodCase{"VariableJoined", {"-V0"}, 1, none, 0, none, none},
                    GoodCase{"VariableLong", {"--vbr=9"}, 1, none, 9, none, none},
                    GoodCase{"Average", {"--abr", "160"}, 2, 12, none, none, none},
                    GoodCase{"LastModeWins", {"-V", "3", "-b", "128"}, 0, 11, 3, none, none},
                    GoodCase{
                        "AverageAfterConstant", {"-b", "128", "--abr=96"}, 2, 9, none, none, none},
                    GoodCase{"Quality", {"-q", "2"}, none, none, none, 2, none},
                    GoodCase{"QualityLong", {"--quality=5"}, none, none, none, 5, none},
                    GoodCase{"AnyLameQuality", {"-q0"}, none, none, none, 0, none},
                    GoodCase{"FullBand", {"--full-band"}, none, none, none, none, 1},
                    GoodCase{"SpeechBandAfterFullBand",
                             {"--full-band", "--speech-band"},
                             none,
                             none,
                             none,
                             none,
                             0}),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.label; });

// One rejected command line, with the exact one-line reason the parser must give.
struct WrongCase {
    const char* label;
    std::vector<std::string> args;
    std::string reason;
};

class WrongEncoderOptions : public testing::TestWithParam<WrongCase> {};

// The reason is compared verbatim, so any change to a message's wording must be mirrored here.
TEST_P(WrongEncoderOptions, GiveOneLineReason) {
    CCliOptions options;
    std::string reason;
    EXPECT_EQ(ParseOptions(GetParam().args, options, reason), ParseStatus::Error);
    EXPECT_EQ(reason, GetParam().reason);
}

// The -q messages reuse this suffix, so encoder quality and variable bit rate quality are both
// limited to 0 through 9.
const std::string kVbr = " is not a number from 0 to 9";
// The accepted average rates; the AbrNotInList case uses 150 because it lies between two listed
// rates.
const std::string kAbr =
    " is not one of 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 "
    "(kbit/s)";

// The Missing cases put the option after the file, so nothing follows it. 'V2' is rejected as it
// stands, not stripped to 2. A flag such as --full-band refuses an attached value.
INSTANTIATE_TEST_SUITE_P(
    Options, WrongEncoderOptions,
    testing::Values(
        WrongCase{"VbrTen", {"-V", "10", "a.ogg"}, "variable bit rate quality '10'" + kVbr},
        WrongCase{"VbrNegative", {"--vbr=-1", "a.ogg"}, "variable bit rate quality '-1'" + kVbr},
        WrongCase{"VbrWithV", {"-V", "V2", "a.ogg"}, "variable bit rate quality 'V2'" + kVbr},
        WrongCase{"VbrMissing", {"a.ogg", "-V"}, "option '-V' needs a value"},
        WrongCase{"AbrNotInList", {"--abr", "150", "a.ogg"}, "average bit rate '150'" + kAbr},
        WrongCase{"AbrMissing", {"a.ogg", "--abr"}, "option '--abr' needs a value"},
        WrongCase{"QualityText", {"-q", "best", "a.ogg"}, "encoder quality 'best'" + kVbr},
        WrongCase{"QualityTwoDigits", {"-q", "10", "a.ogg"}, "encoder quality '10'" + kVbr},
        WrongCase{"FullBandTakesNoValue",
                  {"--full-band=yes", "a.ogg"},
                  "option '--full-band' takes no value"}),
    [](const testing::TestParamInfo<WrongCase>& info) { return info.param.label; });

}  // namespace
