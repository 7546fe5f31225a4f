/*
 * Tests the console output of a batch conversion. FormatProgressLine turns a CProgressSnapshot
 * into one status line, FormatLogLine builds a numbered log row, and CConsoleReporter writes both
 * to two separate streams. The reporter tests capture those streams with open_memstream, so the
 * exact bytes can be checked, including the wipe sequence written before a log row or note. Each
 * reporter lives in its own block, so it is destroyed before its streams are closed and read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "batch/ConversionState.h"
#include "cli/ProgressPrinter.h"

namespace {

// Caption and file name stay fixed, so each case varies only the percentages, elapsed seconds and
// audio seconds from which the remaining times and the speed are derived.
CProgressSnapshot Snapshot(float file, float batch, float fileElapsed, float batchElapsed,
                           float secondsDone) {
    CProgressSnapshot s;
    s.m_caption = "Converting 2/3";
    s.m_fileName = "song.ogg";
    s.m_filePercent = file;
    s.m_batchPercent = batch;
    s.m_fileElapsed = fileElapsed;
    s.m_batchElapsed = batchElapsed;
    s.m_fileSecondsDone = secondsDone;
    return s;
}

struct LineCase {
    const char* label;
    CProgressSnapshot snapshot;
    const char* line;
};

class ProgressLine : public testing::TestWithParam<LineCase> {};

// Each case's label becomes the test name through the lambda given to INSTANTIATE_TEST_SUITE_P.
TEST_P(ProgressLine, ShowsTheWindowsNumbers) {
    EXPECT_EQ(FormatProgressLine(GetParam().snapshot), GetParam().line);
}

// File 100.7 and batch 250 are both shown as 100.00% with nothing left, while speed stays 40 / 10
// = 4.00x. At 0.05 s the speed column is left out, yet at 5 s with no audio done it reads 0.00x,
// so the short elapsed time, not zero audio, hides it.
INSTANTIATE_TEST_SUITE_P(
    Reporter, ProgressLine,
    testing::Values(
        // 25 % after 10 s: 30 s left; 50 % of the batch after 20 s: 20 s left; 40 s of audio
        // in 10 s is 4x.
        LineCase{"Running", Snapshot(25, 50, 10, 20, 40),
                 "Converting 2/3  song.ogg  file  25.00% left 00:00:30  all  50.00% left "
                 "00:00:20   4.00x"},
        LineCase{"AboveHundredShownAsHundred", Snapshot(100.7f, 250, 10, 20, 40),
                 "Converting 2/3  song.ogg  file 100.00% left 00:00:00  all 100.00% left "
                 "00:00:00   4.00x"},
        LineCase{"FirstTenthShowsNoTimes", Snapshot(1, 1, 0.05f, 0.05f, 0),
                 "Converting 2/3  song.ogg  file   1.00% left --:--:--  all   1.00% left "
                 "--:--:--"},
        LineCase{"NothingDoneYet", Snapshot(0, 0, 5, 5, 0),
                 "Converting 2/3  song.ogg  file   0.00% left --:--:--  all   0.00% left "
                 "--:--:--   0.00x"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Reporter, LongNamesAreCutOnACharacterBoundary) {
    CProgressSnapshot s;
    s.m_caption = "Converting 1/1";
    // 40 bytes of two-byte characters: a cut at byte 29 would split one.
    std::string name;
    for (int i = 0; i < 20; ++i)
        name += "\xC3\xA9";
    s.m_fileName = name;
    const std::string line = FormatProgressLine(s);
    // The caption "Converting 1/1" is 14 bytes and two spaces follow it, so the name begins at
    // byte 16 and runs up to the "..." that marks the cut.
    const std::string shown = line.substr(16, line.find("...") - 16);
    EXPECT_EQ(shown.size() % 2, 0u);
    // Twenty-eight bytes is fourteen whole characters: the cut falls back from byte 29 to the
    // previous character boundary.
    EXPECT_EQ(shown, name.substr(0, 28));
}

// The row number is padded to at least three digits (1 gives 001, while 1234 keeps four), the time
// is hh:mm:ss, and error rows get an "error: " prefix. Colour codes wrap only error rows, even
// when colour is on.
TEST(Reporter, LogRowsAreNumberedAndErrorsMarked) {
    EXPECT_EQ(FormatLogLine(1, 9, 5, 7, "Converting status: OK.", LOG_INFO, true),
              "001 09:05:07  Converting status: OK.");
    EXPECT_EQ(FormatLogLine(12, 23, 59, 0, "Invalid ogg vorbis stream", LOG_ERROR, false),
              "012 23:59:00  error: Invalid ogg vorbis stream");
    EXPECT_EQ(FormatLogLine(1234, 0, 0, 0, "x", LOG_ERROR, true),
              "\033[31m1234 00:00:00  error: x\033[0m");
}

TEST(Reporter, ProgressLineIsWipedBeforeALogRow) {
    char* logText = nullptr;
    size_t logSize = 0;
    char* progressText = nullptr;
    size_t progressSize = 0;
    // open_memstream buffers grow as written; text and size are final only after fclose, and the
    // buffer is then released with free.
    std::FILE* log = open_memstream(&logText, &logSize);
    std::FILE* progress = open_memstream(&progressText, &progressSize);
    {
        // The third argument true allows a progress line, and the fourth false turns colour off,
        // as the escape-free log checked below shows.
        CConsoleReporter reporter(log, progress, true, false);
        reporter.Progress(Snapshot(10, 10, 1, 1, 1));
        reporter.Log("first", LOG_INFO);
        reporter.Log("second", LOG_ERROR);
        reporter.Note("skipped x.ogg: no such file");
    }
    // The reporter has already been destroyed at this point, so anything it writes on destruction
    // is in the buffers before fclose finalises them.
    std::fclose(log);
    std::fclose(progress);
    const std::string logs(logText, logSize);
    const std::string shown(progressText, progressSize);
    std::free(logText);
    std::free(progressText);
    EXPECT_NE(logs.find(" first\n"), std::string::npos);
    EXPECT_NE(logs.find("  error: second\n"), std::string::npos);
    EXPECT_EQ(logs.find("\033["), std::string::npos);  // no colour when asked for none
    // The error row starts right after the first row's newline and is numbered 002. Info and error
    // rows share one count, and nothing else reaches the log stream between them.
    EXPECT_EQ(logs.rfind("002 ", logs.find("error")), logs.find('\n') + 1);
    // Drawn once, wiped once before the first row, not again for the second or the note.
    EXPECT_EQ(shown, "\r\033[K" + FormatProgressLine(Snapshot(10, 10, 1, 1, 1)) +
                         "\r\033[Kquillon-convert: skipped x.ogg: no such file\n");
}

// A stage's message box arrives as a note from the stage's thread while the progress line is
// redrawn on the main thread: a note never runs on after a progress line that was not wiped.
TEST(Reporter, NotesFromAnotherThreadWipeTheProgressLine) {
    // Both reporter streams share one buffer, so the order in which the two threads' writes land
    // can be inspected byte for byte.
    char* text = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    constexpr int ROUNDS = 2000;
    {
        CConsoleReporter reporter(stream, stream, true, false);
        std::thread stage([&] {
            for (int i = 0; i < ROUNDS; ++i)
                reporter.Note("note");
        });
        for (int i = 0; i < ROUNDS; ++i)
            reporter.Progress(Snapshot(10, 10, 1, 1, 1));
        stage.join();
    }
    std::fclose(stream);
    const std::string all(text, size);
    std::free(text);
    const std::string note = "quillon-convert: note\n";
    const std::string wipe = "\r\033[K";
    int notes = 0;
    // A note may start at the buffer's start, right after a wipe, or right after the newline
    // ending another note. Any other preceding byte means it was appended to a progress line that
    // was not wiped.
    for (size_t at = all.find(note); at != std::string::npos; at = all.find(note, at + 1)) {
        ++notes;
        const bool afterWipe =
            at >= wipe.size() && all.compare(at - wipe.size(), wipe.size(), wipe) == 0;
        const bool afterNote = at > 0 && all[at - 1] == '\n';
        ASSERT_TRUE(at == 0 || afterWipe || afterNote) << "at " << at;
    }
    // The count shows that no note was lost or merged into another.
    EXPECT_EQ(notes, ROUNDS);
}

TEST(Reporter, NoProgressLineWhenNotATerminal) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    {
        // With the third argument false, Progress writes nothing and no carriage return appears,
        // but log rows are still written.
        CConsoleReporter reporter(stream, stream, false, false);
        reporter.Progress(Snapshot(10, 10, 1, 1, 1));
        reporter.Log("row", LOG_INFO);
    }
    std::fclose(stream);
    const std::string all(text, size);
    std::free(text);
    EXPECT_EQ(all.find("Converting"), std::string::npos);
    EXPECT_EQ(all.find('\r'), std::string::npos);
    EXPECT_NE(all.find("row\n"), std::string::npos);
}

}  // namespace
