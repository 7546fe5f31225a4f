// Opening sources and settings files: only regular files, and never a wait.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "platform/IniFile.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own for one test.
struct Scratch {
    // mkdtemp rewrites the XXXXXX in the pattern's own buffer and creates that folder, which is
    // why the pattern is a writable string. path takes the name it returns.
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "quillon-fs-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    // remove_all does not follow symbolic links, so the links the cases make to /dev/zero or to
    // files are removed without touching their targets.
    ~Scratch() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Runs open and gives up after a while instead of hanging the suite: a reader blocked on a
// named pipe is released by a writer opening it.
template <typename T>
T WithoutHanging(const std::string& maybePipe, std::function<T()> open) {
    // std::launch::async puts open on a thread of its own, so this thread can stop waiting after
    // ten seconds even if open never returns.
    auto result = std::async(std::launch::async, open);
    if (result.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "opening " << maybePipe << " blocked";
        // A reader blocked opening a named pipe is released once a writer opens it. O_NONBLOCK
        // keeps this open from waiting itself when no reader is there or the path is no pipe; then
        // it fails and nothing is closed.
        const int writer = ::open(maybePipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    // get still waits for the open to finish, which the writer above makes possible for a pipe,
    // and hands back whatever it returned.
    return result.get();
}

struct OpenCase {
    const char* name;
    // make builds the path's target inside the test's own scratch folder before the open is tried.
    std::function<std::string(const Scratch&)> make;  // returns the path to open
    std::string reason;                               // empty: opens
};

class OpenRegularFileTest : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenRegularFileTest, OpensOnlyRegularFilesAndNeverWaits) {
    Scratch scratch;
    const std::string path = GetParam().make(scratch);
    std::string reason;
    // The reason string is filled by OpenRegularFile only when it refuses the path; on success it
    // is shown only if the assertion fails.
    const int fd = WithoutHanging<int>(path, [&] { return OpenRegularFile(path, &reason); });
    if (GetParam().reason.empty()) {
        ASSERT_GE(fd, 0) << reason;
        char c = 0;
        // Reading the one "x" byte shows the descriptor really points at the file the case wrote.
        EXPECT_EQ(::read(fd, &c, 1), 1);
        // However the open was done, the descriptor must come back in blocking mode and marked
        // close-on-exec, so child processes do not inherit it.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ::close(fd);
    } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(reason, GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenRegularFileTest,
    testing::Values(OpenCase{"RegularFile",
                             [](const Scratch& s) {
                                 // The temporary ofstream writes and closes within this statement,
                                 // so the file holds its byte before the path is returned.
                                 std::ofstream(s.File("a.ogg")) << "x";
                                 return s.File("a.ogg");
                             },
                             ""},
                    OpenCase{"LinkToARegularFile",
                             [](const Scratch& s) {
                                 std::ofstream(s.File("a.ogg")) << "x";
                                 // A link to a regular file must open, so the check judges the
                                 // link's target, not the link.
                                 fs::create_symlink(s.File("a.ogg"), s.File("link.ogg"));
                                 return s.File("link.ogg");
                             },
                             ""},
                    OpenCase{"Missing", [](const Scratch& s) { return s.File("gone.ogg"); },
                             "No such file or directory"},
                    OpenCase{"Folder",
                             [](const Scratch& s) {
                                 fs::create_directory(s.File("dir.ogg"));
                                 return s.File("dir.ogg");
                             },
                             "Is a directory"},
                    OpenCase{"NamedPipe",
                             [](const Scratch& s) {
                                 // EXPECT rather than ASSERT, because ASSERT can only be used in
                                 // functions returning void and this lambda returns the path.
                                 EXPECT_EQ(::mkfifo(s.File("pipe.ogg").c_str(), 0644), 0);
                                 return s.File("pipe.ogg");
                             },
                             "Not a regular file"},
                    OpenCase{"LinkToAnEndlessDevice",
                             [](const Scratch& s) {
                                 // Opening /dev/zero does not block, but reading it never ends, so
                                 // it must be refused before any read.
                                 fs::create_symlink("/dev/zero", s.File("zero.ogg"));
                                 return s.File("zero.ogg");
                             },
                             "Not a regular file"},
                    OpenCase{"FileStandingInAFolderPath",
                             [](const Scratch& s) {
                                 std::ofstream(s.File("file")) << "x";
                                 // "file" is a regular file, so a path through it fails with the
                                 // not-a-directory error.
                                 return s.File("file/a.ogg");
                             },
                             "Not a directory"}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST(IniFileLoad, ANamedPipeOrADeviceIsNoSettingsFile) {
    Scratch scratch;
    const std::string pipe = scratch.File("Config.ini");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    CIniFile ini;
    // The pipe case goes through WithoutHanging because a blocking open of a FIFO with no writer
    // would stall the test.
    EXPECT_FALSE(WithoutHanging<bool>(pipe, [&] { return ini.Load(pipe); }));
    EXPECT_EQ(ini.Text(), "");

    const std::string zero = scratch.File("Zero.ini");
    fs::create_symlink("/dev/zero", zero);
    // The same CIniFile is reused, so the empty Text also shows that the failed pipe load left
    // nothing behind.
    EXPECT_FALSE(ini.Load(zero));
    EXPECT_EQ(ini.Text(), "");
}

TEST(IniFileLoad, ReadsNoMoreThanItsCap) {
    Scratch scratch;
    const std::string path = scratch.File("Config.ini");
    {
        std::ofstream out(path, std::ios::binary);
        out << "[MP3]\nLameBits=5\n";
        // The comment line alone fills the cap, which pushes the [OUTPUT] section past it, while
        // [MP3] stays inside.
        out << std::string(INI_READ_CAP, ';') << "\n";  // one long comment line
        out << "[OUTPUT]\nDesDir=/far/away/\n";
    }
    ASSERT_GT(fs::file_size(path), INI_READ_CAP);
    CIniFile ini;
    ASSERT_TRUE(ini.Load(path));
    EXPECT_EQ(ini.GetInt("MP3", "LameBits", 11), 5);
    EXPECT_FALSE(ini.Find("OUTPUT", "DesDir").has_value());
    // The kept text may exceed the cap by at most two bytes.
    EXPECT_LE(ini.Text().size(), INI_READ_CAP + 2);
}

}  // namespace
