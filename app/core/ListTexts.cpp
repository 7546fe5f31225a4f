/*
 * Turns one file's record and facts into the texts of its list cells, and the list's totals into
 * summary lines. A record with m_error set shows "Unknown" as its type and empty duration,
 * frequency and channel cells.
 */
#include "app/core/ListTexts.h"

#include "engine/SourceDecoder.h"
#include "platform/TextFormat.h"

std::string TypeText(const std::string& upperExtension, const CAudioFileItem& item) {
    if (item.m_error)
        return "Unknown";
    // The sound in the file names its type, whatever the file's name says.
    const char* codec = SourceCodecName(static_cast<SourceCodec>(item.m_codec));
    // An empty codec name, for a codec the decoder module cannot name, falls back to the
    // upper-cased extension.
    return *codec ? std::string(codec) : upperExtension;
}

std::string SizeText(double sizeMB) {
    return Format("%.2f", sizeMB);
}

std::string LastModifiedText(std::time_t lastWrite) {
    std::tm local{};
    // A time localtime_r cannot convert leaves the cell empty.
    if (!localtime_r(&lastWrite, &local))
        return std::string();
    char buffer[64];
    // strftime returns 0 when the text does not fit, which also gives an empty cell; the 19
    // characters of this format fit easily.
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
    return std::string(buffer, n);
}

std::string DurationText(const CAudioFileItem& item) {
    // A duration under one second, such as 0.4 s, leaves the cell empty rather than showing zero.
    if (item.m_error || !(item.m_duration >= 1.0))  // also NaN
        return std::string();
    return FormatHms(item.m_duration);
}

std::string FrequencyText(const CAudioFileItem& item) {
    if (item.m_error || item.m_sampleRate == 0)
        return std::string();
    return Format("%u Hz", item.m_sampleRate);
}

std::string ChannelText(const CAudioFileItem& item) {
    if (item.m_error || item.m_channels == 0)
        return std::string();
    if (item.m_channels == 1)
        return "1 (Mono)";
    if (item.m_channels == 2)
        return "2 (Stereo)";
    return Format("%u", item.m_channels);
}

std::string SummaryText(int fileCount, double totalSizeMB, double totalDuration) {
    if (fileCount == 0)
        return "No file";
    return Format("%d file(s)   %.2f MB   ", fileCount, totalSizeMB) + FormatHms(totalDuration);
}

std::string SelectionText(int selectedCount, double sizeMB, double duration) {
    if (selectedCount == 0)
        return "No file selected";
    return Format("%d file(s) selected, %.2f MB   ", selectedCount, sizeMB) + FormatHms(duration);
}
