#include "batch/OutputName.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/Id3Source.h"
#include "platform/FileSystem.h"
#include "platform/TextFormat.h"

namespace {

// Every name part ends well below the 255 bytes (and so 255 UTF-16 units) that FAT, NTFS and
// Linux allow, leaving room for ".mp3" and a number in parentheses.
constexpr size_t MAX_PART_BYTES = 200;

// Enough for every text field; a picture larger than this is not even read.
constexpr size_t TAG_READ_BYTES = 256 * 1024;

bool IsKnownField(const std::string& name) {
    for (const char* field : NAME_FIELDS)
        if (name == field)
            return true;
    return false;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The leading number of "3", "03" or "3/12"; -1 when there is none.
long LeadingNumber(const std::string& value) {
    size_t at = 0;
    while (at < value.size() && value[at] == ' ')
        ++at;
    size_t end = at;
    while (end < value.size() && end - at < 6 &&
           std::isdigit(static_cast<unsigned char>(value[end])))
        ++end;
    if (end == at)
        return -1;
    return std::strtol(value.substr(at, end - at).c_str(), nullptr, 10);
}

bool IsReservedDeviceName(const std::string& name) {
    // NTFS and FAT on Windows refuse these, with or without an extension.
    const std::string stem = Lower(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

std::string TrimEnds(std::string text) {
    size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    text.erase(0, start);
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The pattern as literal text and field names, in order; false for an unknown field or an
// unbalanced brace.
struct PatternPiece {
    bool field;
    std::string text;
};
bool SplitPattern(const std::string& pattern, std::vector<PatternPiece>& pieces,
                  std::string* problem) {
    pieces.clear();
    std::string literal;
    for (size_t at = 0; at < pattern.size(); ++at) {
        const char c = pattern[at];
        if (c == '}') {
            if (problem)
                *problem = "The name pattern has a \"}\" without its \"{\".";
            return false;
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        const size_t close = pattern.find('}', at + 1);
        if (close == std::string::npos) {
            if (problem)
                *problem = "The name pattern has a \"{\" without its \"}\".";
            return false;
        }
        const std::string name = Lower(pattern.substr(at + 1, close - at - 1));
        if (!IsKnownField(name)) {
            if (problem)
                *problem = "The name pattern uses {" + pattern.substr(at + 1, close - at - 1) +
                           "}, which is not a field.";
            return false;
        }
        if (!literal.empty())
            pieces.push_back({false, std::move(literal)});
        literal.clear();
        pieces.push_back({true, name});
        at = close;
    }
    if (!literal.empty())
        pieces.push_back({false, std::move(literal)});
    return true;
}

}  // namespace

std::string NamePatternProblem(const std::string& pattern) {
    if (pattern.empty())
        return {};
    std::vector<PatternPiece> pieces;
    std::string problem;
    if (!SplitPattern(pattern, pieces, &problem))
        return problem;
    for (const char c : pattern)
        if (static_cast<unsigned char>(c) < 0x20)
            return "The name pattern holds a control character.";
    // The name after the last "/" must hold something, or the files would have no name.
    const size_t slash = pattern.rfind('/');
    const std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (TrimEnds(last).empty())
        return "The name pattern ends without a file name after its last \"/\".";
    return {};
}

CNameFields ReadNameFields(const std::string& sourcePath) {
    CId3TagLimits limits;
    limits.tagBytes = TAG_READ_BYTES;
    limits.fields = 1000;
    const CTagSource source = ReadTagSource(sourcePath, limits, false);
    CNameFields fields;
    if (!source.readable)
        return fields;
    // The first of repeated fields counts; "ALBUM ARTIST" is a common spelling of ALBUMARTIST.
    auto take = [&](const std::string& field, const std::string& value) {
        if (!value.empty() && fields.find(field) == fields.end())
            fields[field] = value;
    };
    for (const CTagText& text : source.texts) {
        const std::string& key = text.key;
        if (key == "ARTIST" || key == "ALBUM" || key == "TITLE" || key == "DATE" ||
            key == "GENRE") {
            take(Lower(key), text.value);
        } else if (key == "ALBUMARTIST" || key == "ALBUM ARTIST" || key == "ALBUM_ARTIST") {
            take("albumartist", text.value);
        } else if (key == "TRACKNUMBER") {
            const long track = LeadingNumber(text.value);
            if (track >= 0)
                take("track", (track < 10 ? "0" : "") + std::to_string(track));
        } else if (key == "DISCNUMBER") {
            const long disc = LeadingNumber(text.value);
            if (disc >= 0)
                take("disc", std::to_string(disc));
        }
    }
    return fields;
}

std::string SafeFileName(const std::string& text, size_t maxBytes) {
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::string_view("<>:\"/\\|?*").find(c) != std::string::npos)
            safe += '_';
        else
            safe += c;
    }
    safe = TrimEnds(CutUtf8(TrimEnds(safe), maxBytes));
    if (!safe.empty() && IsReservedDeviceName(safe))
        safe.insert(0, "_");
    return safe;
}

std::string PatternName(const std::string& pattern, const CNameFields& fields,
                        const std::string& baseName) {
    std::vector<PatternPiece> pieces;
    if (pattern.empty() || !NamePatternProblem(pattern).empty() ||
        !SplitPattern(pattern, pieces, nullptr))
        return baseName;
    const std::string fallback = SafeFileName(baseName, MAX_PART_BYTES);
    // Parts between the pattern's "/", each filled in and made safe on its own: a "/" inside
    // a value never makes a folder.
    std::vector<std::string> parts(1);
    for (const PatternPiece& piece : pieces) {
        if (piece.field) {
            std::string value;
            if (piece.text == "name") {
                value = baseName;
            } else {
                const auto found = fields.find(piece.text);
                if (found == fields.end())
                    return fallback;
                value = found->second;
            }
            value = SafeFileName(value, MAX_PART_BYTES);
            if (value.empty())
                return fallback;
            parts.back() += value;
            continue;
        }
        for (const char c : piece.text) {
            if (c == '/')
                parts.emplace_back();
            else
                parts.back() += c;
        }
    }
    std::string name;
    for (const std::string& part : parts) {
        const std::string safe = SafeFileName(part, MAX_PART_BYTES);
        if (safe.empty())
            continue;  // "a//b" or a leading "/": no empty folder names
        if (!name.empty())
            name += PATH_SEPARATOR;
        name += safe;
    }
    return name.empty() ? fallback : name;
}

std::string TreeFolder(const std::string& root, const std::string& sourceFolder) {
    std::string base = root;
    while (base.size() > 1 && base.back() == PATH_SEPARATOR)
        base.pop_back();
    if (base.empty() || sourceFolder.size() <= base.size() ||
        sourceFolder.compare(0, base.size(), base) != 0)
        return {};
    size_t at = base.size();
    if (base != "/") {
        if (sourceFolder[at] != PATH_SEPARATOR)
            return {};  // "/music2/x" is not below "/music"
        ++at;
    }
    std::string below = sourceFolder.substr(at);
    // Doubled separators ("a//b") would make empty folder names.
    std::string tree;
    for (const char c : below)
        if (c != PATH_SEPARATOR || (!tree.empty() && tree.back() != PATH_SEPARATOR))
            tree += c;
    if (!tree.empty() && tree.back() != PATH_SEPARATOR)
        tree += PATH_SEPARATOR;
    return tree;
}

std::string ApplyNamePattern(const std::string& destPath, const std::string& sourcePath,
                             const std::string& pattern) {
    if (pattern.empty())
        return destPath;
    const size_t slash = destPath.rfind(PATH_SEPARATOR);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = destPath.rfind('.');
    if (dot == std::string::npos || dot <= nameStart)
        dot = destPath.size();
    const size_t sourceSlash = sourcePath.rfind(PATH_SEPARATOR);
    std::string baseName =
        sourceSlash == std::string::npos ? sourcePath : sourcePath.substr(sourceSlash + 1);
    const size_t sourceDot = baseName.rfind('.');
    if (sourceDot != std::string::npos && sourceDot > 0)
        baseName.erase(sourceDot);
    return destPath.substr(0, nameStart) +
           PatternName(pattern, ReadNameFields(sourcePath), baseName) + destPath.substr(dot);
}
