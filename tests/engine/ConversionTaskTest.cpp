/*
 * Tests CConversionTask's defaults, its member-wise copy and SamplesToSeconds, along with the free
 * functions that create folders and pick free output names: CreateDirectoryTree, MakeUniqueName,
 * CreateUniqueFile and NumberedName. The file-system tests each run in a fresh folder under the
 * temporary directory, which the DirectoryTreeTest fixture creates before the test and removes
 * afterwards. The long-name cases check that a numbered name stays within 255 bytes and is cut
 * only between whole UTF-8 characters, using the local IsValidUtf8 checker.
 */
#include "engine/ConversionTask.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Types of -1 and all-ones rates and channels are the "unknown" marks; the three stage flags start
// at zero.
TEST(ConversionTask, DefaultsMarkEveryFormatUnknown) {
    CConversionTask task;
    EXPECT_TRUE(task.m_sourcePath.empty());
    EXPECT_TRUE(task.m_destPath.empty());
    EXPECT_EQ(task.m_sourceType, -1);
    EXPECT_EQ(task.m_destType, -1);
    EXPECT_EQ(task.m_sourceRate, 0xFFFFFFFFu);
    EXPECT_EQ(task.m_sourceChannels, 0xFFFFFFFFu);
    EXPECT_EQ(task.m_destRate, 0xFFFFFFFFu);
    EXPECT_EQ(task.m_destChannels, 0xFFFFFFFFu);
    EXPECT_EQ(task.m_decoding.load(), 0);
    EXPECT_EQ(task.m_encoding.load(), 0);
    EXPECT_EQ(task.m_processing.load(), 0);
}

TEST(ConversionTask, CopiesMemberWise) {
    CConversionTask task;
    task.m_sourcePath = "/music/a.ogg";
    task.m_destPath = "/out/a.mp3";
    task.m_sourceRate = 48000;
    task.m_destRate = 44100;
    task.m_sourceChannels = 6;
    task.m_destChannels = 2;
    task.m_totalSamples = 882000;
    task.m_ratio = 0.5;
    task.m_needsProcessing = 1;
    task.m_decoding = 1;
    // The copy also carries the current value of the atomic m_decoding, as checked below.
    CConversionTask copy = task;
    copy.m_destPath = "/out/a (2).mp3";  // the worker's copy may rename; the original keeps its
    EXPECT_EQ(task.m_destPath, "/out/a.mp3");
    EXPECT_EQ(copy.m_sourcePath, task.m_sourcePath);
    EXPECT_EQ(copy.m_sourceRate, 48000u);
    EXPECT_EQ(copy.m_destChannels, 2u);
    EXPECT_EQ(copy.m_totalSamples, 882000u);
    EXPECT_EQ(copy.m_ratio, 0.5);
    EXPECT_EQ(copy.m_needsProcessing, 1);
    EXPECT_EQ(copy.m_decoding.load(), 1);
}

// The sample count covers all channels, so seconds are samples divided by rate times channels.
struct SecondsCase {
    uint32_t rate, channels;
    uint64_t samples;
    float seconds;
};

class SamplesToSecondsTest : public testing::TestWithParam<SecondsCase> {};

TEST_P(SamplesToSecondsTest, UsesTheDestinationFormat) {
    CConversionTask task;
    // The source values differ from every case's destination values, so reading them would change
    // the result.
    task.m_sourceRate = 96000;  // never used
    task.m_sourceChannels = 8;
    task.m_destRate = GetParam().rate;
    task.m_destChannels = GetParam().channels;
    EXPECT_FLOAT_EQ(task.SamplesToSeconds(GetParam().samples), GetParam().seconds);
}

// Examples: 88200 samples at 44100 Hz stereo give 88200 / 88200 = 1.0 s, and 4000 samples at 8000
// Hz mono give 0.5 s; the last count, 8.82e9, is above 2^32 (about 4.29e9).
INSTANTIATE_TEST_SUITE_P(Formats, SamplesToSecondsTest,
                         testing::Values(SecondsCase{44100, 2, 88200, 1.0f},
                                         SecondsCase{8000, 1, 4000, 0.5f},
                                         SecondsCase{22050, 2, 0, 0.0f},
                                         // Beyond 32 bits of samples: the count is not truncated.
                                         SecondsCase{44100, 2, 88200ull * 100000, 100000.0f}));

class DirectoryTreeTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent processes and tests out of each other's
        // folders.
        m_root = fs::temp_directory_path() /
                 ("quillon-tree-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that had the same process id and test name.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

// Three levels are missing below the root; a second call with a trailing "/" on the now-existing
// tree must still succeed.
TEST_F(DirectoryTreeTest, CreatesAMissingChainParentsFirst) {
    const fs::path leaf = m_root / "Out" / "Rock" / "Live";
    ASSERT_TRUE(CreateDirectoryTree(leaf.string()));
    EXPECT_TRUE(fs::is_directory(leaf));
    EXPECT_TRUE(fs::is_directory(m_root / "Out" / "Rock"));
    EXPECT_TRUE(CreateDirectoryTree((leaf.string() + "/")));  // trailing separator
}

TEST_F(DirectoryTreeTest, ExistingFolderSucceedsWithoutChange) {
    fs::create_directories(m_root / "Here");
    EXPECT_TRUE(CreateDirectoryTree((m_root / "Here").string()));
    // Zero entries shows that the call created nothing inside the existing folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "Here"), fs::directory_iterator()), 0);
}

TEST_F(DirectoryTreeTest, FailsWhereARegularFileStandsInThePath) {
    std::ofstream(m_root / "file") << "x";
    // A regular file in the middle of the path makes the call fail, and nothing may be created
    // below it.
    EXPECT_FALSE(CreateDirectoryTree((m_root / "file" / "sub" / "deeper").string()));
    EXPECT_FALSE(CreateDirectoryTree((m_root / "file").string()));  // a file is not a folder
    EXPECT_FALSE(fs::exists(m_root / "file" / "sub"));
}

// An empty name fails; a relative name resolves against the current directory, which is moved to
// the root and then restored.
TEST_F(DirectoryTreeTest, RelativeAndEmptyNames) {
    EXPECT_FALSE(CreateDirectoryTree(""));
    const fs::path old = fs::current_path();
    fs::current_path(m_root);
    EXPECT_TRUE(CreateDirectoryTree("rel/a/b"));
    EXPECT_TRUE(fs::is_directory(m_root / "rel" / "a" / "b"));
    fs::current_path(old);
}

TEST_F(DirectoryTreeTest, LongPathsAreNotCut) {
    // Segments of 40 bytes are added until the path reaches at least 600 characters, so each name
    // stays under the per-name limit and only the total length is tested.
    std::string path = m_root.string();
    while (path.size() < 600)
        path += "/" + std::string(40, 'd');
    EXPECT_TRUE(CreateDirectoryTree(path));
    EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace

namespace {

TEST_F(DirectoryTreeTest, UniqueNamesTakeTheFirstFreeNumber) {
    const std::string song = (m_root / "song.mp3").string();
    std::ofstream(song) << "1";
    // Numbering starts at 2, and the first number that is not taken wins.
    EXPECT_EQ(MakeUniqueName(song), (m_root / "song (2).mp3").string());
    std::ofstream(m_root / "song (2).mp3") << "2";
    EXPECT_EQ(MakeUniqueName(song), (m_root / "song (3).mp3").string());
    // A folder of that name counts as taken too.
    fs::create_directories(m_root / "song (3).mp3");
    EXPECT_EQ(MakeUniqueName(song), (m_root / "song (4).mp3").string());
}

// A link whose target is gone still takes its name: nothing can be created under it.
TEST_F(DirectoryTreeTest, UniqueNamesPassDanglingLinks) {
    const std::string song = (m_root / "song.mp3").string();
    std::ofstream(song) << "1";
    fs::create_symlink(m_root / "gone.mp3", m_root / "song (2).mp3");
    // fs::exists follows a link and would call "song (2).mp3" absent, so expecting (3) shows that
    // the name check looks at the link itself.
    EXPECT_EQ(MakeUniqueName(song), (m_root / "song (3).mp3").string());

    // The plain name itself a dangling link: the file goes under the next free number.
    const std::string plain = (m_root / "x.mp3").string();
    fs::create_symlink(m_root / "gone.mp3", plain);
    fs::create_symlink(m_root / "gone.mp3", m_root / "x (2).mp3");
    std::string path = plain;
    // path goes in and comes out as the name actually created; the result is a descriptor, or
    // negative with errno set.
    const int fd = CreateUniqueFile(path, plain);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_EQ(path, (m_root / "x (3).mp3").string());
    // Creating the file through a dangling link would have made gone.mp3, so its absence shows the
    // file went to x (3).mp3 without following any link.
    EXPECT_FALSE(fs::exists(m_root / "gone.mp3"));
}

TEST_F(DirectoryTreeTest, UniqueNamesSplitOnlyTheFileName) {
    // The dot in the folder "v1.2" must not be taken for an extension; only the last dot of the
    // file name splits it, so "a.live.mp3" becomes "a.live (2).mp3" and "track" becomes "track
    // (2)".
    fs::create_directories(m_root / "v1.2");
    const std::string noExt = (m_root / "v1.2" / "track").string();
    EXPECT_EQ(MakeUniqueName(noExt), (m_root / "v1.2" / "track (2)").string());
    const std::string twoDots = (m_root / "v1.2" / "a.live.mp3").string();
    EXPECT_EQ(MakeUniqueName(twoDots), (m_root / "v1.2" / "a.live (2).mp3").string());
}

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4; any other lead, such as a stray continuation byte, fails.
        const size_t length = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

struct LongNameCase {
    const char* name;
    std::string base;  // of a file name that fills the file system's limit with ".mp3"
    unsigned long number;
};

class LongNameTest : public testing::TestWithParam<LongNameCase> {};

TEST_P(LongNameTest, TheNumberAlwaysFitsAndCharactersStayWhole) {
    const LongNameCase& c = GetParam();
    // The folder prefix is stripped so that only the file name is measured.
    const std::string numbered = NumberedName("/music/out/" + c.base + ".mp3", c.number);
    const std::string name = numbered.substr(std::string("/music/out/").size());
    EXPECT_LE(name.size(), 255u);
    EXPECT_GE(name.size(), 251u);  // cut no more than needed
    const std::string tail = " (" + std::to_string(c.number) + ").mp3";
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
    // rfind at position 0 returning 0 means the kept stem is a prefix of base.
    EXPECT_EQ(c.base.rfind(name.substr(0, name.size() - tail.size()), 0), 0u);
    EXPECT_TRUE(IsValidUtf8(name));
}

// Worked numbers: ASCII 251 + ".mp3" is 255 bytes, and with " (2).mp3" (8 bytes) the stem becomes
// 247. With 123456 the tail is 13 bytes, leaving a 242-byte stem. For 3-byte characters the budget
// is 247, so 82 whole characters (246 bytes) fit and the name is 254 bytes. For 4-byte characters
// with " (10).mp3", "ab" plus 61 characters fills exactly 246 bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, LongNameTest,
    testing::Values(LongNameCase{"Ascii", std::string(251, 'a'), 2},
                    LongNameCase{"AsciiBigNumber", std::string(251, 'a'), 123456},
                    // 2-, 3- and 4-byte characters, so that any cut may land inside one.
                    LongNameCase{"TwoByteCharacters",
                                 "a" +
                                     [] {
                                         std::string s;
                                         for (int i = 0; i < 125; ++i)
                                             s += "\u00e9";
                                         return s;
                                     }(),
                                 2},
                    LongNameCase{"ThreeByteCharacters",
                                 [] {
                                     std::string s;
                                     for (int i = 0; i < 83; ++i)
                                         s += "\u266b";
                                     return s;
                                 }(),
                                 2},
                    LongNameCase{"FourByteCharacters",
                                 "ab" +
                                     [] {
                                         std::string s;
                                         for (int i = 0; i < 62; ++i)
                                             s += "\U0001F3B5";
                                         return s;
                                     }(),
                                 10}),
    [](const testing::TestParamInfo<LongNameCase>& info) { return info.param.name; });

TEST_F(DirectoryTreeTest, ALongNameTakenTwiceGetsANumberThatFits) {
    const std::string base(251, 'x');
    const std::string song = (m_root / (base + ".mp3")).string();
    std::ofstream(song) << "1";
    const std::string second = MakeUniqueName(song);
    // 251 minus 4 is 247: the stem gives up exactly the four bytes that " (2)" adds, for a
    // 255-byte name.
    EXPECT_EQ(second, (m_root / (std::string(247, 'x') + " (2).mp3")).string());
    std::ofstream(second) << "2";
    // Writing the file shows that the file system accepts the 255-byte name.
    EXPECT_TRUE(fs::exists(second));
    // With the "(2)" name taken, the next name still cuts from the plain long name, not from the
    // numbered one.
    EXPECT_EQ(MakeUniqueName(song), (m_root / (std::string(247, 'x') + " (3).mp3")).string());
}

}  // namespace
