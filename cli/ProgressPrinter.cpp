/*
 * Builds the console progress line and the numbered log rows, and CConsoleReporter writes both to
 * the terminal. Log rows go to one stream and the progress line to another. The progress line is
 * written without a line end and rewritten in place. One mutex orders every write and guards
 * m_progressShown, which records whether a progress line is on screen. A log row or a note wipes
 * that line first, so text never lands behind a half-drawn progress line.
 */
#include "cli/ProgressPrinter.h"

#include <algorithm>
#include <ctime>

#include "batch/ConversionState.h"
#include "platform/TextFormat.h"

namespace {

// At most max bytes, cut before a UTF-8 continuation byte, with "..." when cut.
std::string Shorten(const std::string& text, size_t max) {
    // max must be at least 3. For a 40-byte name and max 32, cut starts at 29 and steps back over
    // UTF-8 continuation bytes (10xxxxxx), so no character is split. The result is at most 32
    // bytes.
    if (text.size() <= max)
        return text;
    size_t cut = max - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

float Clamp100(float percent) {
    return percent > 100.0f ? 100.0f : percent;
}

std::string TimeLeft(float percent, float elapsed) {
    // Linear estimate from the rate so far: 25% done after 60 s leaves 75 × 60 / 25 = 180 s. Below
    // a tenth of a second, or at 0%, there is no rate and the placeholder is shown.
    if (elapsed > 0.1f && percent > 0.0f)
        return FormatHms((100.0 - percent) * elapsed / percent);
    return "--:--:--";
}

}  // namespace

std::string FormatProgressLine(const CProgressSnapshot& s) {
    const float file = Clamp100(s.m_filePercent);
    const float batch = Clamp100(s.m_batchPercent);
    std::string line = s.m_caption.empty() ? std::string("Converting") : s.m_caption;
    if (!s.m_fileName.empty())
        line += "  " + Shorten(s.m_fileName, 32);
    line += Format("  file %6.2f%% left %s", file, TimeLeft(file, s.m_fileElapsed).c_str());
    line += Format("  all %6.2f%% left %s", batch, TimeLeft(batch, s.m_batchElapsed).c_str());
    // Speed is seconds of audio written per second of wall time: 30 s written in 10 s shows
    // "3.00x".
    if (s.m_fileElapsed > 0.1f)
        line += Format("  %5.2fx", s.m_fileSecondsDone / s.m_fileElapsed);
    return line;
}

std::string FormatLogLine(unsigned number, int hour, int minute, int second,
                          const std::string& text, int kind, bool colour) {
    // The row number is padded to three digits and grows past 999. A time that could not be read
    // arrives as -1 and prints as such.
    std::string line = Format("%03u %02d:%02d:%02d  ", number, hour, minute, second);
    if (kind == LOG_ERROR) {
        line += "error: " + text;
        if (colour)
            line = "\033[31m" + line + "\033[0m";
    } else {
        line += text;
    }
    return line;
}

CConsoleReporter::CConsoleReporter(std::FILE* logStream, std::FILE* progressStream,
                                   bool showProgress, bool colour)
    : m_log(logStream),
      m_progress(progressStream),
      m_showProgress(showProgress),
      m_colour(colour) {}

void CConsoleReporter::ClearProgress() {
    std::lock_guard lock(m_mutex);
    ClearProgressLocked();
}

// The caller must hold m_mutex. std::mutex is not recursive, so the public methods lock once and
// call this.
void CConsoleReporter::ClearProgressLocked() {
    if (!m_progressShown)
        return;
    // A carriage return, then erase to the end of the line. This leaves the cursor at the start of
    // an empty line.
    std::fputs("\r\033[K", m_progress);
    std::fflush(m_progress);
    m_progressShown = false;
}

void CConsoleReporter::Log(const std::string& text, int kind, std::time_t made) {
    std::lock_guard lock(m_mutex);
    ClearProgressLocked();
    std::tm local{};
    // localtime_r fills the caller's struct, so threads logging at the same time do not share a
    // result.
    const bool known = localtime_r(&made, &local) != nullptr;
    const std::string line =
        FormatLogLine(++m_rowCount, known ? local.tm_hour : -1, known ? local.tm_min : -1,
                      known ? local.tm_sec : -1, text, kind, m_colour);
    std::fputs(line.c_str(), m_log);
    std::fputc('\n', m_log);
    std::fflush(m_log);
}

void CConsoleReporter::Progress(const CProgressSnapshot& snapshot) {
    // m_showProgress is set only in the constructor, so it is read before locking.
    if (!m_showProgress)
        return;
    std::lock_guard lock(m_mutex);
    // The line is rewritten from its start each time, with no line end, so the next call or
    // ClearProgressLocked can overwrite it.
    std::fputs(("\r\033[K" + FormatProgressLine(snapshot)).c_str(), m_progress);
    std::fflush(m_progress);
    m_progressShown = true;
}

void CConsoleReporter::Note(const std::string& line) {
    std::lock_guard lock(m_mutex);
    ClearProgressLocked();
    std::fputs(("quillon-convert: " + line + "\n").c_str(), m_progress);
    std::fflush(m_progress);
}
