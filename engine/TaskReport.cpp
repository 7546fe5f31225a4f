#include "engine/TaskReport.h"

#include "platform/TextFormat.h"

DecodedLength JudgeDecodedLength(uint64_t decoded, uint64_t promised, uint64_t lost,
                                 uint64_t slack) {
    if (decoded == 0)
        return DecodedLength::Nothing;
    // Gaps inside the stream are not its end: what they took is counted with what came out.
    if (decoded + lost + slack < promised)
        return DecodedLength::Short;
    return DecodedLength::Complete;
}

std::string IncompleteFileLine(const std::string& path, double heldSeconds,
                               double expectedSeconds) {
    return path + " is incomplete: it holds only the first " + FormatPlayTime(heldSeconds) +
           " of " + FormatPlayTime(expectedSeconds) + ".";
}
