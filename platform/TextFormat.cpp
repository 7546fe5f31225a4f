/*
 * Builds display texts. Format sizes its output with a measuring vsnprintf pass, the time
 * functions turn seconds into clock text through the WholeSeconds clamp, and CutUtf8 shortens text
 * at a character boundary.
 */
#include "platform/TextFormat.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

// Whole seconds, saturated: a double outside the integer's range must not be converted as is.
uint64_t WholeSeconds(double seconds) {
    if (!(seconds >= 1.0))  // also NaN
        return 0;
    if (seconds >= 1e15)
        return 1000000000000000ull;
    return static_cast<uint64_t>(seconds);
}

}  // namespace

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring vsnprintf consumes its va_list, so it gets a copy and args stays intact for
    // the write. The +1 lets the NUL land in the string's own terminator slot.
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

std::string FormatHms(double seconds) {
    const uint64_t whole = WholeSeconds(seconds);
    return Format("%02" PRIu64 ":%02d:%02d", whole / 3600, static_cast<int>(whole % 3600 / 60),
                  static_cast<int>(whole % 60));
}

std::string FormatPlayTime(double seconds) {
    const uint64_t whole = WholeSeconds(seconds);
    if (whole >= 3600)
        return FormatHms(seconds);
    // 125.9 gives "02:05"; 3661 gives "01:01:01" through FormatHms.
    return Format("%02d:%02d", static_cast<int>(whole / 60), static_cast<int>(whole % 60));
}

std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes)
        return text;
    size_t cut = bytes;
    // A character straddling the limit is dropped whole: "aé" cut to 2 bytes gives "a".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}
