// Output names beyond the output folder: safe names, patterns and their fallback, the kept
// folder tree, and the fields read from a source's comments.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "batch/OutputName.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/TempDir.h"

namespace {

struct SafeCase {
    const char* label;
    std::string text;
    std::string safe;
};

class SafeName : public testing::TestWithParam<SafeCase> {};

TEST_P(SafeName, ForFatAndNtfs) {
    EXPECT_EQ(SafeFileName(GetParam().text), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeName,
    testing::Values(SafeCase{"Plain", "Song 1", "Song 1"},
                    SafeCase{"Reserved", "a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
                    SafeCase{"ControlCharacters",
                             std::string("a\tb\x01"
                                         "c\x7f",
                                         6),
                             "a_b_c_"},
                    SafeCase{"TrailingDotsAndBlanks", "Live. . ", "Live"},
                    SafeCase{"LeadingBlanks", "  x", "x"}, SafeCase{"DotsAlone", "..", ""},
                    SafeCase{"DeviceName", "CON", "_CON"},
                    SafeCase{"DeviceNameWithExtension", "lpt1.txt", "_lpt1.txt"},
                    SafeCase{"NotADeviceName", "Console", "Console"},
                    SafeCase{"Utf8Kept", "Café — Ärger", "Café — Ärger"}),
    [](const auto& info) { return std::string(info.param.label); });

// Cut on a character boundary, then its trailing blank removed.
TEST(SafeName, LengthFitsOnACharacterBoundary) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "é";  // two bytes each
    const std::string safe = SafeFileName(text, 255);
    EXPECT_EQ(safe.size(), 254u);
    EXPECT_EQ(SafeFileName("abc def", 4), "abc");
}

struct PatternCase {
    const char* label;
    std::string pattern;
    CNameFields fields;
    std::string name;
};

class Pattern : public testing::TestWithParam<PatternCase> {};

TEST_P(Pattern, Name) {
    EXPECT_EQ(PatternName(GetParam().pattern, GetParam().fields, "src name"), GetParam().name);
}

const CNameFields kTagged = {
    {"artist", "AC/DC"}, {"album", "Live."}, {"title", "What?"}, {"track", "03"},
    {"disc", "2"},       {"date", "1992"},   {"genre", "Rock"},  {"albumartist", "Various"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Pattern,
    testing::Values(
        PatternCase{"Empty", "", kTagged, "src name"},
        PatternCase{"Folders", "{artist}/{album}/{track} {title}", kTagged, "AC_DC/Live/03 What_"},
        PatternCase{"EveryField", "{albumartist} {disc}-{track} {date} {genre} {name}", kTagged,
                    "Various 2-03 1992 Rock src name"},
        PatternCase{"FieldCaseIgnored", "{ARTIST} - {Title}", kTagged, "AC_DC - What_"},
        PatternCase{"MissingFieldFallsBack", "{artist}/{title}", {{"artist", "A"}}, "src name"},
        PatternCase{"EmptyAfterMadeSafe",
                    "{artist}/{title}",
                    {{"artist", ".."}, {"title", "t"}},
                    "src name"},
        PatternCase{"NameAlone", "{name}", {}, "src name"},
        PatternCase{"LiteralMadeSafe", "x: {title}?", kTagged, "x_ What__"},
        PatternCase{"EmptyPartsDropped", "/{artist}//{title}", kTagged, "AC_DC/What_"},
        PatternCase{"NoClimbingOut", "{artist}/../../{title}", kTagged, "AC_DC/What_"},
        PatternCase{"UnusablePatternKeepsTheName", "{year}", kTagged, "src name"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Pattern, FallbackIsMadeSafe) {
    EXPECT_EQ(PatternName("{title}", {}, "a:b?"), "a_b_");
    // Without a pattern the source's own name stays as it is.
    EXPECT_EQ(PatternName("", {}, "a:b?"), "a:b?");
}

TEST(Pattern, Problems) {
    EXPECT_EQ(NamePatternProblem(""), "");
    EXPECT_EQ(NamePatternProblem("{artist}/{album}/{track} {title}"), "");
    EXPECT_EQ(NamePatternProblem("{year}"), "The name pattern uses {year}, which is not a field.");
    EXPECT_EQ(NamePatternProblem("{title"), "The name pattern has a \"{\" without its \"}\".");
    EXPECT_EQ(NamePatternProblem("title}"), "The name pattern has a \"}\" without its \"{\".");
    EXPECT_EQ(NamePatternProblem("{artist}/ "),
              "The name pattern ends without a file name after its last \"/\".");
    EXPECT_EQ(NamePatternProblem("a\nb"), "The name pattern holds a control character.");
}

struct TreeCase {
    const char* label;
    std::string root, folder, tree;
};

class Tree : public testing::TestWithParam<TreeCase> {};

TEST_P(Tree, Folder) {
    EXPECT_EQ(TreeFolder(GetParam().root, GetParam().folder), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, Tree,
                         testing::Values(TreeCase{"AddedAlone", "", "/m/a/", ""},
                                         TreeCase{"AtTheRoot", "/m", "/m/", ""},
                                         TreeCase{"Below", "/m", "/m/a/b/", "a/b/"},
                                         TreeCase{"RootWithSeparator", "/m/", "/m/a/", "a/"},
                                         TreeCase{"DoubledSeparators", "/m/", "/m//a//b/", "a/b/"},
                                         TreeCase{"SiblingWithTheSameStart", "/m", "/music/a/", ""},
                                         TreeCase{"Elsewhere", "/m", "/x/a/", ""},
                                         TreeCase{"FileSystemRoot", "/", "/a/b/", "a/b/"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NameFields, ReadFromTheComments) {
    fixtures::TempDir dir;
    fixtures::OggStream stream;
    stream.rate = 8000;
    stream.channels = 1;
    stream.frames = 800;
    stream.comments = {{"artist", "First"},        {"ARTIST", "Second"},   {"Album Artist", "AA"},
                       {"TRACKNUMBER", "7/12"},    {"DISCNUMBER", "02/3"}, {"DATE", "2001-05"},
                       {"GENRE", "Jazz"},          {"TITLE", "T"},         {"ALBUM", "Al"},
                       {"COMMENT", "not a field"}, {"TRACKNUMBER", "9"}};
    fixtures::WriteOgg(dir.File("t.ogg"), stream);
    const CNameFields fields = ReadNameFields(dir.File("t.ogg"));
    const CNameFields expected = {{"artist", "First"}, {"albumartist", "AA"}, {"album", "Al"},
                                  {"title", "T"},      {"track", "07"},       {"disc", "2"},
                                  {"date", "2001-05"}, {"genre", "Jazz"}};
    EXPECT_EQ(fields, expected);

    // A track that is no number, an empty title: not there.
    stream.comments = {{"TRACKNUMBER", "A1"}, {"TITLE", ""}, {"TRACKNUMBER", "123"}};
    fixtures::WriteOgg(dir.File("u.ogg"), stream);
    EXPECT_EQ(ReadNameFields(dir.File("u.ogg")), (CNameFields{{"track", "123"}}));

    fixtures::WriteTextFile(dir.File("text.ogg"), "not an Ogg file");
    EXPECT_TRUE(ReadNameFields(dir.File("text.ogg")).empty());
    EXPECT_TRUE(ReadNameFields(dir.File("missing.ogg")).empty());
}

}  // namespace
