// The command line's options for where the MP3s go: the folder tree, names from tags, and what
// happens to an MP3 that is already there; and what they make of the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Settings.h"
#include "cli/Inputs.h"
#include "cli/Options.h"
#include "tests/fixtures/TempDir.h"

namespace {

// A nullopt pattern means --name was not given, while "" means it was given empty. The two cases
// are kept apart.
struct OutputCase {
    const char* label;
    std::vector<std::string> args;
    bool keepFolders;
    std::optional<std::string> pattern;
    bool skipExisting;
};

class OutputOptions : public testing::TestWithParam<OutputCase> {};

// Each case ends with "lib" as its only file, whatever order the options come in.
TEST_P(OutputOptions, Parse) {
    const OutputCase& c = GetParam();
    CCliOptions options;
    std::string reason;
    ASSERT_EQ(ParseOptions(c.args, options, reason), ParseStatus::Run) << reason;
    EXPECT_EQ(options.m_keepFolders, c.keepFolders);
    EXPECT_EQ(options.m_namePattern, c.pattern);
    EXPECT_EQ(options.m_skipExisting, c.skipExisting);
    EXPECT_EQ(options.m_files, std::vector<std::string>{"lib"});
}

// An empty "--name=" is accepted and stored as "". By contrast, an empty output folder is refused
// in OptionsTest.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputOptions,
    testing::Values(
        OutputCase{"NoneGiven", {"lib"}, false, std::nullopt, false},
        OutputCase{"KeepFolders", {"--keep-folders", "lib"}, true, std::nullopt, false},
        OutputCase{"SkipExisting", {"lib", "--skip-existing"}, false, std::nullopt, true},
        OutputCase{"NameSeparate",
                   {"--name", "{artist}/{title}", "lib"},
                   false,
                   "{artist}/{title}",
                   false},
        OutputCase{
            "NameAttached", {"--name={track} {title}", "lib"}, false, "{track} {title}", false},
        OutputCase{"EmptyNameIsSourceNames", {"--name=", "lib"}, false, "", false},
        OutputCase{"AllThree",
                   {"--skip-existing", "--name", "{album}/{name}", "--keep-folders", "lib"},
                   true,
                   "{album}/{name}",
                   true}),
    [](const auto& info) { return std::string(info.param.label); });

// This struct shares its name with OptionsTest's but lives in this file's own anonymous namespace,
// so the two never clash. Its reason is compared to the std::string by content.
struct WrongCase {
    const char* label;
    std::vector<std::string> args;
    const char* reason;
};

class WrongOutputOptions : public testing::TestWithParam<WrongCase> {};

TEST_P(WrongOutputOptions, Refused) {
    const WrongCase& c = GetParam();
    CCliOptions options;
    std::string reason;
    EXPECT_EQ(ParseOptions(c.args, options, reason), ParseStatus::Error);
    EXPECT_EQ(reason, c.reason);
}

// Each pattern error is "name pattern '<text>': " followed by the pattern checker's own sentence,
// quoted in full.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongOutputOptions,
    testing::Values(
        WrongCase{"UnknownField",
                  {"--name", "{artist}/{year}", "lib"},
                  "name pattern '{artist}/{year}': The name pattern uses {year}, which is not a "
                  "field."},
        WrongCase{"OpenBrace",
                  {"--name", "{artist", "lib"},
                  "name pattern '{artist': The name pattern has a \"{\" without its \"}\"."},
        WrongCase{"NoFileName",
                  {"--name", "{artist}/", "lib"},
                  "name pattern '{artist}/': The name pattern ends without a file name after its "
                  "last \"/\"."},
        WrongCase{"NameNeedsAValue", {"lib", "--name"}, "option '--name' needs a value"},
        WrongCase{"FlagTakesNoValue",
                  {"--keep-folders=1", "lib"},
                  "option '--keep-folders' takes no value"},
        WrongCase{"SkipTakesNoValue",
                  {"--skip-existing=yes", "lib"},
                  "option '--skip-existing' takes no value"}),
    [](const auto& info) { return std::string(info.param.label); });

// The options switch the settings on over the saved ones; without them the saved ones hold.
TEST(OutputOptions, TurnTheSettingsOn) {
    // XDG_CONFIG_HOME points at an empty temporary folder, so no Config.ini is read yet. The
    // starting values are therefore none kept, an empty pattern and IF_EXISTS_NUMBER.
    fixtures::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    CCliOptions options;
    // ApplyCliSettings writes the globals g_keepFolders, g_namePattern and g_ifExists. They keep
    // their values between calls, so each call is checked right after it.
    ApplyCliSettings(options);
    EXPECT_EQ(g_keepFolders, 0);
    EXPECT_EQ(g_namePattern, "");
    EXPECT_EQ(g_ifExists, IF_EXISTS_NUMBER);
    options.m_keepFolders = true;
    options.m_skipExisting = true;
    options.m_namePattern = "{artist} - {title}";
    ApplyCliSettings(options);
    EXPECT_EQ(g_keepFolders, 1);
    EXPECT_EQ(g_namePattern, "{artist} - {title}");
    EXPECT_EQ(g_ifExists, IF_EXISTS_SKIP);

    // Saved by the window, they hold without the options; --name= clears a saved pattern.
    std::filesystem::create_directories(home.File("Quillon"));
    // The file goes where ApplyCliSettings looks, under XDG_CONFIG_HOME/Quillon. The spaces around
    // " {title} " are expected to be trimmed, and IfExists=1 is expected to read as
    // IF_EXISTS_SKIP.
    std::ofstream(home.File("Quillon/Config.ini"))
        << "[OUTPUT]\nKeepFolders=1\nIfExists=1\nNamePattern= {title} \n";
    ApplyCliSettings(CCliOptions{});
    EXPECT_EQ(g_keepFolders, 1);
    EXPECT_EQ(g_namePattern, "{title}");
    EXPECT_EQ(g_ifExists, IF_EXISTS_SKIP);
    // A pattern given as "" overrides the saved "{title}", whereas an unset pattern in the call
    // before let it stand.
    CCliOptions clear;
    clear.m_namePattern = "";
    ApplyCliSettings(clear);
    EXPECT_EQ(g_namePattern, "");
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
