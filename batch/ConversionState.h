#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "batch/PauseClock.h"
#include "batch/ReplayGainBook.h"
#include "engine/ConversionTask.h"
#include "engine/Pipeline.h"
#include "platform/Message.h"
#include "platform/Thread.h"

// Messages to the batch's viewer; batch/BatchViewer.h reads them.
constexpr uint32_t WM_CONV_PROGRESS = WM_USER + 100;  // payload: ProgressPayload
constexpr uint32_t WM_CONV_LOG = WM_USER + 101;       // payload: std::string; lParam: kind
constexpr uint32_t WM_CONV_DONE = WM_USER + 105;
// Asks the window to start a timer: wParam its id, lParam its period in ms.
constexpr uint32_t WM_CONV_START_TIMER = WM_USER + 106;

// A log line and when it was made: a line held back until its file's turn keeps its time.
struct LogPayload {
    std::string line;
    std::time_t made = 0;
};

struct ProgressPayload {
    float filePercent = 0;       // of the file taskIndex
    float batchPercent = 0;      // all files in flight counted
    int taskIndex = 0;           // index in m_tasks
    bool leading = true;         // the file the window's file block shows
    float fileSecondsDone = 0;   // seconds of audio written for that file
    uint32_t fileStartTick = 0;  // GetTickCount() when that file's pipeline started
};

// An MP3 file that holds only part of its source, as a batch that stopped short left it.
struct CPartialOutput {
    std::string m_path;  // file-system bytes
    double m_heldSeconds = 0;
    double m_sourceSeconds = 0;
    // Its encode stage had not ended when asked: the file may still grow, and is finished or
    // cut back to whole frames before the process ends.
    bool m_stillWritten = false;
};

// The state of one batch: what the progress window, the batch worker and the pipelines share.
// Each file's own state (rings, stage threads, counters) lives in its CPipeline; this keeps the
// run and pause flags, the batch totals and the window port. Held by shared pointer: the worker
// and the file threads keep it alive; a pipeline only holds it weakly.
class CConversionState : public IPipelineHost,
                         public std::enable_shared_from_this<CConversionState> {
public:
    CConversionState() = default;
    ~CConversionState() override = default;
    CConversionState(const CConversionState&) = delete;
    CConversionState& operator=(const CConversionState&) = delete;

    // The window's start: flags cleared, counters zeroed, first task selected.
    void ResetCounters();

    // Delivers WM_CONV_PROGRESS; with send the call returns after the window handled it.
    void PostProgress(float filePercent, float batchPercent, bool send);
    void PostProgress(const ProgressPayload& payload, bool send);
    // A line made now, by m_logClock.
    void PostLog(const std::string& line, int kind);
    void PostLog(const std::string& line, int kind, std::time_t made);
    // A batch-level error: the red line, and the batch stops.
    void ReportError(const std::string& line);
    void PostDone();
    // Synchronous, as the worker sets the window's caption and control texts (batch/ProgressIds.h).
    void SetWindowText(int control, const std::string& text);

    // The batch worker's body: feeds m_tasks to up to m_filesAtOnce pipelines at a time until
    // the end or a cancel, then sums up. Defined with the batch driver.
    void RunBatch();

    // What the pipelines see of the batch.
    bool IsRunning() const override { return m_running.load(std::memory_order_acquire) != 0; }
    bool IsPaused() const override { return m_paused.load(std::memory_order_acquire) != 0; }
    void PipelineLog(const CPipeline& pipeline, const std::string& line, int kind) override;
    void PipelineAdvanced(uint64_t samples, double seconds) override;
    void PipelineWithdrawn(uint64_t samples, double seconds) override;
    void PipelineProgress(const CPipeline& pipeline, bool send) override;
    void PipelineAbandonedEnded(const CPipeline& pipeline) override;
    void PipelineHeld(int delta) override {
        m_stagesHeld.fetch_add(delta, std::memory_order_acq_rel);
    }
    // Encode stages that stand still for the pause now: each has counted what it wrote before
    // it stopped, and reports nothing more until it goes on.
    int StagesHeld() const { return m_stagesHeld.load(std::memory_order_acquire); }

    // The stage threads of this batch's files that have not ended yet, a stage given up on
    // included; a front end waits for them before the process ends.
    std::vector<std::shared_ptr<CThread>> RunningStageThreads();
    // The files in flight whose stages wait on something that is no stall (the disk, a box,
    // the tag builder); the stall watchdog leaves them be meanwhile.
    int WaitingFiles();
    // The MP3 files of this batch that hold only part of their source, in task order: those
    // reported so far, then those whose encode stage still runs.
    std::vector<CPartialOutput> PartialOutputs();

    // Holds or releases the batch (the window's thread only), and how long a span of ticks it
    // was held: speeds and estimates count the time the batch ran.
    void SetPaused(bool paused);
    uint32_t PausedWithin(uint32_t from, uint32_t to) const {
        return m_pauseClock.PausedWithin(from, to);
    }

    std::atomic<int> m_running{0};
    std::atomic<int> m_paused{0};
    std::atomic<int> m_stagesHeld{0};
    std::atomic<uint64_t> m_batchSamplesDone{0};
    uint64_t m_batchSamplesTotal = 0;  // set before the window opens
    std::atomic<double> m_batchSecondsDone{0};
    std::atomic<int> m_taskIndex{0};  // files started so far
    CThreadRef m_workerThread;
    std::vector<CConversionTask> m_tasks;  // filled before the window opens
    // Start of the file the window's file block follows (the earliest started in flight).
    std::atomic<uint32_t> m_taskStartTick{0};
    std::atomic<uint32_t> m_batchStartTick{0};
    // When the batch's total line was measured, so that a viewer shows the same figures; zero
    // until then.
    std::atomic<uint32_t> m_batchEndTick{0};

    // Set before the worker starts: files converted at the same time (1 to 16), and whether a
    // failed file stops the batch (no new file starts; those in flight are finished).
    int m_filesAtOnce = 1;
    bool m_stopOnError = false;
    // A stage that makes no progress this long after its file was decoded is given up on.
    uint32_t m_stageStallMs = 10000;
    // The stall watchdog's clock; empty for the real one.
    CPipeline::WatchClock m_watchClock;
    // The time log lines are stamped with when they are made; empty for the real one. Set before
    // the worker starts.
    std::function<std::time_t()> m_logClock;
    // Called on the worker thread before the batch starts anything; tests hold the batch there.
    std::function<void()> m_beforeStart;

    // The outcome so far; final once the worker has ended.
    std::atomic<int> m_filesConverted{0};
    std::atomic<int> m_filesFailed{0};

    // Set before the worker starts: the name pattern of batch/OutputName.h (empty: the
    // source's name), and whether a file whose MP3 already exists is skipped rather than
    // written under a new numbered name. Skipped files are counted, not failed.
    std::string m_namePattern;
    bool m_skipExisting = false;
    std::atomic<int> m_filesSkipped{0};
    std::atomic<uint64_t> m_batchSamplesSkipped{0};  // their expected samples

    // Where messages go; set on the window's thread before the worker starts.
    std::shared_ptr<CWindowPort> m_window;

private:
    // One started file: its log lines wait here until it is the earliest in flight, so the log
    // keeps each file's lines together, in the order the files started.
    struct HeldLine {
        std::string line;
        int kind;
        std::time_t made;
    };
    struct CFileBlock {
        std::shared_ptr<CPipeline> pipeline;
        std::string source, dest;
        std::vector<HeldLine> lines;
        std::string failure;  // reason, when the file failed
        uint32_t startTick = 0;
        bool ended = false;
    };
    enum class FileOutcome { Converted, Failed, Cancelled, Skipped };

    std::time_t LogTime() const { return m_logClock ? m_logClock() : std::time(nullptr); }
    void FileLog(int index, const std::string& line, int kind);
    int StartFile(int index);
    void RunFile(const std::shared_ptr<CPipeline>& pipeline, uint32_t turnStart);
    void EndFile(int index, FileOutcome outcome, const std::string& reason);
    // After a file that did not convert to its end: what its MP3 file holds, or its removal
    // when it holds nothing.
    void ReportUnfinishedOutput(const CPipeline& pipeline);
    void SumUp(int count, uint32_t t0);
    // Names a file in the window's file block, unless it or a later one is named already:
    // `leading`, the file an end made the leading one (it may have ended since), or -1 for the
    // file that leads now.
    void ShowLeadingFile(int leading = -1);
    // Names the file whose end came last, once every file has ended.
    void ShowLastEndedFile();

    std::mutex m_blockMutex;
    std::condition_variable m_fileEnded;
    std::vector<CFileBlock> m_blocks;  // one per task, in task order
    int m_leading = 0;                 // earliest started file not yet ended
    int m_started = 0;
    int m_inFlight = 0;
    bool m_stopStarting = false;
    std::atomic<int> m_leadingIndex{0};
    // Every file started, for the threads a front end waits for; a pipeline whose threads
    // have all ended is gone.
    std::vector<std::weak_ptr<CPipeline>> m_pipelines;
    // Lines of a file whose block is already out (a stage given up on that ended later): they
    // wait for the end of the batch, so that they never land inside another file's block.
    std::vector<HeldLine> m_lateLines;
    bool m_summedUp = false;
    // Held while the file block's texts are sent, so that two files ending together cannot
    // leave the window naming the one that ended first.
    std::mutex m_textMutex;
    int m_shownIndex = -1;  // the file the window's file block names; under m_textMutex
    // The destinations this batch has given out so far, folded to lower case: a later file
    // whose name an earlier one took is numbered before it starts, so that a rerun finds the
    // same names (and FAT, blind to case, sees no clash). Worker thread only.
    std::set<std::string> m_plannedNames;
    // With a name pattern, each task's destination, its clashes settled; worker thread only.
    std::vector<std::string> m_patternNames;
    // The file whose end came last, among those that got an output name; under m_blockMutex.
    // With files in parallel it need not be the last one started.
    int m_lastEnded = -1;
    CPauseClock m_pauseClock;
    std::mutex m_partialMutex;
    std::vector<std::pair<int, CPartialOutput>> m_partialOutputs;  // by task index
    // The ReplayGain values: albums, measurements, and writing them in.
    CReplayGainBook m_gainBook;
};

// The open progress window's state; set and read on the user-interface thread.
extern CConversionState* g_convProg;
