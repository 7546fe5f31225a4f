#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "batch/ConversionState.h"
#include "batch/OutputName.h"
#include "batch/ProgressIds.h"
#include "engine/ConversionTask.h"
#include "engine/TaskReport.h"
#include "platform/FileSystem.h"
#include "platform/TextFormat.h"
#include "platform/Tick.h"

namespace {

const std::string SEPARATOR_LINE(99, '-');
constexpr int MAX_FILES_AT_ONCE = 16;

// Picks the output name and creates the file at once, so no other pipeline and no other
// program can take the same name between the pick and the write. Returns the open file, or -1
// when it cannot be created (the encode stage then reports why). Numbers are formed from plain.
int ReserveOutput(std::string& path, const std::string& plain) {
    return CreateUniqueFile(path, plain);
}

}  // namespace

void CConversionState::ReportUnfinishedOutput(const CPipeline& pipeline) {
    const CConversionTask& task = pipeline.Task();
    const int index = pipeline.Index();
    const uint64_t held = pipeline.SamplesDone();
    if (held == 0) {
        // A file without a single frame is no MP3 any player reads.
        if (::unlink(task.m_destPath.c_str()) == 0)
            FileLog(index, task.m_destPath + " holds no audio and was removed.", LOG_ERROR);
        return;
    }
    if (held >= task.m_totalSamples)
        return;
    const double perSecond = static_cast<double>(task.m_destRate) * task.m_destChannels;
    {
        std::lock_guard lock(m_partialMutex);
        m_partialOutputs.emplace_back(
            index, CPartialOutput{task.m_destPath, static_cast<double>(held) / perSecond,
                                  static_cast<double>(task.m_totalSamples) / perSecond, false});
    }
    FileLog(index,
            IncompleteFileLine(task.m_destPath, static_cast<double>(held) / perSecond,
                               static_cast<double>(task.m_totalSamples) / perSecond),
            LOG_ERROR);
}

void CConversionState::FileLog(int index, const std::string& line, int kind) {
    std::lock_guard lock(m_blockMutex);
    if (index < m_leading && index >= 0 && index < static_cast<int>(m_blocks.size()) && !m_summedUp)
        m_lateLines.push_back({line, kind, LogTime()});  // its block is out already
    else if (index <= m_leading || index >= static_cast<int>(m_blocks.size()))
        PostLog(line, kind);
    else
        m_blocks[index].lines.push_back({line, kind, LogTime()});
}

void CConversionState::PipelineAbandonedEnded(const CPipeline& pipeline) {
    {
        std::lock_guard lock(m_blockMutex);
        const auto index = static_cast<size_t>(pipeline.Index());
        // Before its file's end the batch reports the file itself, inside its block.
        if (index >= m_blocks.size() || !m_blocks[index].ended)
            return;
    }
    if (pipeline.Task().m_destCreated.load(std::memory_order_acquire) &&
        pipeline.ClaimOutputReport())
        ReportUnfinishedOutput(pipeline);
}

std::vector<std::shared_ptr<CThread>> CConversionState::RunningStageThreads() {
    std::vector<std::shared_ptr<CThread>> threads;
    std::lock_guard lock(m_blockMutex);
    for (const auto& weak : m_pipelines)
        if (const auto pipeline = weak.lock())
            for (const CThreadRef* ref : {&pipeline->m_processThread, &pipeline->m_encodeThread})
                if (auto thread = ref->Get(); thread && !thread->HasEnded())
                    threads.push_back(std::move(thread));
    return threads;
}

int CConversionState::WaitingFiles() {
    int waiting = 0;
    std::lock_guard lock(m_blockMutex);
    for (const auto& weak : m_pipelines)
        if (const auto pipeline = weak.lock())
            waiting += pipeline->m_stageWaits.load(std::memory_order_acquire) > 0 ? 1 : 0;
    return waiting;
}

void CConversionState::ShowLeadingFile(int leading) {
    std::lock_guard texts(m_textMutex);
    std::string source, dest;
    uint32_t startTick = 0;
    {
        std::lock_guard lock(m_blockMutex);
        if (leading < 0)
            leading = m_leading;
        // Ends name their files in turn, each under m_textMutex: a file that led and ended
        // while an earlier end waited for its turn is still named, and a late turn never
        // names an earlier file again.
        if (leading >= m_started || leading <= m_shownIndex)
            return;
        const auto& block = m_blocks[static_cast<size_t>(leading)];
        // A file still being set up is named once its output name is known.
        if (block.dest.empty())
            return;
        m_shownIndex = leading;
        source = block.source;
        dest = block.dest;
        startTick = block.startTick;
    }
    m_taskStartTick.store(startTick, std::memory_order_release);
    SetWindowText(IDC_SOURCE, source);
    SetWindowText(IDC_DEST, dest);
}

void CConversionState::ShowLastEndedFile() {
    std::lock_guard texts(m_textMutex);
    std::string source, dest;
    {
        std::lock_guard lock(m_blockMutex);
        if (m_lastEnded < 0 || m_lastEnded == m_shownIndex)
            return;
        const auto& block = m_blocks[static_cast<size_t>(m_lastEnded)];
        m_shownIndex = m_lastEnded;
        source = block.source;
        dest = block.dest;
    }
    SetWindowText(IDC_SOURCE, source);
    SetWindowText(IDC_DEST, dest);
}

void CConversionState::RunBatch() {
    if (m_beforeStart)
        m_beforeStart();
    Sleep(500);
    if (m_window)
        m_window->Post(Message{WM_CONV_START_TIMER, 1, 1000, {}});
    const uint32_t t0 = GetTickCount();
    m_batchStartTick.store(t0, std::memory_order_release);
    m_batchEndTick.store(0, std::memory_order_release);
    m_taskIndex.store(0, std::memory_order_release);
    const int count = static_cast<int>(m_tasks.size());
    m_gainBook.Plan(m_tasks);
    const int atOnce = std::clamp(m_filesAtOnce, 1, MAX_FILES_AT_ONCE);
    {
        std::lock_guard texts(m_textMutex);
        m_shownIndex = -1;
    }
    {
        std::lock_guard lock(m_blockMutex);
        m_blocks.assign(static_cast<size_t>(count), CFileBlock{});
        m_leading = m_started = m_inFlight = 0;
        m_stopStarting = false;
        m_pipelines.clear();
        m_lateLines.clear();
        m_summedUp = false;
        m_plannedNames.clear();
        m_lastEnded = -1;
    }
    // Names from tags are all read before the first file starts: which sources come to one
    // name, and how they are told apart, must not depend on the order they start in.
    m_patternNames.clear();
    if (!m_namePattern.empty()) {
        std::vector<CPatternName> names;
        names.reserve(m_tasks.size());
        for (const CConversionTask& task : m_tasks) {
            if (!IsRunning())
                break;
            names.push_back({ApplyNamePattern(task.m_destPath, task.m_sourcePath, m_namePattern),
                             task.m_sourcePath});
        }
        m_patternNames = SettleNameClashes(names);
    }
    {
        std::lock_guard lock(m_partialMutex);
        m_partialOutputs.clear();
        m_leadingIndex.store(0, std::memory_order_release);
    }

    for (int index = 0; index < count; ++index) {
        {
            std::unique_lock lock(m_blockMutex);
            // Short waits: a cancel clears m_running without waking anybody.
            while (m_inFlight >= atOnce && IsRunning())
                m_fileEnded.wait_for(lock, std::chrono::milliseconds(50));
            if (!IsRunning() || m_stopStarting)
                break;
        }
        StartFile(index);
    }
    {
        std::unique_lock lock(m_blockMutex);
        m_fileEnded.wait(lock, [this] { return m_inFlight == 0; });
    }
    SumUp(count, t0);
}

int CConversionState::StartFile(int index) {
    const CConversionTask& original = m_tasks[static_cast<size_t>(index)];
    {
        std::lock_guard lock(m_blockMutex);
        m_started = index + 1;
        ++m_inFlight;
        m_blocks[static_cast<size_t>(index)].source = original.m_sourcePath;
    }
    m_taskIndex.store(index + 1, std::memory_order_release);
    FileLog(index, SEPARATOR_LINE, LOG_INFO);
    const uint32_t turnStart = GetTickCount();
    char title[64];
    std::snprintf(title, sizeof title, "Converting %d/%d", index + 1,
                  static_cast<int>(m_tasks.size()));
    SetWindowText(IDC_CAPTION, title);

    CConversionTask task = original;
    if (static_cast<size_t>(index) < m_patternNames.size())
        task.m_destPath = m_patternNames[static_cast<size_t>(index)];
    const std::string plain = task.m_destPath;
    // Names from tags are meant for players on FAT, where names differing only in case are one
    // file; without a pattern the names are the sources' own, as case-sensitive as their folder.
    const auto key = [&](const std::string& path) {
        return m_namePattern.empty() ? path : FoldNameCase(path);
    };
    for (unsigned long n = 2; m_plannedNames.count(key(task.m_destPath)) != 0; ++n)
        task.m_destPath = NumberedName(plain, n);
    m_plannedNames.insert(key(task.m_destPath));
    task.m_gain = m_gainBook.Start(index, task);
    const size_t slash = task.m_destPath.rfind(PATH_SEPARATOR);
    const std::string folder =
        slash == std::string::npos ? std::string() : task.m_destPath.substr(0, slash);
    if (!folder.empty() && !PathFileExists(folder) && !CreateDirectoryTree(folder)) {
        const std::string line =
            Format("Fail to create folder %s", folder.c_str()) + " (" + ErrorText(errno) + ") !";
        FileLog(index, line, LOG_ERROR);
        for (const std::string& note : m_gainBook.Ended(index, false))
            FileLog(index, note, LOG_INFO);
        EndFile(index, FileOutcome::Failed, line);
        return 0;
    }
    task.m_plainDestPath = plain;
    int reserved = -1;
    if (m_skipExisting) {
        // Created exclusively, so a file that is there, or comes in the meantime, is never
        // written over: it is skipped.
        reserved = ::open(task.m_destPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (reserved < 0 && errno == EEXIST) {
            FileLog(index, Format("Skipped: %s already exists.", task.m_destPath.c_str()),
                    LOG_INFO);
            for (const std::string& note : m_gainBook.Ended(index, false))
                FileLog(index, note, LOG_INFO);
            m_batchSamplesSkipped.fetch_add(original.m_totalSamples, std::memory_order_acq_rel);
            EndFile(index, FileOutcome::Skipped, {});
            return 0;
        }
    } else {
        reserved = ReserveOutput(task.m_destPath, plain);
    }

    auto pipeline = CPipeline::Create(task, index, weak_from_this());
    pipeline->SetOutputFile(reserved);
    // The batch's last file takes every place: a long one is encoded in as many parts side by
    // side, so the batch does not end on one pipeline. While the files before it finish, its
    // parts share the cores with them; the work is the same.
    if (index + 1 == static_cast<int>(m_tasks.size()))
        pipeline->SetSplitParts(
            static_cast<unsigned>(std::clamp(m_filesAtOnce, 1, MAX_FILES_AT_ONCE)));
    pipeline->m_startTick.store(GetTickCount(), std::memory_order_release);
    {
        std::lock_guard lock(m_blockMutex);
        auto& block = m_blocks[static_cast<size_t>(index)];
        block.pipeline = pipeline;
        block.dest = task.m_destPath;
        block.startTick = pipeline->m_startTick.load(std::memory_order_acquire);
        m_pipelines.push_back(pipeline);
    }
    ShowLeadingFile();
    FileLog(index, "Start a new converting task.", LOG_INFO);
    FileLog(index, Format("Source:  %s.", task.m_sourcePath.c_str()), LOG_INFO);
    FileLog(index, Format("Destination: %s.", task.m_destPath.c_str()), LOG_INFO);

    auto thread = CThread::Create([self = shared_from_this(), pipeline, turnStart] {
        self->RunFile(pipeline, turnStart);
        return 0;
    });
    thread->Resume();
    return 1;
}

void CConversionState::RunFile(const std::shared_ptr<CPipeline>& pipeline, uint32_t turnStart) {
    const int index = pipeline->Index();
    const bool ended = pipeline->Run(m_stageStallMs, m_watchClock);
    std::string reason = pipeline->FirstError();
    FileOutcome outcome = FileOutcome::Converted;
    if (!ended) {
        // The stage keeps only its own pipeline: the other files go on.
        const std::string line = "A conversion stage stopped responding.";
        FileLog(index, line, LOG_ERROR);
        if (reason.empty())
            reason = line;
        outcome = FileOutcome::Failed;
    } else if (pipeline->HasFailed()) {
        outcome = FileOutcome::Failed;
    } else if (!IsRunning()) {
        outcome = FileOutcome::Cancelled;
    }

    // A file's own values once it is complete; an album's once its last file is.
    for (const std::string& note : m_gainBook.Ended(index, outcome == FileOutcome::Converted))
        FileLog(index, note, LOG_INFO);
    if (outcome == FileOutcome::Converted) {
        const uint32_t now = GetTickCount();
        const float e = static_cast<float>(now - turnStart) / 1000.0f;
        // The time the user held the batch is no time spent converting.
        const float ran =
            static_cast<float>(now - turnStart - PausedWithin(turnStart, now)) / 1000.0f;
        const float speed = ran > 0 ? pipeline->SecondsDone() / ran : 0.0f;
        FileLog(index, Format("Time elapsed %.2f secs, speed %.2fx.", e, speed), LOG_INFO);
        FileLog(index, "Converting status: OK.", LOG_INFO);
    } else {
        FileLog(index, "Converting status: ERROR.", LOG_ERROR);
        // The encode stage finished (or, given up on, cut back) what it had; say what that
        // is. A stage that still runs may still write: it settles its file once it ends.
        if (pipeline->Task().m_destCreated.load(std::memory_order_acquire) &&
            pipeline->OutputSettled() && pipeline->ClaimOutputReport())
            ReportUnfinishedOutput(*pipeline);
    }
    EndFile(index, outcome, reason);
    // A stage given up on may have settled its file just before the block ended, when it
    // could not report it yet.
    if (!ended && pipeline->Task().m_destCreated.load(std::memory_order_acquire) &&
        pipeline->OutputSettled() && pipeline->ClaimOutputReport())
        ReportUnfinishedOutput(*pipeline);
}

void CConversionState::EndFile(int index, FileOutcome outcome, const std::string& reason) {
    std::shared_ptr<CPipeline> finished;  // released outside the lock
    int leading = 0;
    {
        std::lock_guard lock(m_blockMutex);
        auto& block = m_blocks[static_cast<size_t>(index)];
        block.ended = true;
        if (!block.dest.empty())
            m_lastEnded = index;
        finished = std::move(block.pipeline);
        if (outcome == FileOutcome::Failed) {
            block.failure = reason;
            m_filesFailed.fetch_add(1, std::memory_order_acq_rel);
            if (m_stopOnError)
                m_stopStarting = true;
        } else if (outcome == FileOutcome::Converted) {
            m_filesConverted.fetch_add(1, std::memory_order_acq_rel);
        } else if (outcome == FileOutcome::Skipped) {
            m_filesSkipped.fetch_add(1, std::memory_order_acq_rel);
        }
        // The next file in start order takes over the log and the window's file block; the
        // lines its block gathered meanwhile go out first, together.
        while (m_leading < m_started && m_blocks[static_cast<size_t>(m_leading)].ended) {
            ++m_leading;
            if (m_leading < static_cast<int>(m_blocks.size())) {
                auto& lines = m_blocks[static_cast<size_t>(m_leading)].lines;
                for (const auto& held : lines)
                    PostLog(held.line, held.kind, held.made);
                lines.clear();
            }
        }
        m_leadingIndex.store(m_leading, std::memory_order_release);
        // Past every started file, the block names the last of them; once all have ended the
        // batch names the one that ended last, as a batch that runs one file at a time does.
        leading = m_leading < m_started ? m_leading : m_started - 1;
    }
    ShowLeadingFile(leading);
    // Only now is the file done with the window: the batch sums up after its last naming.
    std::lock_guard lock(m_blockMutex);
    --m_inFlight;
    m_fileEnded.notify_all();
}

void CConversionState::SumUp(int count, uint32_t t0) {
    {
        std::lock_guard lock(m_blockMutex);
        for (const auto& held : m_lateLines)
            PostLog(held.line, held.kind, held.made);
        m_lateLines.clear();
        m_summedUp = true;
    }
    if (!IsRunning())
        return;  // cancelled: the window is closing
    ShowLastEndedFile();
    const int failed = m_filesFailed.load(std::memory_order_acquire);
    const int converted = m_filesConverted.load(std::memory_order_acquire);
    const bool stopped = m_stopOnError && failed > 0;
    const uint32_t end = GetTickCount();
    m_batchEndTick.store(end == 0 ? 1 : end, std::memory_order_release);
    if (!stopped && count > 1) {
        PostLog(SEPARATOR_LINE, LOG_INFO);
        const float e = static_cast<float>(end - t0) / 1000.0f;
        const float ran = static_cast<float>(end - t0 - PausedWithin(t0, end)) / 1000.0f;
        const float speed = ran > 0 ? m_batchSecondsDone.load() / ran : 0.0f;
        PostLog(Format("Total time elapsed %.2f secs, overall speed %.2fx.", e, speed), LOG_INFO);
    }
    const int skipped = m_filesSkipped.load(std::memory_order_acquire);
    if (skipped > 0 && failed == 0)
        PostLog(Format("%d of %d files converted, %d skipped: their MP3 files already exist.",
                       converted, count, skipped),
                LOG_INFO);
    if (failed > 0) {
        // The failures once more, at the end, where nobody has to search for them.
        char line[160];
        int notStarted = 0;
        {
            std::lock_guard lock(m_blockMutex);
            notStarted = count - m_started;
        }
        const std::string skippedText =
            skipped > 0 ? ", " + std::to_string(skipped) + " skipped" : std::string();
        if (notStarted > 0)
            std::snprintf(line, sizeof line,
                          "%d of %d files converted%s, %d failed, %d not started.", converted,
                          count, skippedText.c_str(), failed, notStarted);
        else
            std::snprintf(line, sizeof line, "%d of %d files converted%s, %d failed.", converted,
                          count, skippedText.c_str(), failed);
        PostLog(line, LOG_ERROR);
        std::lock_guard lock(m_blockMutex);
        for (const auto& block : m_blocks)
            if (!block.failure.empty())
                PostLog("Failed: " + block.source + ": " + block.failure, LOG_ERROR);
    }
    // A batch stopped by a failure ends too: the window shows its end with the summary above.
    PostDone();
}
