/*
 * Implements the batch state's messaging and batch-wide accounting. Progress, log, done and text
 * messages go to the window port, and each helper does nothing while no port is set. Text is sent
 * synchronously, logs and done are posted, and progress is sent or posted per call. Pipelines add
 * to and take back the batch's sample and second totals, from which PipelineProgress derives the
 * batch percentage.
 */
#include "batch/ConversionState.h"

#include "platform/Tick.h"

CConversionState* g_convProg = nullptr;

void CConversionState::ResetCounters() {
    m_paused.store(0, std::memory_order_release);
    m_pauseClock.Reset();
    m_running.store(0, std::memory_order_release);
    m_batchSecondsDone.store(0, std::memory_order_relaxed);
    m_taskIndex.store(0, std::memory_order_relaxed);
    m_filesConverted.store(0, std::memory_order_relaxed);
    m_filesFailed.store(0, std::memory_order_relaxed);
    m_filesSkipped.store(0, std::memory_order_relaxed);
    m_batchSamplesSkipped.store(0, std::memory_order_relaxed);
    // The last store is a release, so a thread that acquires m_batchSamplesDone also sees the
    // relaxed resets before it.
    m_batchSamplesDone.store(0, std::memory_order_release);
}

void CConversionState::SetPaused(bool paused) {
    // The clock first: a stage that sees the flag finds the pause already counted.
    if (paused)
        m_pauseClock.Pause(GetTickCount());
    else
        m_pauseClock.Resume(GetTickCount());
    m_paused.store(paused ? 1 : 0, std::memory_order_release);
}

void CConversionState::PostProgress(float filePercent, float batchPercent, bool send) {
    ProgressPayload payload;
    payload.filePercent = filePercent;
    payload.batchPercent = batchPercent;
    PostProgress(payload, send);
}

void CConversionState::PostProgress(const ProgressPayload& payload, bool send) {
    if (!m_window)
        return;
    Message message{WM_CONV_PROGRESS, 0, 0, payload};
    if (send)
        m_window->Send(std::move(message));
    else
        m_window->Post(std::move(message));
}

void CConversionState::PostLog(const std::string& line, int kind) {
    PostLog(line, kind, LogTime());
}

void CConversionState::PostLog(const std::string& line, int kind, std::time_t made) {
    // The kind rides in lParam; ReadBatchMessage casts it back to int.
    if (m_window)
        m_window->Post(Message{WM_CONV_LOG, 0, kind, LogPayload{line, made}});
}

void CConversionState::ReportError(const std::string& line) {
    PostLog(line, LOG_ERROR);
    // Clearing m_running is how pipelines, through IsRunning, learn that the batch stops.
    m_running.store(0, std::memory_order_release);
}

void CConversionState::PostDone() {
    if (m_window)
        m_window->Post(Message{WM_CONV_DONE, 0, 0, {}});
}

void CConversionState::SetWindowText(int control, const std::string& text) {
    if (m_window)
        m_window->Send(Message{WM_SETTEXT, static_cast<uintptr_t>(control), 0, text});
}

void CConversionState::PipelineLog(const CPipeline& pipeline, const std::string& line, int kind) {
    FileLog(pipeline.Index(), line, kind);
}

void CConversionState::PipelineAdvanced(uint64_t samples, double seconds) {
    m_batchSamplesDone.fetch_add(samples, std::memory_order_acq_rel);
    // The two totals change separately, so a reader may see the samples added before the seconds.
    m_batchSecondsDone.fetch_add(seconds, std::memory_order_acq_rel);
}

void CConversionState::PipelineWithdrawn(uint64_t samples, double seconds) {
    m_batchSamplesDone.fetch_sub(samples, std::memory_order_acq_rel);
    m_batchSecondsDone.fetch_sub(seconds, std::memory_order_acq_rel);
}

void CConversionState::PipelineProgress(const CPipeline& pipeline, bool send) {
    ProgressPayload payload;
    payload.taskIndex = pipeline.Index();
    // Only the file at m_leadingIndex is marked leading, the one the window's file block shows.
    payload.leading = pipeline.Index() == m_leadingIndex.load(std::memory_order_acquire);
    payload.filePercent = pipeline.Percent();
    const uint64_t done = m_batchSamplesDone.load(std::memory_order_acquire);
    // Skipped files leave the total, so the time left counts only what is converted.
    const uint64_t skipped = m_batchSamplesSkipped.load(std::memory_order_acquire);
    // Clamped at zero so that more skipped than total cannot wrap. Example: total 1000, skipped
    // 400, done 300 gives 50%.
    const uint64_t total = m_batchSamplesTotal > skipped ? m_batchSamplesTotal - skipped : 0;
    if (total == 0)
        payload.batchPercent = done ? 100.0f : 0.0f;
    else
        payload.batchPercent = static_cast<float>(static_cast<long double>(done) * 100 / total);
    payload.fileSecondsDone = pipeline.SecondsDone();
    // With the seconds done, this start tick lets a viewer derive the file's speed.
    payload.fileStartTick = pipeline.m_startTick.load(std::memory_order_acquire);
    PostProgress(payload, send);
}
