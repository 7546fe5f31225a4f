#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "batch/ConversionState.h"
#include "batch/ProgressIds.h"
#include "platform/Message.h"

// What a batch's viewer (the progress window, the command line) is told. The batch speaks in
// messages through the port it was given; ReadBatchMessage is the one place that decodes them.
class IBatchViewer {
public:
    virtual ~IBatchViewer() = default;
    // One log line and its kind (LOG_INFO, LOG_ERROR).
    virtual void LogLine(const std::string& line, int kind) = 0;
    // The same with the time the line was made; a viewer that shows times takes this one.
    virtual void LogLineAt(const std::string& line, int kind, std::time_t made) {
        (void)made;
        LogLine(line, kind);
    }
    // A file's and the batch's progress.
    virtual void Progress(const ProgressPayload& progress) = 0;
    // The text of one control (batch/ProgressIds.h), IDC_CAPTION for the title. The batch
    // waits until the viewer has taken it.
    virtual void Text(int control, const std::string& text) = 0;
    // The batch went through to its end.
    virtual void Done() = 0;
    // A timer to start: its id and its period in milliseconds.
    virtual void StartTimer(int id, int periodMs) = 0;
};

// Hands one message from the batch to the viewer. Returns what the message's sender gets back
// (1 for a text taken, otherwise 0); a message that is not the batch's is left alone and
// returns 0.
intptr_t ReadBatchMessage(const Message& message, IBatchViewer& viewer);
