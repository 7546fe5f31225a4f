/*
 * Checks how CIniFile parses, reads and rewrites settings text, and how the profile-style helpers
 * load and save it on disk. Parse takes text directly. GetInt and GetString then look names up
 * without regard to case, and fall back to the caller's default only when the key is missing or
 * holds no number. SetString edits the parsed text in place, and Text gives back the result. The
 * Write and GetPrivateProfile helpers run that same load, edit and save cycle against a path. A
 * refused edit leaves both the text and the file unchanged.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct IntCase {
    const char* value;
    int expected;
};

class IniIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(IniIntTest, ReadsTheLeadingInteger) {
    CIniFile ini;
    ini.Parse(std::string("[MP3]\nLameBits=") + GetParam().value + "\n");
    EXPECT_EQ(ini.GetInt("MP3", "LameBits", 11), GetParam().expected);
}

// The leading number is read after spaces, so "12abc" gives 12 and the "0x" prefix reads as hex,
// giving 16. No digits at all gives the default 11, and out-of-range values clamp to the int
// limits.
INSTANTIATE_TEST_SUITE_P(Values, IniIntTest,
                         testing::Values(IntCase{"17", 17}, IntCase{"-3", -3}, IntCase{" 4 ", 4},
                                         IntCase{"12abc", 12}, IntCase{"0x10", 16},
                                         IntCase{"abc", 11}, IntCase{"", 11},
                                         IntCase{"99999999999", 2147483647},
                                         IntCase{"-99999999999", -2147483647 - 1}));

TEST(IniFile, NamesMatchWithoutCaseAndTheFirstDuplicateWins) {
    CIniFile ini;
    // Spaces around the name and value are trimmed, and [output] and [Output] name the same
    // section, so /a/, the first DesDir, wins over /b/ and /c/.
    ini.Parse("; comment\n[output]\n desdir = /a/\nDesDir=/b/\n[Output]\nDesDir=/c/\n");
    EXPECT_EQ(ini.GetString("OUTPUT", "DesDir", "x"), "/a/");
    EXPECT_EQ(ini.GetString("OUTPUT", "Missing", "def"), "def");
    EXPECT_EQ(ini.GetString("NOPE", "DesDir", "def"), "def");
}

TEST(IniFile, EmptyValueIsEmptyNotTheDefault) {
    CIniFile ini;
    ini.Parse("[OUTPUT]\nDesDir=\n");
    EXPECT_EQ(ini.GetString("OUTPUT", "DesDir", "/default/"), "");
}

TEST(IniFile, QuotesAreRemovedAndLongValuesCutToTheBuffer) {
    CIniFile ini;
    const std::string longValue(1500, 'a');
    // Multi-byte characters count as one character each and are never split.
    const std::string wide = std::string(1022, 'b') + "\xC3\xA9\xC3\xA9";
    ini.Parse("[S]\nq=\"quoted value\"\nlong=" + longValue + "\nwide=" + wide + "\n");
    EXPECT_EQ(ini.GetString("S", "q", ""), "quoted value");
    // Values keep at most 1023 characters, so 1500 a's come back as 1023.
    EXPECT_EQ(ini.GetString("S", "long", ""), std::string(1023, 'a'));
    // 1022 b's plus two é's are 1024 characters, so one é is cut. The one kept makes 1024 bytes,
    // because the limit counts characters, not bytes.
    EXPECT_EQ(ini.GetString("S", "wide", ""), std::string(1022, 'b') + "\xC3\xA9");
}

TEST(IniFile, UpdatesInPlaceKeepingEverythingElse) {
    CIniFile ini;
    ini.Parse("; my notes\r\n[OUTPUT]\r\nDesDir=/old/\r\nExtra=1\r\n\r\n[Other]\r\nkey=v\r\n");
    ini.SetString("output", "desdir", "/new/");
    ini.SetString("OUTPUT", "Added", "2");
    ini.SetString("MP3", "LameBits", "11");
    // CRLF line ends come back as LF. The section keeps its name as written in the file. Added
    // goes after the section's last key but before its blank line, and the unknown MP3 section is
    // appended at the end.
    EXPECT_EQ(ini.Text(),
              "; my notes\n[OUTPUT]\nDesDir=/new/\nExtra=1\nAdded=2\n\n[Other]\nkey=v\n"
              "[MP3]\nLameBits=11\n");
}

// Written as they are, such values would read back as another key or cut short.
TEST(IniFile, LineBreaksAndNulsAreRefused) {
    const std::string text = "[OUTPUT]\nDesDir=/old/\n";
    // Every bad value holds a line feed, a carriage return or a NUL. The NUL case needs the
    // explicit length 4, or the literal would stop at the NUL.
    const std::string bad[] = {"/a\nLameBits=0", "/a\r", "/a\r\n[MP3]", std::string("/a\0b", 4)};
    for (const std::string& value : bad) {
        CIniFile ini;
        ini.Parse(text);
        EXPECT_FALSE(ini.SetString("OUTPUT", "DesDir", value));
        EXPECT_FALSE(ini.SetString("OUTPUT", "Key" + value, "1"));
        // The same characters are refused in key and section names too, and each refusal must
        // leave Text exactly as parsed.
        EXPECT_FALSE(ini.SetString("NEW" + value, "Key", "1"));
        EXPECT_EQ(ini.Text(), text);
    }
    CIniFile ini;
    ini.Parse(text);
    // Tabs, spaces and '=' cannot break a line, so they are accepted and read back unchanged.
    EXPECT_TRUE(ini.SetString("OUTPUT", "DesDir", "/tab\there = too/"));
    EXPECT_EQ(ini.GetString("OUTPUT", "DesDir", ""), "/tab\there = too/");
}

TEST(IniFile, SaveReplacesTheFileWholeAndFailsCleanly) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillon-ini-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "Config.ini").string();
    EXPECT_TRUE(WritePrivateProfileString("MP3", "Freq", "3", path));
    EXPECT_TRUE(WritePrivateProfileString("MP3", "Freq", "4", path));
    EXPECT_EQ(GetPrivateProfileInt("MP3", "Freq", 0, path), 4);
    EXPECT_EQ(GetPrivateProfileString("MP3", "Freq", "", path), "4");
    // A refused value returns false and leaves the saved 4 in place.
    EXPECT_FALSE(WritePrivateProfileString("MP3", "Freq", "5\nFreq=6", path));
    EXPECT_EQ(GetPrivateProfileInt("MP3", "Freq", 0, path), 4);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    // A regular file standing where the folder should be: the save fails, nothing is created.
    const std::string blocked = (dir / "Config.ini" / "Config.ini").string();
    // Config.ini is a regular file, so a path through it cannot be created, and the save fails.
    EXPECT_FALSE(WritePrivateProfileString("MP3", "Freq", "5", blocked));
    EXPECT_EQ(GetPrivateProfileInt("MP3", "Freq", 0, path), 4);
    std::filesystem::remove_all(dir);
}

}  // namespace
