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

// The ControlCharacters text is split into two literals so that "c" is not read as part of the
// "\x01" escape, and its length of 6 is given so every byte is kept. Tab, 0x01 and 0x7f each
// become "_". Trailing dots and blanks are dropped ("Live. . " gives "Live"), while ".." leaves
// nothing. A device name gains a leading "_" even with an extension, but a longer word that starts
// with one does not.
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
    // 200 two-byte "é" make 400 bytes. A cut at 255 would split a character, so the result keeps
    // 254 bytes, which is 127 whole characters.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "é";  // two bytes each
    const std::string safe = SafeFileName(text, 255);
    EXPECT_EQ(safe.size(), 254u);
    // A cut at 4 gives "abc ", and dropping the trailing blank leaves "abc".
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
    // "src name" is the fallback, returned when the pattern is empty or yields no usable name.
    EXPECT_EQ(PatternName(GetParam().pattern, GetParam().fields, "src name"), GetParam().name);
}

// Three values change when made safe: "AC/DC" becomes "AC_DC", so a field can never add a folder;
// "Live." loses its trailing dot; and "What?" becomes "What_".
const CNameFields kTagged = {
    {"artist", "AC/DC"}, {"album", "Live."}, {"title", "What?"}, {"track", "03"},
    {"disc", "2"},       {"date", "1992"},   {"genre", "Rock"},  {"albumartist", "Various"}};

// A single missing field makes the whole pattern fall back, not just its own part. ".." as an
// artist is empty once made safe, so it also falls back. Empty and ".." path parts are dropped
// rather than followed, and an unknown field such as {year} falls back as well.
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
    // The fallback is made safe once a pattern is given, even when that pattern fails.
    EXPECT_EQ(PatternName("{title}", {}, "a:b?"), "a_b_");
    // Without a pattern the source's own name stays as it is.
    EXPECT_EQ(PatternName("", {}, "a:b?"), "a:b?");
}

// The result is empty for a usable pattern and otherwise one sentence naming the first problem
// found.
TEST(Pattern, Problems) {
    EXPECT_EQ(NamePatternProblem(""), "");
    EXPECT_EQ(NamePatternProblem("{artist}/{album}/{track} {title}"), "");
    EXPECT_EQ(NamePatternProblem("{year}"), "The name pattern uses {year}, which is not a field.");
    EXPECT_EQ(NamePatternProblem("{title"), "The name pattern has a \"{\" without its \"}\".");
    EXPECT_EQ(NamePatternProblem("title}"), "The name pattern has a \"}\" without its \"{\".");
    // After the last "/" only a blank is left, which counts as no file name.
    EXPECT_EQ(NamePatternProblem("{artist}/ "),
              "The name pattern ends without a file name after its last \"/\".");
    EXPECT_EQ(NamePatternProblem("a\nb"), "The name pattern holds a control character.");
}

// root is the folder the sources were added from, folder is one source's folder, and tree is the
// expected relative part.
struct TreeCase {
    const char* label;
    std::string root, folder, tree;
};

class Tree : public testing::TestWithParam<TreeCase> {};

TEST_P(Tree, Folder) {
    EXPECT_EQ(TreeFolder(GetParam().root, GetParam().folder), GetParam().tree);
}

// The result keeps a trailing "/" and is empty when no root was given, at the root itself, or
// outside it. Whole parts are compared, so "/music/a/" is not below "/m". Doubled separators
// collapse, so "/m//a//b/" gives "a/b/".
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

// Names as FAT compares them: blind to case beyond ASCII too.
TEST(FoldNameCase, LowersLettersOfEveryCommonScript) {
    // "ß" and "×" stay as they are. The last literal is split so that "B" does not extend the
    // "\xC3" escape, and its bytes are not valid UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"ABC xyz 09", "abc xyz 09"},
        {"ÉLAN Élan", "élan élan"},
        {"ÀÖØÞ", "àöøþ"},
        {"ŁÓDŹ ČŠŽ Ÿ", "łódź čšž ÿ"},
        {"ΣΟΦΊΑ", "σοφία"},
        {"ПРИВЕТ Ёж", "привет ёж"},
        {"ẠẶ", "ạặ"},
        {"ＡＢ", "ａｂ"},
        {"Straße ×", "straße ×"},
        {"a\xFF\xC3"
         "B",
         "a\xFF\xC3"
         "b"},  // no UTF-8: left as it is
    };
    for (const auto& [name, folded] : cases)
        EXPECT_EQ(FoldNameCase(name), folded) << name;
}

// Each name pairs a pattern output path with its source path, and settled holds the expected
// outputs in the same order.
struct ClashCase {
    const char* label;
    std::vector<CPatternName> names;
    std::vector<std::string> settled;
};

class Clash : public testing::TestWithParam<ClashCase> {};

TEST_P(Clash, SettledBySomethingOfEachSource) {
    EXPECT_EQ(SettleNameClashes(GetParam().names), GetParam().settled);
}

// In ByFolderThenExtension, x/a.ogg and x/a.flac share both folder and name, so only the name with
// its extension tells them apart. y/a.ogg differs from both by folder and takes "(y)". In
// AlikeAreNumbered, /l/1/x/a.ogg sorts first and keeps plain "T.mp3". In LabelMeetsAnotherName,
// a's label "T (a)" equals z's own output, so z moves to "T (a) (2)".
INSTANTIATE_TEST_SUITE_P(
    Cases, Clash,
    testing::Values(
        ClashCase{"NoClash",
                  {{"/o/A.mp3", "/l/x.ogg"}, {"/o/B.mp3", "/l/y.ogg"}},
                  {"/o/A.mp3", "/o/B.mp3"}},
        // Equal tags: each source's own name, whatever its place in the batch.
        ClashCase{"ByOwnName",
                  {{"/o/T.mp3", "/l/c.ogg"}, {"/o/T.mp3", "/l/a.flac"}, {"/o/U.mp3", "/l/u.ogg"}},
                  {"/o/T (c).mp3", "/o/T (a).mp3", "/o/U.mp3"}},
        ClashCase{
            "ByFolderWhenNamesAreEqual",
            {{"/o/T.mp3", "/l/x/a.ogg"}, {"/o/T.mp3", "/l/y/a.ogg"}, {"/o/T.mp3", "/l/y/b.ogg"}},
            {"/o/T (x).mp3", "/o/T (y).mp3", "/o/T (b).mp3"}},
        ClashCase{"ByNameWithItsExtension",
                  {{"/o/T.mp3", "/l/a.ogg"}, {"/o/T.mp3", "/l/a.flac"}},
                  {"/o/T (a.ogg).mp3", "/o/T (a.flac).mp3"}},
        ClashCase{
            "ByFolderThenExtension",
            {{"/o/T.mp3", "/l/x/a.ogg"}, {"/o/T.mp3", "/l/x/a.flac"}, {"/o/T.mp3", "/l/y/a.ogg"}},
            {"/o/T (a.ogg).mp3", "/o/T (a.flac).mp3", "/o/T (y).mp3"}},
        // Names that differ in case only are one name on FAT, in any script.
        ClashCase{"CaseOnly",
                  {{"/o/Song.mp3", "/l/a/Song.ogg"}, {"/o/song.mp3", "/l/b/song.ogg"}},
                  {"/o/Song (a).mp3", "/o/song (b).mp3"}},
        ClashCase{"CaseOnlyBeyondAscii",
                  {{"/o/Élan/T.mp3", "/l/1.ogg"}, {"/o/élan/T.mp3", "/l/2.ogg"}},
                  {"/o/Élan/T (1).mp3", "/o/élan/T (2).mp3"}},
        // Alike in every label: numbered in the order of their paths, not the batch's.
        ClashCase{"AlikeAreNumbered",
                  {{"/o/T.mp3", "/l/2/x/a.ogg"}, {"/o/T.mp3", "/l/1/x/a.ogg"}},
                  {"/o/T (2).mp3", "/o/T.mp3"}},
        // A label that comes to another source's own name.
        ClashCase{
            "LabelMeetsAnotherName",
            {{"/o/T.mp3", "/l/a.ogg"}, {"/o/T.mp3", "/l/b.ogg"}, {"/o/T (a).mp3", "/l/z.ogg"}},
            {"/o/T (a).mp3", "/o/T (b).mp3", "/o/T (a) (2).mp3"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A source added to a batch leaves the names of the others as they were: a rerun that skips
// existing files finds each one's MP3 where it was.
TEST(Clash, ASourceMoreKeepsTheOthersNames) {
    // b and c clash on their own and take labels from their own names.
    const std::vector<CPatternName> before = {{"/o/T.mp3", "/l/b.ogg"}, {"/o/T.mp3", "/l/c.ogg"}};
    std::vector<CPatternName> after = before;
    // Adding a.ogg at the front adds a third clash but leaves b and c with the same labels, since
    // no label depends on a source's position.
    after.insert(after.begin(), {"/o/T.mp3", "/l/a.ogg"});
    const std::vector<std::string> first = SettleNameClashes(before);
    const std::vector<std::string> second = SettleNameClashes(after);
    EXPECT_EQ(first, (std::vector<std::string>{"/o/T (b).mp3", "/o/T (c).mp3"}));
    EXPECT_EQ(second, (std::vector<std::string>{"/o/T (a).mp3", "/o/T (b).mp3", "/o/T (c).mp3"}));
}

TEST(NameFields, ReadFromTheComments) {
    fixtures::TempDir dir;
    fixtures::OggStream stream;
    // A tenth of a second of mono at 8000 Hz keeps the file small.
    stream.rate = 8000;
    stream.channels = 1;
    stream.frames = 800;
    // Keys match in any case and the first of a repeated key wins: "First" over "Second", and
    // "7/12" over "9". "Album Artist" fills albumartist, and COMMENT is not a field.
    stream.comments = {{"artist", "First"},        {"ARTIST", "Second"},   {"Album Artist", "AA"},
                       {"TRACKNUMBER", "7/12"},    {"DISCNUMBER", "02/3"}, {"DATE", "2001-05"},
                       {"GENRE", "Jazz"},          {"TITLE", "T"},         {"ALBUM", "Al"},
                       {"COMMENT", "not a field"}, {"TRACKNUMBER", "9"}};
    fixtures::WriteOgg(dir.File("t.ogg"), stream);
    const CNameFields fields = ReadNameFields(dir.File("t.ogg"));
    // Track "7/12" keeps its number before the "/" padded to two digits, giving "07". Disc "02/3"
    // keeps its number without a leading zero, giving "2".
    const CNameFields expected = {{"artist", "First"}, {"albumartist", "AA"}, {"album", "Al"},
                                  {"title", "T"},      {"track", "07"},       {"disc", "2"},
                                  {"date", "2001-05"}, {"genre", "Jazz"}};
    EXPECT_EQ(fields, expected);

    // A track that is no number, an empty title: not there.
    stream.comments = {{"TRACKNUMBER", "A1"}, {"TITLE", ""}, {"TRACKNUMBER", "123"}};
    fixtures::WriteOgg(dir.File("u.ogg"), stream);
    // "A1" is no number, so the later "123" is used, unpadded since it already has three digits.
    // The empty title is left out.
    EXPECT_EQ(ReadNameFields(dir.File("u.ogg")), (CNameFields{{"track", "123"}}));

    fixtures::WriteTextFile(dir.File("text.ogg"), "not an Ogg file");
    // A file that is not Ogg, like one that is missing, yields no fields at all.
    EXPECT_TRUE(ReadNameFields(dir.File("text.ogg")).empty());
    EXPECT_TRUE(ReadNameFields(dir.File("missing.ogg")).empty());
}

}  // namespace
