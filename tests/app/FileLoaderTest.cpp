// The loading thread without the window: the folder walk, the batches it posts, stopping and
// failing. Qt-free, so it also runs under the sanitizers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/FileLoader.h"
#include "platform/Thread.h"
#include "tests/app/WalkProbe.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/TempDir.h"

namespace fs = std::filesystem;

namespace {

fixtures::OggStream Second() {
    fixtures::OggStream stream;
    stream.rate = 8000;
    stream.channels = 1;
    stream.frames = 8000;
    return stream;
}

// One load run to its end on a thread of its own, with this thread as the window.
struct LoadRun {
    std::vector<CLoadedFile> rows;
    std::vector<size_t> batchSizes;
    int ends = 0;
    CLoadEnd end;

    void Run(std::vector<std::string> paths, bool walk,
             std::function<void(CLoadJob&)> prepare = {}) {
        CMessageQueue queue;
        auto port = CWindowPort::Create(queue, [this](Message& m) -> intptr_t {
            if (m.id == WM_LIST_ADD_ROW) {
                auto& batch = std::any_cast<CLoadBatch&>(m.payload);
                EXPECT_EQ(batch.m_serial, 7u);
                batchSizes.push_back(batch.m_files.size());
                for (auto& f : batch.m_files)
                    rows.push_back(std::move(f));
            } else if (m.id == WM_LIST_LOAD_DONE) {
                end = std::any_cast<CLoadEnd>(m.payload);
                ++ends;
            }
            return 0;
        });
        auto job = std::make_shared<CLoadJob>(std::move(paths), walk, port, 7);
        if (prepare)
            prepare(*job);
        auto thread = CThread::Create([job] { return job->Run(); });
        thread->Resume();
        for (int i = 0; i < 3000 && ends == 0; ++i)
            queue.WaitAndProcess(10);
        ASSERT_TRUE(thread->WaitFor(5000));
        queue.ProcessAll();
        port->Close();
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& r : rows)
            names.push_back(r.m_name);
        return names;
    }
};

class FileLoaderTest : public testing::Test {
protected:
    void SetUp() override { fixtures::WriteOgg(m_dir.File("a.ogg"), Second()); }
    std::string Copy(const std::string& relative) {
        const std::string target = m_dir.File(relative);
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(m_dir.File("a.ogg"), target);
        return target;
    }
    fixtures::TempDir m_dir;
};

}  // namespace

TEST_F(FileLoaderTest, EveryFoundFileBecomesOneScannedRow) {
    fixtures::WriteTextFile(m_dir.File("text.ogg"), "no audio");
    fs::create_directory(m_dir.File("folder.ogg"));
    LoadRun run;
    run.Run({m_dir.File("a.ogg"), m_dir.File("missing.ogg"), m_dir.File("text.ogg"),
             m_dir.File("folder.ogg")},
            false);
    ASSERT_EQ(run.ends, 1);
    EXPECT_FALSE(run.end.m_failed);
    EXPECT_EQ(run.end.m_serial, 7u);
    // The missing path gets no row; a folder chosen as a file is a bad row.
    ASSERT_EQ(run.Names(), (std::vector<std::string>{"a.ogg", "text.ogg", "folder.ogg"}));
    EXPECT_EQ(run.rows[0].m_item.m_error, 0);
    EXPECT_EQ(run.rows[0].m_item.m_sampleRate, 8000u);
    EXPECT_EQ(run.rows[0].m_folder, m_dir.Path() + "/");
    EXPECT_EQ(run.rows[0].m_extension, "OGG");
    EXPECT_EQ(run.rows[1].m_item.m_error, 1);
    EXPECT_EQ(run.rows[2].m_item.m_error, 1);
}

TEST_F(FileLoaderTest, FoldersAreWalkedOnlyWhenAsked) {
    Copy("album/one.ogg");
    Copy("album/two.ogg");
    LoadRun walked;
    walked.Run({m_dir.File("album"), m_dir.File("a.ogg")}, true);
    EXPECT_EQ(walked.Names(), (std::vector<std::string>{"one.ogg", "two.ogg", "a.ogg"}));
}

TEST_F(FileLoaderTest, ManyFilesArriveInFewBatches) {
    std::vector<std::string> paths;
    for (int i = 0; i < 600; ++i)
        paths.push_back(m_dir.File("a.ogg"));
    LoadRun run;
    run.Run(paths, false);
    EXPECT_EQ(run.rows.size(), 600u);
    EXPECT_LT(run.batchSizes.size(), 600u / 4);
    EXPECT_EQ(run.batchSizes.front(), 1u);  // the first file is named at once
}

TEST_F(FileLoaderTest, StopEndsAfterTheCurrentFile) {
    std::vector<std::string> paths(10, m_dir.File("a.ogg"));
    LoadRun run;
    run.Run(paths, false, [](CLoadJob& job) {
        job.m_afterFile = [&job](size_t done) {
            if (done == 2)
                job.RequestStop();
        };
    });
    EXPECT_EQ(run.rows.size(), 2u);
    EXPECT_EQ(run.ends, 1);
    EXPECT_FALSE(run.end.m_failed);
}

// A stop that comes while the walk crosses folders without any audio file (a photo library, a
// whole disk) ends the walk there: no file is visited that could carry the stop. The walk is
// held a few folders deep until another thread has asked it to stop, however fast it runs.
TEST_F(FileLoaderTest, StopEndsAWalkThroughFoldersWithoutAudio) {
    // About 16,000 folders.
    const walkprobe::EmptyTree tree(25, 3);
    ASSERT_FALSE(tree.Root().empty());
    walkprobe::FolderOpenWatch entered;
    walkprobe::FolderOpenWatch reachedEnd;
    ASSERT_GE(entered.Watch(tree.First()), 0);
    ASSERT_GE(reachedEnd.Watch(tree.Last()), 0);
    std::thread stopper;
    std::atomic<bool> inside{false};
    int folders = 0;
    LoadRun run;
    run.Run({m_dir.File("a.ogg"), tree.Root()}, true, [&](CLoadJob& job) {
        stopper = std::thread([&inside, &job] {
            for (int i = 0; i < 60000 && !inside; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            job.RequestStop();
        });
        job.m_beforeFolder = [&job, &inside, &folders] {
            if (++folders != 10)
                return;
            inside = true;
            for (int i = 0; i < 60000 && !job.StopRequested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    });
    stopper.join();
    EXPECT_TRUE(inside);
    EXPECT_GE(entered.WaitOpen(0), 0) << "the walk never entered the tree";
    EXPECT_EQ(run.ends, 1);
    EXPECT_EQ(run.Names(), (std::vector<std::string>{"a.ogg"}));
    EXPECT_FALSE(reachedEnd.AnyOpened()) << "the walk went on to the last folder";
}

TEST_F(FileLoaderTest, FailureKeepsTheRowsSoFar) {
    std::vector<std::string> paths(5, m_dir.File("a.ogg"));
    LoadRun run;
    run.Run(paths, false, [](CLoadJob& job) {
        job.m_afterFile = [](size_t done) {
            if (done == 3)
                throw std::runtime_error("gone");
        };
    });
    EXPECT_EQ(run.rows.size(), 3u);
    EXPECT_EQ(run.ends, 1);
    EXPECT_TRUE(run.end.m_failed);
}
