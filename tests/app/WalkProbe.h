#pragma once

// A folder tree with no audio file in it, large enough that walking it takes a while, and a
// watch that tells when a walk opens a chosen folder. Qt-free: the loader's test and the
// window's test both use it.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace walkprobe {

// fanout^depth folders (with every level between), named 00, 01, ... so that the walk's byte
// order is the numeric order, in a fresh folder that goes with the object. It lives in memory
// (/dev/shm) where there is such a place: removing thousands of folders from a disk can take
// longer than the test itself.
class EmptyTree {
public:
    EmptyTree(int fanout, int depth) {
        namespace fs = std::filesystem;
        const std::string base =
            fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string pattern = base + "/quillon-tree-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_root = pattern;
        const auto name = [](int i) {
            char text[16];
            std::snprintf(text, sizeof text, "%02d", i);
            return std::string(text);
        };
        const auto make = [&](const auto& self, const std::string& at, int level) -> void {
            if (level == depth)
                return;
            for (int i = 0; i < fanout; ++i) {
                const std::string sub = at + "/" + name(i);
                fs::create_directory(sub);
                self(self, sub, level + 1);
            }
        };
        make(make, m_root, 0);
        m_first = m_root + "/" + name(0);
        m_last = m_root;
        for (int level = 0; level < depth; ++level)
            m_last += "/" + name(fanout - 1);
    }
    ~EmptyTree() {
        std::error_code ignored;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }
    EmptyTree(const EmptyTree&) = delete;
    EmptyTree& operator=(const EmptyTree&) = delete;

    const std::string& Root() const { return m_root; }
    // The first folder the walk enters, and the one it enters last.
    const std::string& First() const { return m_first; }
    const std::string& Last() const { return m_last; }

private:
    std::string m_root;
    std::string m_first;
    std::string m_last;
};

// Reports opens of the watched folders themselves (opendir on them), not of their entries.
class FolderOpenWatch {
public:
    FolderOpenWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FolderOpenWatch() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderOpenWatch(const FolderOpenWatch&) = delete;
    FolderOpenWatch& operator=(const FolderOpenWatch&) = delete;

    // Returns the watch id, -1 when the folder cannot be watched.
    int Watch(const std::string& folder) {
        return m_fd < 0 ? -1 : inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_ONLYDIR);
    }
    int Fd() const { return m_fd; }

    // Waits up to ms for an open of a watched folder; the id of the folder opened, or -1.
    int WaitOpen(int ms) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return -1;
        return ReadOne();
    }
    // The id of a folder whose open is already reported, or -1 when none is pending.
    int ReadOne() {
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < static_cast<ssize_t>(sizeof(inotify_event)))
            return -1;
        return reinterpret_cast<const inotify_event*>(buffer)->wd;
    }
    // Whether any open of the watched folders happened and is not yet read.
    bool AnyOpened() { return ReadOne() >= 0; }

private:
    int m_fd;
};

}  // namespace walkprobe
