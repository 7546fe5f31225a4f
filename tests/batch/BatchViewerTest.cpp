/*
 * Checks that ReadBatchMessage turns each batch message into exactly one call on a viewer, or into
 * none when the payload has the wrong type or the message number is not one it reads. A recording
 * viewer writes every call as one text line, so each case compares that call list, and the value
 * ReadBatchMessage returns, against a table row.
 */
#include "batch/BatchViewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/ProgressIds.h"

namespace {

// Writes each call down as one line.
class RecordingViewer : public IBatchViewer {
public:
    std::vector<std::string> calls;

    void LogLine(const std::string& line, int kind) override {
        calls.push_back("log " + std::to_string(kind) + " " + line);
    }
    // Both percentages are cast to int, so 40.7 would read as 40, and the word "leading" is
    // appended only when the flag is set.
    void Progress(const ProgressPayload& p) override {
        calls.push_back("progress " + std::to_string(p.taskIndex) + " " +
                        std::to_string(static_cast<int>(p.filePercent)) + " " +
                        std::to_string(static_cast<int>(p.batchPercent)) +
                        (p.leading ? " leading" : ""));
    }
    void Text(int control, const std::string& text) override {
        calls.push_back("text " + std::to_string(control) + " " + text);
    }
    void Done() override { calls.push_back("done"); }
    void StartTimer(int id, int periodMs) override {
        calls.push_back("timer " + std::to_string(id) + " " + std::to_string(periodMs));
    }
};

TEST(BatchViewer, EachMessageBecomesOneCall) {
    ProgressPayload progress;
    progress.taskIndex = 2;
    progress.filePercent = 40;
    progress.batchPercent = 15;
    progress.leading = false;
    struct Case {
        const char* name;
        Message message;
        std::vector<std::string> calls;
        // Set-text messages are expected to return 1 and every other case 0, including those that
        // make no call.
        intptr_t result;
    };
    // The expected lines fix IDC_CAPTION at 0 and IDC_SOURCE and IDC_DEST at 1092 and 1093. With
    // leading false, the progress line carries no suffix.
    const Case cases[] = {
        {"log",
         {WM_CONV_LOG, 0, LOG_ERROR, std::string("bad")},
         {"log " + std::to_string(LOG_ERROR) + " bad"},
         0},
        {"progress", {WM_CONV_PROGRESS, 0, 0, progress}, {"progress 2 40 15"}, 0},
        {"done", {WM_CONV_DONE, 0, 0, {}}, {"done"}, 0},
        {"timer", {WM_CONV_START_TIMER, 1, 1000, {}}, {"timer 1 1000"}, 0},
        {"title",
         {WM_SETTEXT, IDC_CAPTION, 0, std::string("Converting 1/3")},
         {"text 0 Converting 1/3"},
         1},
        {"source", {WM_SETTEXT, IDC_SOURCE, 0, std::string("/a.ogg")}, {"text 1092 /a.ogg"}, 1},
        {"destination", {WM_SETTEXT, IDC_DEST, 0, std::string("/a.mp3")}, {"text 1093 /a.mp3"}, 1},
        // A payload of the wrong type is nobody's message; nothing is called.
        {"log without text", {WM_CONV_LOG, 0, LOG_INFO, 5}, {}, 0},
        {"progress without payload", {WM_CONV_PROGRESS, 0, 0, {}}, {}, 0},
        {"text without text", {WM_SETTEXT, IDC_SOURCE, 0, {}}, {}, 0},
        // Another window's message is left alone.
        {"a message of its own", {WM_USER + 110, 0, 0, {}}, {}, 0},
    };
    for (const Case& c : cases) {
        // A fresh viewer for each case, so one case's calls never show up in the next case's list.
        RecordingViewer viewer;
        EXPECT_EQ(ReadBatchMessage(c.message, viewer), c.result) << c.name;
        EXPECT_EQ(viewer.calls, c.calls) << c.name;
    }
}

}  // namespace
