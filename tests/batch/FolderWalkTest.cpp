// The folder walk that the window's loader and the command line both gather sources with.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "batch/FolderWalk.h"
#include "tests/fixtures/TempDir.h"

namespace fs = std::filesystem;

namespace {

class FolderWalkTest : public testing::Test {
protected:
    void SetUp() override { Copy("a.ogg"); }
    // The walk goes by names only, so any content does.
    std::string Copy(const std::string& relative) {
        const std::string target = m_dir.File(relative);
        fs::create_directories(fs::path(target).parent_path());
        std::ofstream(target) << "x";
        return target;
    }
    fixtures::TempDir m_dir;
};

}  // namespace

TEST(FolderWalk, SourceExtensionsInAnyCase) {
    for (const char* name :
         {"x.ogg", "x.OGG", "x.oGg", ".ogg", "x.oga", "x.OPUS", "x.Flac", "a.b.flac"})
        EXPECT_TRUE(HasSourceExtension(name)) << name;
    for (const char* name : {"x.og", "xogg", "x.ogg.txt", "ogg", "x.mp3", "", "x.opu", "x.fla",
                             "x.flacc", "x.spx", "x.wav", "opus", "x.o\x07g"})
        EXPECT_FALSE(HasSourceExtension(name)) << name;
}

TEST_F(FolderWalkTest, SkipsHiddenEntriesAndLinkedFolders) {
    Copy("sub/b.OGG");
    Copy("sub/deep/c.Ogg");
    Copy("sub/.hidden.ogg");
    Copy(".hid/d.ogg");
    Copy("notes.txt");
    Copy("sub/e.opus");
    Copy("sub/f.FLAC");
    Copy("sub/g.oga");
    Copy("sub/h.spx");
    fs::create_directory_symlink(m_dir.Path(), m_dir.File("sub/loop"));
    fs::create_symlink(m_dir.File("a.ogg"), m_dir.File("link.ogg"));
    fs::create_symlink(m_dir.File("gone.ogg"), m_dir.File("dangling.ogg"));

    std::vector<std::string> seen;
    EXPECT_TRUE(WalkAudioFolder(m_dir.Path(), [&](const std::string& p) {
        seen.push_back(p.substr(m_dir.Path().size()));
        return true;
    }));
    // Files of a folder first, in byte order, then its subfolders.
    EXPECT_EQ(seen, (std::vector<std::string>{"/a.ogg", "/link.ogg", "/sub/b.OGG", "/sub/e.opus",
                                              "/sub/f.FLAC", "/sub/g.oga", "/sub/deep/c.Ogg"}));

    seen.clear();
    EXPECT_FALSE(WalkAudioFolder(m_dir.Path(), [&](const std::string& p) {
        seen.push_back(p);
        return seen.size() < 2;
    }));
    EXPECT_EQ(seen.size(), 2u);
    // A stop is seen before each folder is read, also where there is nothing to visit.
    int folders = 0;
    EXPECT_FALSE(WalkAudioFolder(
        m_dir.File("sub"), [](const std::string&) { return true; },
        [&folders] { return ++folders < 2; }));
    EXPECT_EQ(folders, 2);
    EXPECT_TRUE(WalkAudioFolder(m_dir.File("no such folder"), [](const std::string&) {
        ADD_FAILURE();
        return true;
    }));
}

// Root reads any folder it may open, so the folder here is one nobody can open: its path is
// longer than the system allows. It is named with the system's reason, and the rest of the
// tree is still walked; so is a folder that is gone by the time the walk comes to it.
TEST_F(FolderWalkTest, NamesEveryFolderItCannotRead) {
    Copy("sub/b.ogg");
    Copy("z/c.ogg");
    const std::string deep = fixtures::MakeTooDeepFolder(m_dir.File("sub"), std::string(200, 'd'));
    std::vector<std::string> seen;
    std::vector<std::pair<std::string, int>> unreadable;
    const auto visit = [&](const std::string& p) {
        seen.push_back(p.substr(m_dir.Path().size()));
        return true;
    };
    const auto tell = [&](const std::string& p, int error) { unreadable.emplace_back(p, error); };
    EXPECT_TRUE(WalkAudioFolder(m_dir.Path(), visit, {}, tell));
    EXPECT_EQ(seen, (std::vector<std::string>{"/a.ogg", "/sub/b.ogg", "/z/c.ogg"}));
    EXPECT_EQ(unreadable, (std::vector<std::pair<std::string, int>>{{deep, ENAMETOOLONG}}));

    unreadable.clear();
    EXPECT_TRUE(WalkAudioFolder(m_dir.File("gone"), visit, {}, tell));
    EXPECT_EQ(unreadable, (std::vector<std::pair<std::string, int>>{{m_dir.File("gone"), ENOENT}}));
}
