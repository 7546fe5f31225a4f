#pragma once

#include <cstddef>
#include <string>

// Texts built the same way wherever they are shown: the log, the list, the progress window and
// the command line. Qt-free, so every layer may use them.

// printf into a string of whatever length the text takes; "" when the format is bad.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%02d:%02d:%02d" of whole seconds (fraction cut off); hours are not limited to two digits.
// Negative or NaN counts as 0; a value beyond 10^15 s as 10^15 s.
std::string FormatHms(double seconds);

// Play time as "mm:ss", or "hh:mm:ss" from an hour on; whole seconds, cut down, counted as in
// FormatHms.
std::string FormatPlayTime(double seconds);

// The text cut to at most bytes bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t bytes);
