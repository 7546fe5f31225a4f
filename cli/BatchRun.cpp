#include "cli/BatchRun.h"

#include <signal.h>

#include <csignal>

#include "batch/BatchEnd.h"
#include "batch/BatchViewer.h"
#include "batch/ConversionState.h"
#include "cli/ProgressPrinter.h"
#include "engine/Engine.h"
#include "engine/OutputGuard.h"
#include "platform/Message.h"
#include "platform/Tick.h"

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal) {
    if (g_stopSignal != 0) {
        // A second stop ends the process at once; the MP3 being written is first cut back to
        // its last whole frame, so it stays a file players read.
        TruncateGuardedOutputs();
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    g_stopSignal = signal;
}

// After a stop the worker may still wait up to 10 s for each stage thread of a file.
constexpr uint32_t STOP_WAIT_MS = 25000;

std::string BaseName(const std::string& path) {
    const size_t sep = path.rfind('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The progress window's part on a terminal: log rows and a progress line.
class CConsoleViewer : public IBatchViewer {
public:
    CConsoleViewer(CConversionState& state, CConsoleReporter& reporter)
        : m_state(state), m_reporter(reporter) {}

    bool IsDone() const { return m_done; }

    void LogLine(const std::string& line, int kind) override { m_reporter.Log(line, kind); }
    void LogLineAt(const std::string& line, int kind, std::time_t made) override {
        m_reporter.Log(line, kind, made);
    }

    void Progress(const ProgressPayload& p) override {
        if (!m_state.m_running.load(std::memory_order_acquire))
            return;
        const uint32_t now = GetTickCount();
        // The file part follows the earliest started file in flight; every report carries
        // the batch's part.
        if (p.leading) {
            m_snapshot.m_filePercent = p.filePercent;
            m_snapshot.m_fileElapsed = static_cast<uint32_t>(now - p.fileStartTick) / 1000.0f;
            m_snapshot.m_fileSecondsDone = p.fileSecondsDone;
        }
        m_snapshot.m_batchPercent = p.batchPercent;
        m_snapshot.m_batchElapsed =
            static_cast<uint32_t>(now - m_state.m_batchStartTick.load()) / 1000.0f;
        m_reporter.Progress(m_snapshot);
    }

    void Text(int control, const std::string& text) override {
        if (control == IDC_CAPTION) {
            m_snapshot.m_caption = text;
        } else if (control == IDC_SOURCE && m_snapshot.m_fileName != BaseName(text)) {
            m_snapshot.m_fileName = BaseName(text);
            m_snapshot.m_filePercent = 0;
            m_snapshot.m_fileElapsed = 0;
            m_snapshot.m_fileSecondsDone = 0;
        }
    }

    void Done() override {
        m_state.m_running.store(0, std::memory_order_release);
        m_done = true;
        m_reporter.Log("Finished converting, all done.", LOG_INFO);
    }

    // The log column's timer has no console counterpart.
    void StartTimer(int, int) override {}

private:
    CConversionState& m_state;
    CConsoleReporter& m_reporter;
    CProgressSnapshot m_snapshot;
    bool m_done = false;
};

}  // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A closed terminal stops the batch as Ctrl-C does.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // Over a file-size limit the write fails and is reported with its reason instead of the
    // process dying without a word.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool StopRequested() {
    return g_stopSignal != 0;
}

BatchOutcome RunBatchInConsole(const std::shared_ptr<CConversionState>& state,
                               CConsoleReporter& reporter, bool& allThreadsEnded) {
    CMessageQueue queue;
    CConsoleViewer viewer(*state, reporter);
    auto port = CWindowPort::Create(
        queue, [&viewer](Message& message) { return ReadBatchMessage(message, viewer); });

    state->m_window = port;
    g_convProg = state.get();
    InitializeEngine();
    state->ResetCounters();
    state->m_running.store(1, std::memory_order_release);
    auto worker = CThread::Create([state] {
        state->RunBatch();
        return 0;
    });
    state->m_workerThread.Set(worker);
    worker->Resume();

    bool cancelled = false;
    while (!viewer.IsDone() && !worker->HasEnded()) {
        queue.WaitAndProcess(50);
        if (!viewer.IsDone() && StopRequested()) {
            cancelled = true;
            // As a confirmed Cancel: the stages stop, the encode stage closes and tags its file.
            state->m_running.store(0, std::memory_order_release);
            reporter.Note("interrupted, finishing the current file");
            break;
        }
    }

    // Bounded waits that keep delivering; what is still written when they run out is cut
    // back whole, as the process ends with it.
    allThreadsEnded = SettleBatchThreads({state}, STOP_WAIT_MS, [&] { queue.WaitAndProcess(20); });
    queue.ProcessAll();
    reporter.ClearProgress();
    port->Close();
    g_convProg = nullptr;

    if (cancelled)
        return BatchOutcome::Cancelled;
    return viewer.IsDone() ? BatchOutcome::Completed : BatchOutcome::Failed;
}
