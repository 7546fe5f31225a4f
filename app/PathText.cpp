/*
 * Converts between paths as raw file system bytes and text. PathToText decodes valid UTF-8 and
 * escapes every other byte as one code unit, and TextToPath reverses that exactly. ArgumentPaths
 * makes command-line paths absolute by text alone, without asking the file system, and UrlToPath
 * takes a local URL's path bytes from its percent-encoding.
 */
#include "app/PathText.h"

#include <unistd.h>

#include <QByteArray>

#include <cstdlib>

namespace {

constexpr char16_t ESCAPE_BASE = 0xDC00;

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there starts none.
size_t Utf8SequenceLength(const std::string& bytes, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above fall to the final branch and start no sequence.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as invalid, so its bytes are escaped one
    // by one.
    if (at + length > bytes.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

// Resolves "." and ".." steps and repeated separators of an absolute path, as text.
std::string CleanAbsolute(const std::string& path) {
    std::vector<std::string> steps;
    size_t at = 0;
    // The <= test lets the step after the last slash be read; at = end + 1 then passes the size
    // and ends the loop. For "/a/./b/../c//d" the steps kept are a, c and d, which gives "/a/c/d".
    // A ".." at the top is dropped.
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string step = path.substr(at, end - at);
        if (step == "..") {
            if (!steps.empty())
                steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = end + 1;
    }
    std::string clean;
    for (const std::string& step : steps)
        clean += "/" + step;
    return clean.empty() ? std::string("/") : clean;
}

}  // namespace

QString PathToText(const std::string& bytes) {
    QString text;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t run = at;
        while (run < bytes.size()) {
            const size_t length = Utf8SequenceLength(bytes, run);
            if (length == 0)
                break;
            run += length;
        }
        text += QString::fromUtf8(bytes.data() + at, static_cast<qsizetype>(run - at));
        // Here run has stopped at a byte that starts no valid sequence, and that byte becomes one
        // code unit. For example, "caf" followed by byte 0xE9 gives "caf" plus U+DCE9. ASCII bytes
        // are always valid, so escaped units fall in U+DC80..U+DCFF.
        if (run < bytes.size()) {
            text +=
                QChar(static_cast<char16_t>(ESCAPE_BASE + static_cast<unsigned char>(bytes[run])));
            ++run;
        }
        at = run;
    }
    return text;
}

std::string TextToPath(const QString& text) {
    std::string bytes;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // A unit that follows a high surrogate is half of a real pair and stays text. The extra
        // pass at i == size flushes the last run.
        const bool escaped = i < text.size() && text[i].unicode() >= ESCAPE_BASE + 0x80 &&
                             text[i].unicode() <= ESCAPE_BASE + 0xFF &&
                             !(i > 0 && text[i - 1].isHighSurrogate());
        if (i < text.size() && !escaped)
            continue;
        bytes += text.mid(start, i - start).toUtf8().toStdString();
        if (escaped)
            bytes += static_cast<char>(text[i].unicode() - ESCAPE_BASE);
        start = i + 1;
    }
    return bytes;
}

std::vector<std::string> TextsToPaths(const QStringList& texts) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(texts.size()));
    for (const QString& text : texts)
        paths.push_back(TextToPath(text));
    return paths;
}

std::vector<std::string> ArgumentPaths(int argc, char** argv) {
    std::string folder;
    // getcwd with a null buffer allocates the result, hence the free. If it fails, folder stays
    // empty and a relative argument is taken from the root.
    if (char* cwd = ::getcwd(nullptr, 0)) {
        folder = cwd;
        ::free(cwd);
    }
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (argument.empty())
            continue;
        paths.push_back(
            CleanAbsolute(argument.front() == '/' ? argument : folder + "/" + argument));
    }
    return paths;
}

std::string UrlToPath(const QUrl& url) {
    if (!url.isLocalFile())
        return std::string();
    // Decoding the fully encoded path yields exactly the bytes the URL carries, whatever their
    // encoding.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()).toStdString();
}
