/*
 * Turns one message from a batch's window port into a call on the viewer. Each payload's type is
 * checked with std::any_cast, so a message carrying an unexpected payload is dropped rather than
 * read.
 */
#include "batch/BatchViewer.h"

#include <any>

intptr_t ReadBatchMessage(const Message& message, IBatchViewer& viewer) {
    switch (message.id) {
        case WM_CONV_PROGRESS:
            if (const auto* progress = std::any_cast<ProgressPayload>(&message.payload))
                viewer.Progress(*progress);
            return 0;
        case WM_CONV_LOG:
            // A LogPayload keeps the time the line was made; a bare string is stamped with the
            // time it is read.
            if (const auto* log = std::any_cast<LogPayload>(&message.payload))
                viewer.LogLineAt(log->line, static_cast<int>(message.lParam), log->made);
            else if (const auto* line = std::any_cast<std::string>(&message.payload))
                viewer.LogLineAt(*line, static_cast<int>(message.lParam), std::time(nullptr));
            return 0;
        case WM_CONV_DONE:
            viewer.Done();
            return 0;
        case WM_CONV_START_TIMER:
            viewer.StartTimer(static_cast<int>(message.wParam), static_cast<int>(message.lParam));
            return 0;
        case WM_SETTEXT:
            if (const auto* text = std::any_cast<std::string>(&message.payload)) {
                viewer.Text(static_cast<int>(message.wParam), *text);
                // Only a taken text answers 1; a SETTEXT with any other payload returns 0.
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}
