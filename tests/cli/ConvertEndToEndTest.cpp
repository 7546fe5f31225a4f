// Runs the built quillon-convert on generated files and checks its MP3s with libmpg123.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/Mutants.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/SourceFixtures.h"
#include "tests/fixtures/TagTable.h"
#include "tests/fixtures/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using fixtures::OggStream;
using fixtures::Tone440;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The title TagLib reads from the MP3's tags; empty without one.
std::string TitleOf(const std::string& path) {
    TagLib::MPEG::File file(path.c_str(), false);
    return file.isValid() && file.tag() ? file.tag()->title().to8Bit(true) : std::string();
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

off_t SizeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A throw-away home: settings, outputs and the program's own files all live in it.
class ConvertCommand : public testing::Test {
protected:
    std::string Home() const { return m_dir.Path(); }
    std::string Path(const std::string& name) const { return m_dir.File(name); }

    void MakeFolder(const std::string& name) { ASSERT_EQ(::mkdir(Path(name).c_str(), 0755), 0); }

    // Starts the program with stdout and stderr going to files; returns its pid. The
    // descriptors in closed (of 0, 1, 2) are closed instead.
    pid_t Start(const std::vector<std::string>& args, const std::vector<int>& closed = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("HOME=" + Home());
        env.push_back("XDG_CONFIG_HOME=" + Home() + "/config");
        std::vector<std::string> argv = {m_program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvp, envp;
        for (auto& a : argv)
            argvp.push_back(a.data());
        argvp.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string targets[] = {"/dev/null", Path("stdout.txt"), Path("stderr.txt")};
        for (int fd = 0; fd < 3; ++fd) {
            if (std::find(closed.begin(), closed.end(), fd) != closed.end())
                posix_spawn_file_actions_addclose(&actions, fd);
            else
                posix_spawn_file_actions_addopen(&actions, fd, targets[fd].c_str(),
                                                 fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC,
                                                 0644);
        }
        // A process group of its own, whose parent is this test: were the program stopped in
        // the group of a test run that lost its parent (a run started in the background of a
        // shell that has ended), the next process to end in it would send the group a hangup.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = -1;
        const int error =
            posix_spawn(&pid, m_program.c_str(), &actions, &attributes, argvp.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0);
        return pid;
    }

    // The exit status; -signal when a signal ended the program.
    int Wait(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return -1000;
        m_stdout = ReadAll(Path("stdout.txt"));
        m_stderr = ReadAll(Path("stderr.txt"));
        if (WIFSIGNALED(status))
            return -WTERMSIG(status);
        return WEXITSTATUS(status);
    }

    int Run(const std::vector<std::string>& args, const std::vector<int>& closed = {}) {
        return Wait(Start(args, closed));
    }

    // The MP3 decodes with the format asked for, at constant bit rate, and with the source's
    // length.
    // libmp3lame leaves out the information tag when it does not fit in one frame (low bit
    // rates at low sampling rates).
    void ExpectMp3(const std::string& path, long rate, int channels, double seconds, int kbps,
                   bool tagged = true) {
        SCOPED_TRACE(path);
        fixtures::Mp3Info info;
        ASSERT_NO_THROW(info = fixtures::DecodeMp3(path));
        EXPECT_EQ(info.rate, rate);
        EXPECT_EQ(info.channels, channels);
        EXPECT_TRUE(info.IsConstantBitrate(kbps));
        // Exact to a frame when the tag lets the decoder trim the encoder's delay and padding.
        EXPECT_NEAR(static_cast<double>(info.frames), seconds * rate, tagged ? 1.0 : 2 * 1152.0);
        EXPECT_EQ(info.infoTag, tagged ? "Info" : "");
    }

    fixtures::TempDir m_dir;
    std::string m_program = QUILLON_CONVERT;
    std::string m_stdout;
    std::string m_stderr;
};

TEST_F(ConvertCommand, ConvertsEveryFileWithTheOptions) {
    fixtures::WriteOgg(Path("a.ogg"), Tone440(44100, 2, 44100));
    fixtures::WriteOgg(Path("b.ogg"), Tone440(48000, 1, 72000));
    fixtures::WriteOgg(Path("c.ogg"), Tone440(44100, 6, 22050));
    ASSERT_EQ(
        Run({"-o", Path("out/deeper"), "-b", "64", Path("a.ogg"), Path("b.ogg"), Path("c.ogg")}), 0)
        << m_stderr;
    ExpectMp3(Path("out/deeper/a.mp3"), 44100, 2, 1.0, 64);
    ExpectMp3(Path("out/deeper/b.mp3"), 44100, 1, 1.5, 64);  // 48000 Hz goes to 44100 Hz
    ExpectMp3(Path("out/deeper/c.mp3"), 44100, 2, 0.5, 64);  // six channels go to two
    EXPECT_NE(m_stdout.find("3 file(s)   "), std::string::npos);
    EXPECT_NE(m_stdout.find("Source:  " + Path("b.ogg") + "."), std::string::npos);
    EXPECT_NE(m_stdout.find("Destination: " + Path("out/deeper/b.mp3") + "."), std::string::npos);
    EXPECT_NE(m_stdout.find("Finished converting, all done."), std::string::npos);
    EXPECT_EQ(m_stdout.find("error: "), std::string::npos);
    // Nothing writes the settings file.
    EXPECT_FALSE(Exists(Home() + "/config/Quillon/Config.ini"));
}

// A batch that succeeds logs the same lines whatever runs at once, and as it always has: each
// file's block whole, in command-line order. Clock times and figures vary, so they are masked.
class ConvertLog : public ConvertCommand, public testing::WithParamInterface<const char*> {};

TEST_P(ConvertLog, ASucceedingBatchLogsItsLinesInTheirOrder) {
    fixtures::WriteOgg(Path("a.ogg"), Tone440(44100, 2, 44100 * 3));
    fixtures::WriteOgg(Path("b.ogg"), Tone440(22050, 1, 22050));
    fixtures::WriteOgg(Path("c.ogg"), Tone440(48000, 2, 48000));
    ASSERT_EQ(
        Run({"-j", GetParam(), "-o", Path("out"), Path("a.ogg"), Path("b.ogg"), Path("c.ogg")}), 0)
        << m_stderr;
    const std::string separator(99, '-');
    std::vector<std::string> expected;
    for (const char* name : {"a", "b", "c"}) {
        expected.insert(expected.end(),
                        {separator, "Start a new converting task.",
                         "Source:  " + Path(std::string(name) + ".ogg") + ".",
                         "Destination: " + Path("out/" + std::string(name) + ".mp3") + ".",
                         "Time elapsed # secs, speed #x.", "Converting status: OK."});
    }
    expected.insert(expected.end(), {separator, "Total time elapsed # secs, overall speed #x.",
                                     "Finished converting, all done."});
    // "NNN hh:mm:ss  text" lines after the batch's first line; figures become '#'.
    std::vector<std::string> lines;
    std::istringstream in(m_stdout);
    std::string line;
    std::getline(in, line);
    const std::regex prefix(R"(^\d{3} \d\d:\d\d:\d\d  )");
    const std::regex figure(R"(\d+\.\d+)");
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_search(line, prefix)) << line;
        lines.push_back(std::regex_replace(std::regex_replace(line, prefix, ""), figure, "#"));
    }
    EXPECT_EQ(lines, expected) << m_stdout;
}

INSTANTIATE_TEST_SUITE_P(FilesAtOnce, ConvertLog, testing::Values("1", "2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string("j") + info.param;
                         });

// Started with standard descriptors closed (">&-"), the program loses its log, never the audio:
// no log line may land in an MP3 that took a free descriptor.
TEST_F(ConvertCommand, ClosedStandardDescriptorsNeverReachTheMp3) {
    OggStream source = Tone440(44100, 2, 44100);
    source.comments = {{"TITLE", "Closed"}};
    fixtures::WriteOgg(Path("a.ogg"), source);
    const std::vector<std::vector<int>> cases = {{1}, {2}, {0, 1, 2}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string out = Path("out" + std::to_string(i));
        SCOPED_TRACE(out);
        ::unlink(Path("stdout.txt").c_str());
        EXPECT_EQ(Run({"-o", out, Path("a.ogg")}, cases[i]), 0) << m_stderr;
        const std::string mp3 = ReadAll(out + "/a.mp3");
        EXPECT_EQ(mp3.compare(0, 3, "ID3"), 0) << mp3.substr(0, 80);
        EXPECT_EQ(mp3.find("Converting status"), std::string::npos);
        EXPECT_EQ(TitleOf(out + "/a.mp3"), "Closed");
        ExpectMp3(out + "/a.mp3", 44100, 2, 1.0, 128);
    }
}

// Names that are all extension, or have none, keep themselves: never a bare or hidden "mp3".
TEST_F(ConvertCommand, NamesWithoutAStemKeepTheirName) {
    MakeFolder("in");
    fixtures::WriteOgg(Path("in/.ogg"), Tone440(44100, 2, 4410));
    EXPECT_EQ(Run({"-o", Path("out"), Path("in/.ogg")}), 0) << m_stdout << m_stderr;
    EXPECT_TRUE(Exists(Path("out/.ogg.mp3"))) << m_stdout;
    EXPECT_FALSE(Exists(Path("out/.mp3")));
}

TEST_F(ConvertCommand, ForcedChannelsAndRate) {
    fixtures::WriteOgg(Path("a.ogg"), Tone440(44100, 2, 44100));
    fixtures::WriteOgg(Path("m.ogg"), Tone440(16000, 1, 16000));
    ASSERT_EQ(Run({"-o", Path("out"), "-c", "mono", "-r", "22050", "-b", "32", Path("a.ogg")}), 0)
        << m_stderr;
    ExpectMp3(Path("out/a.mp3"), 22050, 1, 1.0, 32, false);
    ASSERT_EQ(Run({"-o", Path("out2"), "--channels=stereo", "--rate=auto", Path("m.ogg")}), 0)
        << m_stderr;
    ExpectMp3(Path("out2/m.mp3"), 16000, 2, 1.0, 128);
}

TEST_F(ConvertCommand, SavedSettingsAreTheDefaults) {
    ASSERT_EQ(std::system(("mkdir -p '" + Home() + "/config/Quillon'").c_str()), 0);
    const std::string config =
        "[OUTPUT]\nDesDir=" + Path("saved") + "/\n[MP3]\nLameBits=7\nLameChannel=1\nFreq=5\n";
    std::ofstream(Home() + "/config/Quillon/Config.ini") << config;
    fixtures::WriteOgg(Path("a.ogg"), Tone440(44100, 2, 44100));
    ASSERT_EQ(Run({Path("a.ogg")}), 0) << m_stderr;
    ExpectMp3(Path("saved/a.mp3"), 22050, 1, 1.0, 64);
    EXPECT_EQ(ReadAll(Home() + "/config/Quillon/Config.ini"), config);
}

TEST_F(ConvertCommand, SameNamesFromTwoFoldersAndAnExistingFile) {
    MakeFolder("one");
    MakeFolder("two");
    MakeFolder("out");
    fixtures::WriteOgg(Path("one/song.ogg"), Tone440(22050, 1, 22050));
    fixtures::WriteOgg(Path("two/song.ogg"), Tone440(22050, 2, 11025));
    fixtures::WriteOgg(Path("keep.ogg"), Tone440(22050, 1, 22050));
    const std::string kept = "not an mp3, and it stays so";
    std::ofstream(Path("out/keep.mp3")) << kept;
    ASSERT_EQ(
        Run({"-o", Path("out"), Path("one/song.ogg"), Path("two/song.ogg"), Path("keep.ogg")}), 0)
        << m_stderr;
    ExpectMp3(Path("out/song.mp3"), 22050, 1, 1.0, 128);
    ExpectMp3(Path("out/song (2).mp3"), 22050, 2, 0.5, 128);
    EXPECT_EQ(ReadAll(Path("out/keep.mp3")), kept);
    ExpectMp3(Path("out/keep (2).mp3"), 22050, 1, 1.0, 128);
}

TEST_F(ConvertCommand, UnusableFilesAreSkippedAndTheRestConverted) {
    fixtures::WriteOgg(Path("good.ogg"), Tone440(44100, 1, 44100));
    fixtures::WriteTextFile(Path("text.ogg"), "hello");
    fixtures::WriteOgg(Path("named.MP3"), Tone440(44100, 1, 44100));
    MakeFolder("folder.ogg");
    ASSERT_EQ(Run({"-o", Path("out"), Path("text.ogg"), Path("good.ogg"), Path("missing.ogg"),
                   Path("named.MP3"), Path("folder.ogg")}),
              1);
    ExpectMp3(Path("out/good.mp3"), 44100, 1, 1.0, 128);
    EXPECT_FALSE(Exists(Path("out/text.mp3")));
    EXPECT_FALSE(Exists(Path("out/named.mp3")));
    EXPECT_NE(m_stderr.find("skipped " + Path("text.ogg") + ": not a valid Ogg Vorbis stream\n"),
              std::string::npos);
    EXPECT_NE(m_stderr.find("skipped " + Path("missing.ogg") + ": no such file\n"),
              std::string::npos);
    EXPECT_NE(m_stderr.find("skipped " + Path("named.MP3") + ": not an Ogg or FLAC file"),
              std::string::npos);
    // A folder is searched, whatever its name.
    EXPECT_NE(m_stderr.find("no audio file in " + Path("folder.ogg") + "\n"), std::string::npos);
    EXPECT_NE(m_stdout.find("Finished converting, all done."), std::string::npos);
}

// A folder of the tree that cannot be read (here one whose path is beyond the system's limit,
// which root cannot open either) is named, and the run does not count as complete.
TEST_F(ConvertCommand, AFolderThatCannotBeReadIsNamedAndFails) {
    MakeFolder("in");
    fixtures::WriteOgg(Path("in/good.ogg"), Tone440(44100, 1, 4410));
    const std::string deep = fixtures::MakeTooDeepFolder(Path("in"), std::string(250, 'd'));
    EXPECT_EQ(Run({"-o", Path("out"), Path("in")}), 1);
    ExpectMp3(Path("out/good.mp3"), 44100, 1, 0.1, 128);
    EXPECT_NE(m_stderr.find("quillon-convert: could not read " + deep + ": file name too long\n"),
              std::string::npos)
        << m_stderr;
    EXPECT_NE(m_stdout.find("1 file(s)"), std::string::npos) << m_stdout;
}

// In both: gone.ogg scans well and is deleted while the first file converts, so it fails when
// its turn comes.
// A copy of the program whose encoder module holds every 12000 Hz stream while the file
// `hold` exists, as a hung disk would, with a stall limit of 300 ms. The program's file fails
// at once, but the program ends only after the stage given up on has ended.
TEST_F(ConvertCommand, AStageGivenUpOnIsWaitedForBeforeTheProgramEnds) {
    const std::string built = QUILLON_CONVERT;
    const std::string folder = built.substr(0, built.rfind('/'));
    MakeFolder("prog");
    fs::copy_file(built, Path("prog/quillon-convert"));
    fs::permissions(Path("prog/quillon-convert"), fs::perms::owner_all);
    fs::create_symlink(folder + "/standin_hold.so", Path("prog/lame_enc.so"));
    m_program = Path("prog/quillon-convert");
    const std::string hold = Path("hold");
    fixtures::WriteTextFile(hold, "hold\n");
    fixtures::WriteOgg(Path("slow.ogg"), Tone440(12000, 1, 12000 * 4));
    ::setenv("QUILLON_STANDIN_HOLD", hold.c_str(), 1);
    ::setenv("QUILLON_STAGE_STALL_MS", "300", 1);
    const pid_t pid = Start({"-o", Path("out"), Path("slow.ogg")});
    ::unsetenv("QUILLON_STANDIN_HOLD");
    ::unsetenv("QUILLON_STAGE_STALL_MS");
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 6000 && !Exists(hold + ".held"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(Exists(hold + ".held"));
    // Given up on after 0.3 s and a second's grace, the batch ends; the program still waits
    // for the stage.
    for (int i = 0;
         i < 6000 && ReadAll(Path("stdout.txt")).find("Finished converting") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(ReadAll(Path("stdout.txt")).find("Finished converting"), std::string::npos)
        << ReadAll(Path("stdout.txt"));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program ended with a stage writing";
    ::unlink(hold.c_str());
    EXPECT_EQ(Wait(pid), 1) << m_stderr;
    EXPECT_NE(m_stdout.find("error: A conversion stage stopped responding.\n"), std::string::npos)
        << m_stdout;
    EXPECT_NE(
        m_stdout.find("error: " + Path("out/slow.mp3") + " holds no audio and was removed.\n"),
        std::string::npos)
        << m_stdout;
    EXPECT_FALSE(Exists(Path("out/slow.mp3")));
}

// Ctrl-Z and fg, again and again, each stop longer than the stall limit: a stopped process is
// no stall, and the file converts whole. Between two stops the program runs until its file has
// grown, however slow the machine.
TEST_F(ConvertCommand, StoppingAndContinuingTheProgramFailsNoFile) {
    fixtures::WriteOgg(Path("a.ogg"), Tone440(44100, 2, 44100 * 30));
    ::setenv("QUILLON_STAGE_STALL_MS", "1000", 1);
    const pid_t pid = Start({"-o", Path("out"), Path("a.ogg")});
    ::unsetenv("QUILLON_STAGE_STALL_MS");
    ASSERT_GT(pid, 0);
    int status = 0;
    int stops = 0;
    off_t size = 0;
    bool reaped = false;
    for (; stops < 100; ++stops) {
        for (int i = 0; i < 12000 && !reaped && fixtures::SizeOf(Path("out/a.mp3")) <= size; ++i) {
            reaped = ::waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (reaped)
            break;
        size = fixtures::SizeOf(Path("out/a.mp3"));
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(pid, SIGCONT);
    }
    if (!reaped)
        ::waitpid(pid, &status, 0);
    m_stdout = ReadAll(Path("stdout.txt"));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << m_stdout;
    EXPECT_GE(stops, 2);
    EXPECT_EQ(m_stdout.find("stopped responding"), std::string::npos) << m_stdout;
    ExpectMp3(Path("out/a.mp3"), 44100, 2, 30.0, 128);
}

TEST_F(ConvertCommand, AFailedFileDoesNotStopTheOthersAndIsSummedUp) {
    fixtures::WriteOgg(Path("long1.ogg"), Tone440(44100, 2, 44100 * 30));
    fixtures::WriteOgg(Path("long2.ogg"), Tone440(44100, 2, 44100 * 30));
    fixtures::WriteOgg(Path("gone.ogg"), Tone440(44100, 2, 44100));
    fixtures::WriteOgg(Path("b.ogg"), Tone440(22050, 1, 22050));
    const pid_t pid = Start({"-j", "2", "-o", Path("out"), Path("long1.ogg"), Path("long2.ogg"),
                             Path("gone.ogg"), Path("b.ogg")});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 6000 && !Exists(Path("out/long1.mp3")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::unlink(Path("gone.ogg").c_str()), 0);
    EXPECT_EQ(Wait(pid), 1) << m_stderr;
    ExpectMp3(Path("out/long1.mp3"), 44100, 2, 30.0, 128);
    ExpectMp3(Path("out/long2.mp3"), 44100, 2, 30.0, 128);
    ExpectMp3(Path("out/b.mp3"), 22050, 1, 1.0, 128);
    EXPECT_NE(m_stdout.find("error: 3 of 4 files converted, 1 failed.\n"), std::string::npos)
        << m_stdout;
    EXPECT_NE(m_stdout.find("error: Failed: " + Path("gone.ogg") + ": "), std::string::npos)
        << m_stdout;
    EXPECT_NE(m_stdout.find("Finished converting, all done."), std::string::npos);
}

TEST_F(ConvertCommand, StopOnErrorFromTheSettingsStopsAtTheFailedFile) {
    ASSERT_EQ(std::system(("mkdir -p '" + Home() + "/config/Quillon'").c_str()), 0);
    std::ofstream(Home() + "/config/Quillon/Config.ini") << "[CONVERT]\nStopOnError=1\n";
    fixtures::WriteOgg(Path("long.ogg"), Tone440(44100, 2, 44100 * 30));
    fixtures::WriteOgg(Path("gone.ogg"), Tone440(44100, 2, 44100));
    fixtures::WriteOgg(Path("a.ogg"), Tone440(44100, 2, 44100));
    const pid_t pid =
        Start({"-j", "1", "-o", Path("out"), Path("long.ogg"), Path("gone.ogg"), Path("a.ogg")});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 6000 && !Exists(Path("out/long.mp3")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::unlink(Path("gone.ogg").c_str()), 0);
    EXPECT_EQ(Wait(pid), 1) << m_stderr;
    ExpectMp3(Path("out/long.mp3"), 44100, 2, 30.0, 128);
    EXPECT_FALSE(Exists(Path("out/gone.mp3")));
    EXPECT_FALSE(Exists(Path("out/a.mp3")));
    EXPECT_NE(m_stdout.find("error: 1 of 3 files converted, 1 failed, 1 not started.\n"),
              std::string::npos)
        << m_stdout;
    // The stopped batch ends as the window's does, after its summary.
    EXPECT_GT(m_stdout.find("Finished converting, all done."),
              m_stdout.find("1 of 3 files converted"));
    EXPECT_NE(m_stdout.find("Finished converting, all done."), std::string::npos);
}

TEST_F(ConvertCommand, NothingUsableConvertsNothing) {
    fixtures::WriteTextFile(Path("text.ogg"), "hello");
    EXPECT_EQ(Run({"-o", Path("out"), Path("text.ogg")}), 1);
    EXPECT_FALSE(Exists(Path("out")));
    EXPECT_NE(m_stderr.find("nothing to convert"), std::string::npos);
}

TEST_F(ConvertCommand, WrongCommandLinesConvertNothing) {
    fixtures::WriteOgg(Path("a.ogg"), Tone440(8000, 1, 800));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-o", Path("out")},
        {"-o", Path("out"), "-b", "100", Path("a.ogg")},
        {"-o", Path("out"), "-c", "surround", Path("a.ogg")},
        {"-o", Path("out"), "-r", "48000", Path("a.ogg")},
        {"-o", Path("out"), "--frobnicate", Path("a.ogg")},
        {Path("a.ogg"), "-o"},
    };
    for (const auto& args : cases) {
        EXPECT_EQ(Run(args), 2) << (args.empty() ? "" : args.back());
        EXPECT_NE(m_stderr.find("quillon-convert: "), std::string::npos);
        EXPECT_NE(m_stderr.find("\nusage: quillon-convert "), std::string::npos);
        EXPECT_EQ(m_stdout, "");
        EXPECT_FALSE(Exists(Path("out")));
    }
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_EQ(m_stdout.rfind("usage: quillon-convert ", 0), 0u);
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(m_stdout, std::string("quillon-convert ") + QUILLON_VERSION + "\n");
}

// A three-minute source, written once for the tests that stop a conversion in the middle.
const std::string& LongSource() {
    static fixtures::TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.File("long.ogg");
        OggStream source = Tone440(44100, 2, 44100ull * 180);
        source.comments = {{"TITLE", "Long"}};
        fixtures::WriteOgg(p, source);
        return p;
    }();
    return path;
}

class StopSignal : public ConvertCommand, public testing::WithParamInterface<int> {
protected:
    // Starts converting the long source (and a short one after it) and returns once its MP3
    // exists and grows.
    pid_t StartLongConversion() {
        fixtures::WriteOgg(Path("next.ogg"), Tone440(44100, 2, 44100));
        const pid_t pid = Start({"-j", "1", "-o", Path("out"), LongSource(), Path("next.ogg")});
        EXPECT_GT(pid, 0);
        const std::string mp3 = Path("out/long.mp3");
        off_t seen = -1;
        bool growing = false;
        for (int i = 0; i < 6000 && !growing; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const off_t size = SizeOf(mp3);
            growing = seen > 0 && size > seen;
            if (size > 0 && seen <= 0)
                seen = size;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "ended before the signal";
                return -1;
            }
        }
        EXPECT_TRUE(growing);
        return pid;
    }
};

TEST_P(StopSignal, FinishesTheCurrentFile) {
    const pid_t pid = StartLongConversion();
    ASSERT_GT(pid, 0);
    const std::string mp3 = Path("out/long.mp3");
    ASSERT_EQ(::kill(pid, GetParam()), 0);
    EXPECT_EQ(Wait(pid), 130) << m_stderr;
    EXPECT_NE(m_stderr.find("interrupted"), std::string::npos);
    EXPECT_FALSE(Exists(Path("out/next.mp3")));
    // The log's last line about the file says that it is cut short, and where.
    const size_t line = m_stdout.find(mp3 + " is incomplete: it holds only the first ");
    ASSERT_NE(line, std::string::npos) << m_stdout;
    EXPECT_NE(m_stdout.find(" of 03:00.", line), std::string::npos) << m_stdout;
    // The cut-short file is still a well-formed, tagged MP3 of part of the source.
    fixtures::Mp3Info info;
    ASSERT_NO_THROW(info = fixtures::DecodeMp3(mp3));
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_TRUE(info.IsConstantBitrate(128));
    EXPECT_EQ(info.infoTag, "Info");
    EXPECT_GT(info.frames, 0u);
    EXPECT_LT(info.frames, 44100ull * 180);
    // The source's tags went in first.
    EXPECT_GT(fixtures::Id3v2Size(mp3), 0u);
    EXPECT_EQ(TitleOf(mp3), "Long");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_F(StopSignal, ASecondInterruptEndsAtOnceWithAWellFormedFile) {
    const pid_t pid = StartLongConversion();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    // Two signals sent before the first is delivered arrive as one: the second goes once the
    // program has taken the first.
    for (int i = 0;
         i < 1000 && ReadAll(Path("stderr.txt")).find("interrupted") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(ReadAll(Path("stderr.txt")).find("interrupted"), std::string::npos);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    const int status = Wait(pid);
    EXPECT_TRUE(status == -SIGINT || status == 130) << status;
    // Whatever the moment, the file ends on a whole frame and decodes.
    fixtures::Mp3Info info;
    ASSERT_NO_THROW(info = fixtures::DecodeMp3(Path("out/long.mp3")));
    EXPECT_TRUE(info.IsConstantBitrate(128));
    EXPECT_GT(info.frames, 0u);
    // Ended before its end sequence, the file keeps the encoder's reserved frame as it was:
    // a silent frame the decoder counts as audio, as no Info tag marks it. Ended after it,
    // the Info frame is there and counts the audio frames after it.
    const bool tagged = !info.infoTag.empty();
    if (tagged) {
        EXPECT_EQ(info.infoTag, "Info");
        EXPECT_EQ(info.infoTagFrames, static_cast<long>(info.frameBitrates.size()));
    }
    // Frames of 417 or 418 bytes at 128 kbit/s, 44100 Hz, and nothing of a frame cut short.
    const off_t audio = SizeOf(Path("out/long.mp3")) -
                        static_cast<off_t>(fixtures::Id3v2Size(Path("out/long.mp3")));
    const off_t frames = static_cast<off_t>(info.frameBitrates.size()) + (tagged ? 1 : 0);
    EXPECT_GE(audio, frames * 417) << "tagged " << tagged;
    EXPECT_LE(audio, frames * 418) << "tagged " << tagged;
}

// The last page claims a little more than the stream holds, as a file cut short and given its
// length back by a careless tool does: the scan believes the claim, the decoder runs dry first.
TEST_F(ConvertCommand, ASourceThatStopsShortOfItsLengthIsAFailure) {
    const uint64_t frames = 44100 * 4;
    fixtures::WriteOgg(Path("full.ogg"), Tone440(44100, 2, frames));
    fixtures::WriteLengthClaimCopy(Path("full.ogg"), Path("a.ogg"), frames * 105 / 100);
    EXPECT_EQ(Run({"-o", Path("out"), Path("a.ogg")}), 1) << m_stdout << m_stderr;
    EXPECT_NE(m_stdout.find("Only 00:04.00 of 00:04.20 could be decoded from " + Path("a.ogg")),
              std::string::npos)
        << m_stdout;
    EXPECT_NE(m_stdout.find("Converting status: ERROR."), std::string::npos) << m_stdout;
    EXPECT_EQ(m_stdout.find("Converting status: OK."), std::string::npos) << m_stdout;
    fixtures::Mp3Info info;
    ASSERT_NO_THROW(info = fixtures::DecodeMp3(Path("out/a.mp3")));
    // All that the decoder gives is in it.
    const fixtures::OggDecoded decoded = fixtures::DecodeOgg(Path("a.ogg"));
    EXPECT_NEAR(static_cast<double>(info.frames), static_cast<double>(decoded.pcm.size() / 2), 1.0);
}

TEST_F(ConvertCommand, AFileSizeLimitIsAReportedWriteError) {
    fixtures::WriteOgg(Path("a.ogg"), Tone440(44100, 2, 44100 * 10));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 50000;  // inherited by the program; about 3 s at 128 kbit/s
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const pid_t pid = Start({"-o", Path("out"), Path("a.ogg")});
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(Wait(pid), 1) << m_stderr;
    EXPECT_NE(m_stdout.find("Output file write error (File too large)"), std::string::npos)
        << m_stdout;
    EXPECT_NE(m_stdout.find("Converting status: ERROR."), std::string::npos);
    EXPECT_NE(m_stdout.find(Path("out/a.mp3") + " is incomplete: it holds only the first 00:0"),
              std::string::npos)
        << m_stdout;
    // Cut back to its last whole frame, with an Info frame that counts what is there.
    EXPECT_LE(SizeOf(Path("out/a.mp3")), 50000);
    fixtures::Mp3Info info;
    ASSERT_NO_THROW(info = fixtures::DecodeMp3(Path("out/a.mp3")));
    EXPECT_GT(info.frames, 0u);
    EXPECT_EQ(info.infoTag, "Info");
    EXPECT_EQ(info.infoTagFrames, static_cast<long>(info.frameBitrates.size()));
    const fixtures::InfoSizes sizes = fixtures::ReadInfoSizes(Path("out/a.mp3"));
    EXPECT_EQ(sizes.xingBytes,
              SizeOf(Path("out/a.mp3")) - static_cast<off_t>(fixtures::Id3v2Size(Path("out/a.mp3"))));
}

// A small file system of its own at path, unmounted again at the end.
class SmallDisk {
public:
    SmallDisk(const std::string& path, const char* size) : m_path(path) {
        ::mkdir(path.c_str(), 0755);
        const std::string options = std::string("size=") + size;
        m_mounted = ::mount("quillon-small", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    // Writes a file until the disk takes no more.
    void Fill() const {
        const int fd = ::open((m_path + "/filler").c_str(), O_CREAT | O_WRONLY, 0644);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

private:
    std::string m_path;
    bool m_mounted = false;
};

// The disk is full before the first frame: no empty file named as the source is left.
TEST_F(ConvertCommand, AFullDiskBeforeTheFirstFrameLeavesNoFile) {
    fixtures::WriteOgg(Path("a.ogg"), Tone440(44100, 2, 44100 * 2));
    SmallDisk disk(Path("out"), "64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    disk.Fill();
    EXPECT_EQ(Run({"--no-tags", "-o", Path("out"), Path("a.ogg")}), 1) << m_stderr;
    EXPECT_NE(m_stdout.find("Output file write error (No space left on device)"),
              std::string::npos)
        << m_stdout;
    EXPECT_NE(m_stdout.find(Path("out/a.mp3") + " holds no audio and was removed."),
              std::string::npos)
        << m_stdout;
    EXPECT_EQ(m_stdout.find("is incomplete"), std::string::npos) << m_stdout;
    EXPECT_FALSE(Exists(Path("out/a.mp3")));
}

// The disk fills up in the middle: the file ends on its last whole frame and its Info frame
// counts what it holds.
TEST_F(ConvertCommand, AFullDiskCutsTheFileBackToItsLastWholeFrame) {
    fixtures::WriteOgg(Path("a.ogg"), Tone440(44100, 2, 44100 * 10));
    SmallDisk disk(Path("out"), "64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    EXPECT_EQ(Run({"-o", Path("out"), Path("a.ogg")}), 1) << m_stderr;
    EXPECT_NE(m_stdout.find("Output file write error (No space left on device)"),
              std::string::npos)
        << m_stdout;
    EXPECT_NE(m_stdout.find(Path("out/a.mp3") + " is incomplete: it holds only the first 00:0"),
              std::string::npos)
        << m_stdout;
    fixtures::Mp3Info info;
    ASSERT_NO_THROW(info = fixtures::DecodeMp3(Path("out/a.mp3")));
    EXPECT_GT(info.frames, 0u);
    EXPECT_EQ(info.infoTag, "Info");
    EXPECT_EQ(info.infoTagFrames, static_cast<long>(info.frameBitrates.size()));
    const off_t audio = SizeOf(Path("out/a.mp3")) -
                        static_cast<off_t>(fixtures::Id3v2Size(Path("out/a.mp3")));
    EXPECT_EQ(fixtures::ReadInfoSizes(Path("out/a.mp3")).xingBytes, audio);
    // 128 kbit/s at 44100 Hz: frames of 417 or 418 bytes, the tag frame and the audio frames.
    const off_t frames = static_cast<off_t>(info.frameBitrates.size()) + 1;
    EXPECT_GE(audio, frames * 417);
    EXPECT_LE(audio, frames * 418);
}

// The source's comments and pictures carried into the MP3, which still plays gaplessly.
class ConvertTags : public ConvertCommand, public testing::WithParamInterface<int> {};

TEST_P(ConvertTags, EveryTagAndPictureGoesInAndTheAudioStaysGapless) {
    const int version = GetParam();
    OggStream source = Tone440(44100, 2, 66150);
    source.comments = fixtures::TaggedComments();
    fixtures::WriteOgg(Path("song.ogg"), source);
    std::vector<std::string> args = {"-o", Path("out")};
    if (version == 4)
        args.insert(args.end(), {"--id3", "4"});  // 3 is the default
    args.push_back(Path("song.ogg"));
    ASSERT_EQ(Run(args), 0) << m_stdout << m_stderr;

    const std::string mp3 = Path("out/song.mp3");
    // The speech band filter changes the level: the source's ReplayGain values stay out.
    EXPECT_EQ(fixtures::CheckCarriedTags(mp3, version, false), "");
    fixtures::Mp3Info info;
    ASSERT_NO_THROW(info = fixtures::DecodeMp3(mp3));
    EXPECT_EQ(info.infoTag, "Info");
    EXPECT_EQ(info.frames, 66150u);  // libmpg123 trims what the Info frame says
    const size_t tagSize = fixtures::Id3v2Size(mp3);
    ASSERT_GT(tagSize, 5000u);  // the pictures are in it
    const fixtures::InfoSizes sizes = fixtures::ReadInfoSizes(mp3);
    EXPECT_EQ(sizes.xingBytes, static_cast<long>(SizeOf(mp3)) - static_cast<long>(tagSize));
    EXPECT_EQ(sizes.lameMusicLength, sizes.xingBytes);
}

INSTANTIATE_TEST_SUITE_P(Tags, ConvertTags, testing::Values(3, 4),
                         [](const auto& info) { return "v2_" + std::to_string(info.param); });

TEST_F(ConvertCommand, NoTagsWritesNoTag) {
    OggStream source = Tone440(44100, 2, 44100);
    source.comments = fixtures::TaggedComments();
    fixtures::WriteOgg(Path("song.ogg"), source);
    ASSERT_EQ(Run({"--no-tags", "-o", Path("out"), Path("song.ogg")}), 0) << m_stderr;
    const std::string mp3 = ReadAll(Path("out/song.mp3"));
    ASSERT_GT(mp3.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(mp3[0]), 0xFF);  // audio from the first byte on
    EXPECT_EQ(fixtures::Id3v2Size(Path("out/song.mp3")), 0u);
    EXPECT_EQ(TitleOf(Path("out/song.mp3")), "");
    fixtures::Mp3Info info;
    ASSERT_NO_THROW(info = fixtures::DecodeMp3(Path("out/song.mp3")));
    EXPECT_EQ(info.infoTag, "Info");
    EXPECT_EQ(info.frames, 44100u);
}

TEST_F(ConvertCommand, BrokenAndHugePicturesAreLeftOutAndTheRestConverts) {
    OggStream corrupt = Tone440(44100, 2, 22050);
    corrupt.comments = {{"TITLE", "Corrupt picture"},
                        {"METADATA_BLOCK_PICTURE", "%%%% not base64 %%%%"}};
    fixtures::WriteOgg(Path("corrupt.ogg"), corrupt);
    OggStream huge = Tone440(44100, 2, 22050);
    huge.comments = {
        {"TITLE", "Huge picture"},
        {"METADATA_BLOCK_PICTURE",
         fixtures::PictureComment({3, "image/jpeg", "", fixtures::FakeImage("jpeg", 20u << 20)})}};
    fixtures::WriteOgg(Path("huge.ogg"), huge);
    ASSERT_EQ(Run({"-o", Path("out"), Path("corrupt.ogg"), Path("huge.ogg")}), 0) << m_stderr;
    EXPECT_EQ(CountOf(m_stdout, "Picture 1 left out: not valid base64"), 1u) << m_stdout;
    EXPECT_EQ(CountOf(m_stdout, "Picture 1 left out: larger than 16 MiB"), 1u) << m_stdout;
    const std::pair<const char*, const char*> outputs[] = {{"corrupt", "Corrupt picture"},
                                                           {"huge", "Huge picture"}};
    for (const auto& [name, title] : outputs) {
        const std::string mp3 = Path(std::string("out/") + name + ".mp3");
        EXPECT_EQ(TitleOf(mp3), title);
        EXPECT_LT(SizeOf(mp3), 200000) << name;  // no picture went in
        fixtures::Mp3Info info;
        ASSERT_NO_THROW(info = fixtures::DecodeMp3(mp3));
        EXPECT_EQ(info.frames, 22050u) << name;
    }
}

TEST_F(ConvertCommand, SoundBesideAVideoIsConvertedOrSkippedWithTheReason) {
    const OggStream sound = Tone440(44100, 2, 44100 * 2);
    fixtures::WriteMultiplexedOgg(Path("film.ogg"), sound, fixtures::MuxLayout::IndexFirst);
    fixtures::WriteMultiplexedOgg(Path("two.ogg"), sound,
                                  fixtures::MuxLayout::SecondVideoWithoutSound);
    EXPECT_EQ(Run({"-o", Path("out"), Path("film.ogg"), Path("two.ogg")}), 1);
    ExpectMp3(Path("out/film.mp3"), 44100, 2, 2.0, 128);
    EXPECT_NE(m_stderr.find("skipped " + Path("two.ogg") +
                            ": holds video or other streams in a layout the Vorbis decoder "
                            "cannot read\n"),
              std::string::npos)
        << m_stderr;
    EXPECT_FALSE(Exists(Path("out/two.mp3")));
}

// Damaged sources through the program itself: whatever a file does to it, the program ends by
// itself with 0 or 1, and a file it reports converted holds all the audio libvorbisfile decodes.
class ConvertMutants : public ConvertCommand {
protected:
    // The exit status as Wait gives it; a program still running after the time is killed, and
    // the test fails.
    int WaitWithin(pid_t pid, std::chrono::seconds limit, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << what << ": still running after " << limit.count() << " s";
            return -1000;
        }
        m_stdout = ReadAll(Path("stdout.txt"));
        m_stderr = ReadAll(Path("stderr.txt"));
        if (ended != pid)
            return -1000;
        return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    }
};

TEST_F(ConvertMutants, EndWithZeroOrOneAndConvertedFilesAreComplete) {
    const std::vector<fixtures::Mutant> mutants = fixtures::MakeMutants(m_dir);
    // Every mutant that libvorbisfile decodes some audio from, as any of them may be converted,
    // and every sixth of the others: all sources and kinds of damage, in a time the sanitizer
    // builds allow.
    size_t converted = 0, refused = 0, others = 0;
    for (const fixtures::Mutant& m : mutants) {
        fixtures::OggDecoded source;
        try {
            source = fixtures::DecodeOgg(m.path);
        } catch (const std::runtime_error&) {
        }
        if (source.pcm.empty() && others++ % 6 != 0)
            continue;
        SCOPED_TRACE(m.name);
        const pid_t pid = Start({"-o", Path("out"), m.path});
        ASSERT_GT(pid, 0);
        const int status = WaitWithin(pid, std::chrono::seconds(90), m.name);
        ASSERT_TRUE(status == 0 || status == 1)
            << "exit status " << status << " (negative: the signal)\n"
            << m_stdout << m_stderr;
        EXPECT_EQ(status == 0, m_stdout.find("Converting status: OK.") != std::string::npos)
            << m_stdout;
        if (status == 1) {
            ++refused;
            continue;
        }
        ++converted;
        const std::string mp3 = Path("out/" + fs::path(m.path).stem().string() + ".mp3");
        ASSERT_GT(source.channels, 0u) << "converted, but libvorbisfile does not open it";
        fixtures::Mp3Info info;
        ASSERT_NO_THROW(info = fixtures::DecodeMp3(mp3));
        EXPECT_NEAR(static_cast<double>(info.frames),
                    static_cast<double>(source.pcm.size() / source.channels), 2.0);
    }
    // Both outcomes occur often, or the subset tests too little.
    EXPECT_GE(converted, 20u);
    EXPECT_GE(refused, 20u);
    std::cout << converted << " converted and checked, " << refused << " refused\n";
}

// The bit rate mode, quality and filters from the command line, and a saved mode that -b
// puts back to constant.
TEST_F(ConvertCommand, EncoderOptionsReachTheFiles) {
    fixtures::OggStream music = Tone440(44100, 2, 44100 * 3);
    music.tones.push_back({12000, -30});
    music.noiseRms = 0.01f;
    fixtures::WriteOgg(Path("a.ogg"), music);
    auto mean = [](const fixtures::Mp3Info& info) {
        double sum = 0;
        for (int kbps : info.frameBitrates)
            sum += kbps;
        return info.frameBitrates.empty() ? 0.0
                                          : sum / static_cast<double>(info.frameBitrates.size());
    };
    ASSERT_EQ(Run({"-o", Path("vbr"), "-V", "2", "-q", "5", "--full-band", Path("a.ogg")}), 0)
        << m_stderr;
    fixtures::Mp3Info vbr = fixtures::DecodeMp3(Path("vbr/a.mp3"));
    EXPECT_EQ(vbr.infoTag, "Xing");
    EXPECT_TRUE(vbr.infoTagHasToc);
    EXPECT_NEAR(static_cast<double>(vbr.frames), 3.0 * 44100, 1.0);

    ASSERT_EQ(Run({"-o", Path("abr"), "--abr", "96", Path("a.ogg")}), 0) << m_stderr;
    const fixtures::Mp3Info abr = fixtures::DecodeMp3(Path("abr/a.mp3"));
    EXPECT_EQ(abr.infoTag, "Xing");
    EXPECT_NEAR(mean(abr), 96.0, 9.6);
    // The full band keeps the 12 kHz tone that the speech band takes down.
    EXPECT_GT(fixtures::ToneLevelDb(vbr.pcm, 2, 0, 44100, 12000, 4410),
              fixtures::ToneLevelDb(abr.pcm, 2, 0, 44100, 12000, 4410) + 6.0);

    // Saved variable bit rate and full band: used unless the command line says otherwise.
    ASSERT_EQ(::mkdir((Home() + "/config").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((Home() + "/config/Quillon").c_str(), 0755), 0);
    std::ofstream(Home() + "/config/Quillon/Config.ini")
        << "[MP3]\nMode=1\nVbrQuality=0\nFilters=1\n";
    ASSERT_EQ(Run({"-o", Path("saved"), Path("a.ogg")}), 0) << m_stderr;
    EXPECT_EQ(fixtures::DecodeMp3(Path("saved/a.mp3")).infoTag, "Xing");
    ASSERT_EQ(Run({"-o", Path("cbr"), "-b", "128", "--speech-band", Path("a.ogg")}), 0) << m_stderr;
    ExpectMp3(Path("cbr/a.mp3"), 44100, 2, 3.0, 128);
}

// Opus and FLAC sources, under any of the names the program takes, and a Speex file it skips.
TEST_F(ConvertCommand, OpusAndFlacSourcesConvertWithTheirLength) {
    fixtures::OpusStream opus;
    opus.frames = 48000 * 3 / 2;
    fixtures::WriteOpus(Path("voice.opus"), opus);
    fixtures::WriteOpus(Path("voice-in.ogg"), opus);
    fixtures::FlacStream flac;
    flac.frames = 44100;
    flac.bits = 24;
    fixtures::WriteFlac(Path("album.FLAC"), flac);
    flac.ogg = true;
    fixtures::WriteFlac(Path("album.oga"), flac);
    fixtures::WriteSpeexOgg(Path("speech.ogg"));
    ASSERT_EQ(Run({"-o", Path("out"), Path("voice.opus"), Path("voice-in.ogg"), Path("album.FLAC"),
                   Path("album.oga"), Path("speech.ogg")}),
              1)  // a file was skipped
        << m_stdout << m_stderr;
    ExpectMp3(Path("out/voice.mp3"), 44100, 2, 1.5, 128);  // 48000 Hz goes to 44100 Hz
    ExpectMp3(Path("out/voice-in.mp3"), 44100, 2, 1.5, 128);
    ExpectMp3(Path("out/album.mp3"), 44100, 2, 1.0, 128);
    EXPECT_TRUE(Exists(Path("out/album (2).mp3")));  // the .oga one, under the next free name
    EXPECT_NE(m_stderr.find("skipped " + Path("speech.ogg") +
                            ": holds audio of a codec that cannot be converted, such as Speex"),
              std::string::npos)
        << m_stderr;
}

// FLAC written to a pipe (its header states no length, in or out of Ogg) and FLAC whose header
// states a length the stream never reaches: each is converted whole, and the run is complete.
TEST_F(ConvertCommand, FlacWhoseHeaderLeavesOutOrOverstatesItsLengthConvertsWhole) {
    fixtures::FlacStream flac;
    flac.frames = 44100 * 3 / 2;
    flac.seekable = false;
    fixtures::WriteFlac(Path("piped.flac"), flac);
    flac.ogg = true;
    fixtures::WriteFlac(Path("piped.oga"), flac);
    flac.ogg = false;
    flac.seekable = true;
    flac.claimedLength = 536870911;  // 03:22:53
    fixtures::WriteFlac(Path("claims.flac"), flac);
    ASSERT_EQ(Run({"-o", Path("out"), Path("piped.flac"), Path("piped.oga"), Path("claims.flac")}),
              0)
        << m_stdout << m_stderr;
    ExpectMp3(Path("out/piped.mp3"), 44100, 2, 1.5, 128);
    ExpectMp3(Path("out/piped (2).mp3"), 44100, 2, 1.5, 128);
    ExpectMp3(Path("out/claims.mp3"), 44100, 2, 1.5, 128);
    EXPECT_EQ(m_stdout.find("could be decoded"), std::string::npos) << m_stdout;
}

// Ogg files without a sound any decoder here takes say what they hold.
TEST_F(ConvertCommand, SkippedOggFilesSayWhatTheyHold) {
    std::vector<uint8_t> theora = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
    theora.resize(42, 1);
    const std::vector<uint8_t> video = fixtures::OggFromPackets({theora});
    fixtures::WriteTextFile(Path("film.ogg"), std::string(video.begin(), video.end()));
    fixtures::OpusStream opus;
    opus.channels = 3;
    opus.mappingFamily = 255;
    fixtures::WriteOpus(Path("raw.opus"), opus);
    EXPECT_EQ(Run({"-o", Path("out"), Path("film.ogg"), Path("raw.opus")}), 1);
    EXPECT_NE(
        m_stderr.find("skipped " + Path("film.ogg") + ": an Ogg video without a sound stream\n"),
        std::string::npos)
        << m_stderr;
    EXPECT_NE(m_stderr.find("skipped " + Path("raw.opus") +
                            ": Ogg Opus whose channel layout (mapping family) cannot be decoded\n"),
              std::string::npos)
        << m_stderr;
}

// Files of one folder form one album however their paths are typed: a "." in the path, a
// doubled separator, or a link to the folder.
TEST_F(ConvertCommand, AnAlbumIsOneFolderHoweverItsPathsAreTyped) {
    MakeFolder("A");
    ASSERT_EQ(::symlink(Path("A").c_str(), Path("B").c_str()), 0);
    for (const char* name : {"A/a1.ogg", "A/a2.ogg"}) {
        OggStream source = Tone440(44100, 2, 44100 * 2);
        source.comments = {{"ALBUM", "One folder"}};
        fixtures::WriteOgg(Path(name), source);
    }
    const char* const spellings[] = {"A/./a2.ogg", "A//a2.ogg", "B/a2.ogg"};
    for (size_t i = 0; i < std::size(spellings); ++i) {
        SCOPED_TRACE(spellings[i]);
        const std::string out = Path("out" + std::to_string(i));
        ASSERT_EQ(Run({"--replaygain", "album", "-o", out, Path("A/a1.ogg"), Path(spellings[i])}),
                  0)
            << m_stdout << m_stderr;
        EXPECT_NE(m_stdout.find("written to 2 of 2 files."), std::string::npos) << m_stdout;
    }
}

}  // namespace
