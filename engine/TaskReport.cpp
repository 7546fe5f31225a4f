#include "engine/TaskReport.h"

#include <algorithm>
#include <cmath>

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

namespace {

// The time to the second, then digits more of its fraction (cut, not rounded: a part just
// short of the whole must not read as the whole).
std::string FinePlayTime(double seconds, int digits) {
    const std::string whole = FormatPlayTime(seconds);
    if (digits == 0 || !(seconds >= 0) || seconds >= 1e15)
        return whole;
    const double scale = std::pow(10.0, digits);
    // 2.3 s is 229.99999999999997 hundredths in binary; a millionth of one step puts it right.
    const double steps = std::floor(seconds * scale + 1e-6);
    const auto fraction = static_cast<long>(steps - std::floor(seconds) * scale);
    return whole + Format(".%0*ld", digits, std::clamp(fraction, 0L, static_cast<long>(scale) - 1));
}

}  // namespace

std::string PartOfText(double partSeconds, double wholeSeconds) {
    for (const int digits : {0, 2})
        if (FinePlayTime(partSeconds, digits) != FinePlayTime(wholeSeconds, digits))
            return FinePlayTime(partSeconds, digits) + " of " + FinePlayTime(wholeSeconds, digits);
    return FinePlayTime(partSeconds, 3) + " of " + FinePlayTime(wholeSeconds, 3);
}

std::string IncompleteFileLine(const std::string& path, double heldSeconds,
                               double expectedSeconds) {
    return path + " is incomplete: it holds only the first " +
           PartOfText(heldSeconds, expectedSeconds) + ".";
}
