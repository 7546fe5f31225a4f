// A music library mirrored to MP3 by the built quillon-convert: folders named on the command
// line, the folder tree kept, names from tags, and reruns that skip what is there.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/Library.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/TempDir.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string Quoted(const std::string& arg) {
    std::string quoted = "'";
    for (const char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The contents of every file below folder, by relative path.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& file : fixtures::FilesBelow(folder))
        files[file] = ReadAll(folder + "/" + file);
    return files;
}

struct LibraryCase {
    const char* label;
    std::vector<std::string> options;
    // Where each library file's MP3 goes, in the library's order, then the added file's.
    std::vector<std::string> expected;
};

class LibraryConvert : public testing::TestWithParam<LibraryCase> {
protected:
    void SetUp() override {
        m_library = fixtures::WriteLibrary(Lib());
        ::mkdir(Out().c_str(), 0755);
    }
    std::string Lib() const { return m_dir.File("lib"); }
    std::string Out() const { return m_dir.File("out"); }

    // Runs the program on the library folder with the case's options and more; the status.
    int Run(const std::vector<std::string>& more) {
        std::string command = "HOME=" + Quoted(m_dir.Path()) +
                              " XDG_CONFIG_HOME=" + Quoted(m_dir.File("config")) + " " +
                              Quoted(QUILLON_CONVERT) + " -o " + Quoted(Out());
        for (const std::string& option : GetParam().options)
            command += " " + Quoted(option);
        for (const std::string& option : more)
            command += " " + Quoted(option);
        command += " " + Quoted(Lib()) + " >" + Quoted(m_dir.File("log.txt")) + " 2>&1";
        const int status = std::system(command.c_str());
        m_log = ReadAll(m_dir.File("log.txt"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void ExpectMp3(const std::string& relative, uint64_t frames) {
        SCOPED_TRACE(relative);
        fixtures::Mp3Info info;
        ASSERT_NO_THROW(info = fixtures::DecodeMp3(Out() + "/" + relative));
        EXPECT_EQ(info.rate, 22050);
        EXPECT_EQ(info.channels, 1);
        EXPECT_NEAR(static_cast<double>(info.frames), static_cast<double>(frames), 1.0);
    }

    fixtures::TempDir m_dir;
    std::vector<fixtures::LibraryFile> m_library;
    std::string m_log;
};

TEST_P(LibraryConvert, MirrorThenBringUpToDate) {
    const std::vector<std::string>& expected = GetParam().expected;
    ASSERT_EQ(expected.size(), m_library.size() + 1);
    // An MP3 already where the first file's goes is kept as it is: the file is numbered.
    const std::string kept = "not to be overwritten";
    std::ofstream(Out() + "/" + expected[0]) << kept;

    ASSERT_EQ(Run({}), 0) << m_log;
    EXPECT_EQ(ReadAll(Out() + "/" + expected[0]), kept);
    std::vector<std::string> written = {expected[0]};
    const std::string first = expected[0].substr(0, expected[0].size() - 4) + " (2).mp3";
    ExpectMp3(first, m_library[0].frames);
    written.push_back(first);
    for (size_t i = 1; i < m_library.size(); ++i) {
        ExpectMp3(expected[i], m_library[i].frames);
        written.push_back(expected[i]);
    }
    // Nothing else: the hidden folder's file is not converted.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(fixtures::FilesBelow(Out()), written);

    // Again, skipping what exists: nothing is converted, and that is no failure.
    const auto before = Snapshot(Out());
    ASSERT_EQ(Run({"--skip-existing"}), 0) << m_log;
    EXPECT_EQ(Snapshot(Out()), before);
    EXPECT_NE(m_log.find("Skipped: " + Out() + "/" + expected[1] + " already exists."),
              std::string::npos)
        << m_log;
    EXPECT_NE(m_log.find("0 of 5 files converted, 5 skipped: their MP3 files already exist."),
              std::string::npos)
        << m_log;
    EXPECT_EQ(m_log.find("Converting status"), std::string::npos) << m_log;

    // One source more: only it is converted.
    const fixtures::LibraryFile added = fixtures::AddToLibrary(Lib());
    ASSERT_EQ(Run({"--skip-existing"}), 0) << m_log;
    auto after = Snapshot(Out());
    ASSERT_EQ(after.count(expected.back()), 1u) << m_log;
    ExpectMp3(expected.back(), added.frames);
    after.erase(expected.back());
    EXPECT_EQ(after, before);
    EXPECT_NE(m_log.find("1 of 6 files converted, 5 skipped: their MP3 files already exist."),
              std::string::npos)
        << m_log;
}

// Skipping from the first run on: two sources that come to one name within the batch are both
// converted, the second numbered, not skipped because of the first.
TEST_P(LibraryConvert, SkippingFromTheStartConvertsEverySource) {
    const std::vector<std::string>& expected = GetParam().expected;
    ASSERT_EQ(Run({"--skip-existing"}), 0) << m_log;
    for (size_t i = 0; i < m_library.size(); ++i)
        ExpectMp3(expected[i], m_library[i].frames);
    std::vector<std::string> written(expected.begin(), expected.end() - 1);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(fixtures::FilesBelow(Out()), written);
    EXPECT_EQ(m_log.find("Skipped"), std::string::npos) << m_log;
}

const char* const kPattern = fixtures::LIBRARY_PATTERN;

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryConvert,
    testing::Values(
        // The default: flat, the sources' names, numbered on a clash.
        LibraryCase{
            "Flat", {}, {"top.mp3", "01.mp3", "02.mp3", "Q: \"A|B\"?.mp3", "part.mp3", "new.mp3"}},
        LibraryCase{
            "FolderTreeKept",
            {"--keep-folders"},
            {"top.mp3", "Rock/Band A/01.mp3", "Rock/Band A/02.mp3",
             "Rock/Band A/Live/Q: \"A|B\"?.mp3", "Rock/Band A/Live/part.mp3", "Rock/new.mp3"}},
        // Untagged and partly tagged files keep their names; equal tags are told apart by the
        // sources' own names.
        LibraryCase{
            "NamesFromTags",
            {"--name", kPattern},
            {"top.mp3", "Band A/First/01 Opening (01).mp3", "Band A/First/01 Opening (02).mp3",
             "AC_DC/Live/03 Who_ _Me__.mp3", "part.mp3", "Band B/Second/12 New.mp3"}},
        LibraryCase{"Both",
                    {"--keep-folders", "--name", kPattern},
                    {"top.mp3", "Rock/Band A/Band A/First/01 Opening (01).mp3",
                     "Rock/Band A/Band A/First/01 Opening (02).mp3",
                     "Rock/Band A/Live/AC_DC/Live/03 Who_ _Me__.mp3", "Rock/Band A/Live/part.mp3",
                     "Rock/Band B/Second/12 New.mp3"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A folder the tree needs cannot be made where a file stands: that file fails with the reason,
// the others are converted.
TEST(LibraryConvertFolders, AFolderThatCannotBeMadeIsReported) {
    fixtures::TempDir dir;
    const auto library = fixtures::WriteLibrary(dir.File("lib"));
    ::mkdir(dir.File("out").c_str(), 0755);
    std::ofstream(dir.File("out/Rock")) << "a file where a folder should be";
    const std::string command =
        "HOME=" + Quoted(dir.Path()) + " XDG_CONFIG_HOME=" + Quoted(dir.File("config")) + " " +
        Quoted(QUILLON_CONVERT) + " --keep-folders -o " + Quoted(dir.File("out")) + " " +
        Quoted(dir.File("lib")) + " >" + Quoted(dir.File("log.txt")) + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string log = ReadAll(dir.File("log.txt"));
    EXPECT_EQ(WEXITSTATUS(status), 1) << log;
    EXPECT_NE(
        log.find("Fail to create folder " + dir.File("out/Rock/Band A") + " (Not a directory) !"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("1 of 5 files converted, 4 failed."), std::string::npos) << log;
    EXPECT_EQ(fixtures::FilesBelow(dir.File("out")), (std::vector<std::string>{"Rock", "top.mp3"}));
}

// Sources whose names differ only in case: without a pattern each keeps its own name, as the
// folder it comes from does; names from tags are meant for players on FAT, where the two would
// be one file, so there each is told apart by its folder.
TEST(LibraryConvertFolders, NamesDifferingInCaseAreOneNameOnlyWithAPattern) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {"Song.mp3", "song.mp3"}},
        {{"--name", "{name}"}, {"Song (a).mp3", "song (b).mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no pattern" : "pattern");
        fixtures::TempDir dir;
        ::mkdir(dir.File("lib").c_str(), 0755);
        ::mkdir(dir.File("lib/a").c_str(), 0755);
        ::mkdir(dir.File("lib/b").c_str(), 0755);
        ::mkdir(dir.File("out").c_str(), 0755);
        fixtures::OggStream stream;
        stream.rate = 22050;
        stream.channels = 1;
        stream.frames = 22050 / 2;
        fixtures::WriteOgg(dir.File("lib/a/Song.ogg"), stream);
        fixtures::WriteOgg(dir.File("lib/b/song.ogg"), stream);
        std::string command = "HOME=" + Quoted(dir.Path()) +
                              " XDG_CONFIG_HOME=" + Quoted(dir.File("config")) + " " +
                              Quoted(QUILLON_CONVERT) + " -j 1 -o " + Quoted(dir.File("out"));
        for (const std::string& option : c.options)
            command += " " + Quoted(option);
        command += " " + Quoted(dir.File("lib")) + " >" + Quoted(dir.File("log.txt")) + " 2>&1";
        const int status = std::system(command.c_str());
        const std::string log = ReadAll(dir.File("log.txt"));
        EXPECT_EQ(WEXITSTATUS(status), 0) << log;
        EXPECT_EQ(fixtures::FilesBelow(dir.File("out")), c.expected) << log;
    }
}

// Names from tags, existing files skipped, run again after a source with the same tags is
// added that comes first in the folder: each source keeps its MP3, the new one gets its own,
// and nothing is converted twice.
TEST(LibraryConvertFolders, NamesFromEqualTagsStayWithTheirSourcesFromRunToRun) {
    fixtures::TempDir dir;
    ::mkdir(dir.File("lib").c_str(), 0755);
    fixtures::OggStream stream;
    stream.rate = 22050;
    stream.channels = 1;
    stream.comments = {{"TITLE", "T"}};
    const auto write = [&](const std::string& name, uint64_t frames) {
        stream.frames = frames;
        fixtures::WriteOgg(dir.File("lib/" + name), stream);
    };
    const auto run = [&dir](std::string& log) {
        const std::string command =
            "HOME=" + Quoted(dir.Path()) + " XDG_CONFIG_HOME=" + Quoted(dir.File("config")) + " " +
            Quoted(QUILLON_CONVERT) + " --name {title} --skip-existing -o " +
            Quoted(dir.File("out")) + " " + Quoted(dir.File("lib")) + " >" +
            Quoted(dir.File("log.txt")) + " 2>&1";
        const int status = std::system(command.c_str());
        log = ReadAll(dir.File("log.txt"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Lengths tell the MP3s apart.
    write("b.ogg", 2205);
    write("c.ogg", 4410);
    std::string log;
    ASSERT_EQ(run(log), 0) << log;
    EXPECT_EQ(fixtures::FilesBelow(dir.File("out")),
              (std::vector<std::string>{"T (b).mp3", "T (c).mp3"}));
    const auto before = Snapshot(dir.File("out"));

    write("a.ogg", 6615);
    ASSERT_EQ(run(log), 0) << log;
    EXPECT_NE(log.find("1 of 3 files converted, 2 skipped"), std::string::npos) << log;
    auto after = Snapshot(dir.File("out"));
    ASSERT_EQ(after.count("T (a).mp3"), 1u) << log;
    EXPECT_NEAR(static_cast<double>(fixtures::DecodeMp3(dir.File("out/T (a).mp3")).frames), 6615,
                1.0);
    after.erase("T (a).mp3");
    EXPECT_EQ(after, before);
}

}  // namespace
