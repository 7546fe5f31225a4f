// Cutting the files being written back to their last whole frame, as a second interrupt does.
#include "engine/OutputGuard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// A fresh folder in the temporary folder; each test removes it at its end.
std::string MakeFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillon-guard-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

off_t SizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

TEST(OutputGuard, CutsEveryGuardedFileBackToItsLastWholeFrame) {
    const std::string dir = MakeFolder();
    const std::string a = dir + "/a.mp3", b = dir + "/b.mp3", c = dir + "/c.mp3";
    const int fa = ::open(a.c_str(), O_CREAT | O_RDWR, 0644);
    const int fb = ::open(b.c_str(), O_CREAT | O_RDWR, 0644);
    const int fc = ::open(c.c_str(), O_CREAT | O_RDWR, 0644);
    const std::string bytes(1000, 'x');
    const int slotA = GuardOutput(fa);
    const int slotB = GuardOutput(fb);
    ASSERT_GE(slotA, 0);
    ASSERT_GE(slotB, 0);
    ASSERT_NE(slotA, slotB);
    ASSERT_EQ(::write(fa, bytes.data(), 417), 417);
    MarkWholeFrames(slotA, 417);
    ASSERT_EQ(::write(fa, bytes.data(), 300), 300);  // a frame half written
    ASSERT_EQ(::write(fb, bytes.data(), 100), 100);  // nothing whole yet
    ASSERT_EQ(::write(fc, bytes.data(), 50), 50);    // released: left alone
    const int slotC = GuardOutput(fc);
    ReleaseOutput(slotC);

    TruncateGuardedOutputs();
    EXPECT_EQ(SizeOf(fa), 417);
    EXPECT_EQ(SizeOf(fb), 0);
    EXPECT_EQ(SizeOf(fc), 50);

    // A released slot is taken again, starting from nothing whole.
    ReleaseOutput(slotA);
    ReleaseOutput(slotB);
    const int again = GuardOutput(fc);
    EXPECT_GE(again, 0);
    TruncateGuardedOutputs();
    EXPECT_EQ(SizeOf(fc), 0);
    ReleaseOutput(again);
    for (int fd : {fa, fb, fc})
        ::close(fd);
    for (const auto& path : {a, b, c})
        ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

std::atomic<bool> g_cutLooked{false};

// A handler may run on another thread at any moment. Once a release returns, the descriptor
// may be closed and its number taken by the next file, which a late cut must never reach.
TEST(OutputGuard, ACutNeverReachesTheFileThatReusesAReleasedDescriptor) {
    const std::string dir = MakeFolder();
    const std::string guarded = dir + "/guarded.mp3", next = dir + "/next.mp3";
    const int fd = ::open(guarded.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    const int slot = GuardOutput(fd);
    ASSERT_GE(slot, 0);
    // The handler has read the descriptor and is held up before it cuts.
    SetBeforeCutHook([] {
        g_cutLooked.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    std::thread handler([] { TruncateGuardedOutputs(); });
    while (!g_cutLooked.load())
        std::this_thread::yield();
    // Meanwhile the stage ends its file and the next file gets the same number. Put there with
    // dup2, which closes the old file and reuses its number at once: waiting for the lowest free
    // number to come back fails when another thread (a sanitizer's own) opens a file meanwhile.
    ReleaseOutput(slot);
    const int opened = ::open(next.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(opened, 0);
    ASSERT_EQ(::dup2(opened, fd), fd);
    ::close(opened);
    const int other = fd;
    ASSERT_EQ(::write(other, "next file's frames", 18), 18);
    handler.join();
    SetBeforeCutHook(nullptr);
    EXPECT_EQ(SizeOf(other), 18);
    ::close(other);
    for (const auto& path : {guarded, next})
        ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

// A write in flight on another thread when the cut comes ends before the cut, and a write
// after it never starts: no bytes land behind the cut.
TEST(OutputGuard, AWriteInFlightEndsBeforeTheCutAndNoneStartsAfter) {
    const std::string dir = MakeFolder();
    const std::string path = dir + "/a.mp3";
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    const int slot = GuardOutput(fd);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(::write(fd, "whole frames", 12), 12);
    MarkWholeFrames(slot, 12);

    std::atomic<bool> inWrite{false};
    std::thread writer([&] {
        ASSERT_TRUE(BeginWrite(slot));
        inWrite.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(::write(fd, "half a frame", 12), 12);
        EndWrite(slot);
    });
    while (!inWrite.load())
        std::this_thread::yield();
    TruncateGuardedOutputs();
    writer.join();
    EXPECT_EQ(SizeOf(fd), 12);
    EXPECT_FALSE(BeginWrite(slot));

    ReleaseOutput(slot);
    ::close(fd);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
