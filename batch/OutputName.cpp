/*
 * Turns a source path and its tags into a destination name. A pattern with {field} placeholders is
 * checked and split into literal and field pieces, and the fields are read from the source's
 * comment header. Every value and every folder part is made into a name FAT and NTFS accept, and
 * the result replaces the file name in the flat destination. Once a batch's destinations are all
 * known, SettleNameClashes compares them blind to case through a UTF-8 case fold and adds labels,
 * then numbers, so that no two sources end up with one file.
 */
#include "batch/OutputName.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <numeric>
#include <string_view>
#include <vector>

#include "engine/ConversionTask.h"
#include "engine/Id3Source.h"
#include "platform/FileSystem.h"
#include "platform/TextFormat.h"

namespace {

// Every name part ends well below the 255 bytes (and so 255 UTF-16 units) that FAT, NTFS and
// Linux allow, leaving room for ".mp3" and a number in parentheses.
constexpr size_t MAX_PART_BYTES = 200;

// Enough for every text field; a picture larger than this is not even read.
constexpr size_t TAG_READ_BYTES = 256 * 1024;

// Compares exactly against NAME_FIELDS, so the name must already be lower case; SplitPattern
// lowers it before asking.
bool IsKnownField(const std::string& name) {
    for (const char* field : NAME_FIELDS)
        if (name == field)
            return true;
    return false;
}

// Lowers byte by byte through std::tolower, each byte cast to unsigned char first so bytes above
// 0x7F are never passed as negative values.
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
    // Only blanks are skipped before the digits, and at most six digits are taken, so strtol gets
    // a short run of digits: " 3/12" gives 3, "1234567" gives 123456, and "/3" or "" gives -1.
    while (end < value.size() && end - at < 6 &&
           std::isdigit(static_cast<unsigned char>(value[end])))
        ++end;
    if (end == at)
        return -1;
    return std::strtol(value.substr(at, end - at).c_str(), nullptr, 10);
}

// The stem is everything before the first dot, so "con.tar" counts too; of the numbered names only
// a four-letter stem ending in 1 to 9 matches, so "com0" and "com10" pass.
bool IsReservedDeviceName(const std::string& name) {
    // NTFS and FAT on Windows refuse these, with or without an extension.
    const std::string stem = Lower(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// Drops only leading blanks, but both trailing dots and trailing blanks: "  a. . " becomes "a".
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
    // True when text is a lower-cased field name, false when it is literal text.
    bool field;
    std::string text;
};
bool SplitPattern(const std::string& pattern, std::vector<PatternPiece>& pieces,
                  std::string* problem) {
    pieces.clear();
    std::string literal;
    // A single pass: literal characters gather until "{", whose name runs to the next "}". A "{"
    // inside a name stays part of it and then fails IsKnownField. "/" stays literal here;
    // PatternName turns it into folders. Example: "{Artist} - {title}" gives field "artist",
    // literal " - ", field "title".
    for (size_t at = 0; at < pattern.size(); ++at) {
        const char c = pattern[at];
        // A "}" met outside a field is an error; one closing a field is skipped by the jump below.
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
        // Two fields in a row add no empty literal piece between them.
        if (!literal.empty())
            pieces.push_back({false, std::move(literal)});
        literal.clear();
        pieces.push_back({true, name});
        // Jumps to the closing brace; the loop's ++at then steps past it.
        at = close;
    }
    if (!literal.empty())
        pieces.push_back({false, std::move(literal)});
    return true;
}

}  // namespace

// Brace and field problems are reported before control characters. The last part is judged with
// TrimEnds, just as SafeFileName will judge it, so "{artist}/ ." is refused while "a/{title}"
// passes.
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

// Reads at most TAG_READ_BYTES of tag and 1000 fields; an unreadable source gives an empty map, so
// any pattern field then falls back to the base name.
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
        // An empty value is skipped, so a later non-empty copy of the same field can still fill
        // it.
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
        // Each forbidden byte becomes exactly one "_", keeping the byte length; bytes from 0x80 up
        // pass, so UTF-8 characters stay whole.
        if (u < 0x20 || u == 0x7F || std::string_view("<>:\"/\\|?*").find(c) != std::string::npos)
            safe += '_';
        else
            safe += c;
    }
    // Trimmed both before and after CutUtf8, since the cut can leave a new trailing blank or dot.
    safe = TrimEnds(CutUtf8(TrimEnds(safe), maxBytes));
    // Example: "  AUX. " trims to "AUX", whose stem is reserved, so it becomes "_AUX".
    if (!safe.empty() && IsReservedDeviceName(safe))
        safe.insert(0, "_");
    return safe;
}

std::string PatternName(const std::string& pattern, const CNameFields& fields,
                        const std::string& baseName) {
    std::vector<PatternPiece> pieces;
    // An empty or invalid pattern returns baseName unchanged; from here on every fallback is
    // baseName made safe.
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
                // A missing or empty field makes the whole name the fallback rather than a name
                // with a gap.
                if (found == fields.end())
                    return fallback;
                value = found->second;
            }
            // Made safe before it joins its part, so "AC/DC" becomes "AC_DC" and never opens a
            // folder.
            value = SafeFileName(value, MAX_PART_BYTES);
            if (value.empty())
                return fallback;
            parts.back() += value;
            continue;
        }
        // Only a literal "/" starts a new part. Example: "{artist}/{album}/{track} {title}" gives
        // the parts "AC_DC", "Album" and "03 Song".
        for (const char c : piece.text) {
            if (c == '/')
                parts.emplace_back();
            else
                parts.back() += c;
        }
    }
    std::string name;
    for (const std::string& part : parts) {
        // Each part is made safe again once literals and values are joined, so a literal ":"
        // becomes "_" and the blanks or dots left before a "/" go.
        const std::string safe = SafeFileName(part, MAX_PART_BYTES);
        if (safe.empty())
            continue;  // "a//b" or a leading "/": no empty folder names
        if (!name.empty())
            name += PATH_SEPARATOR;
        name += safe;
    }
    return name.empty() ? fallback : name;
}

// Trailing separators of root are dropped, but a lone "/" is kept. The source folder must then
// start with root and be longer, so root itself gives an empty tree.
std::string TreeFolder(const std::string& root, const std::string& sourceFolder) {
    std::string base = root;
    while (base.size() > 1 && base.back() == PATH_SEPARATOR)
        base.pop_back();
    if (base.empty() || sourceFolder.size() <= base.size() ||
        sourceFolder.compare(0, base.size(), base) != 0)
        return {};
    size_t at = base.size();
    // For root "/" the separator is part of base, so "/x" gives "x".
    if (base != "/") {
        if (sourceFolder[at] != PATH_SEPARATOR)
            return {};  // "/music2/x" is not below "/music"
        ++at;
    }
    std::string below = sourceFolder.substr(at);
    // Doubled separators ("a//b") would make empty folder names.
    std::string tree;
    // Separators are added only after a non-separator, which also drops leading ones. Example:
    // root "/music/" and source "/music/a//b" give base "/music", below "a//b", and the tree
    // "a/b/".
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
    // The extension starts at the last dot only when that dot lies after the first byte of the
    // name, so a name that is only ".mp3" counts as having no extension.
    const size_t slash = destPath.rfind(PATH_SEPARATOR);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = destPath.rfind('.');
    if (dot == std::string::npos || dot <= nameStart)
        dot = destPath.size();
    const size_t sourceSlash = sourcePath.rfind(PATH_SEPARATOR);
    std::string baseName =
        sourceSlash == std::string::npos ? sourcePath : sourcePath.substr(sourceSlash + 1);
    const size_t sourceDot = baseName.rfind('.');
    // A dot at position 0 is kept, so a source named ".flac" keeps that whole text as its base
    // name.
    if (sourceDot != std::string::npos && sourceDot > 0)
        baseName.erase(sourceDot);
    // The folder part of destPath, tree folder included, is kept, and the pattern's own folders go
    // below it. Example: "/out/a/Song.mp3" with "{track} {title}" gives "/out/a/03 Title.mp3".
    return destPath.substr(0, nameStart) +
           PatternName(pattern, ReadNameFields(sourcePath), baseName) + destPath.substr(dot);
}

namespace {

// The lower-case letter of an upper-case one (Unicode's simple case folding, for the scripts
// names mostly come in); any other code point as it is.
char32_t FoldCodePoint(char32_t c) {
    // True for even offsets from first within [first, last]. In these runs the upper-case letter
    // comes first and the lower-case one follows, so 0x100 becomes 0x101, while 0x101 is already
    // lower case and stays.
    const auto evenUp = [c](char32_t first, char32_t last) {
        return c >= first && c <= last && (c - first) % 2 == 0;
    };
    // Within ASCII only A to Z change.
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    // A run with one exception: 0xD7 inside it is returned unchanged by the final return.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    if (evenUp(0x100, 0x12E) || evenUp(0x132, 0x136) || evenUp(0x139, 0x147) ||
        evenUp(0x14A, 0x176) || evenUp(0x179, 0x17D) || evenUp(0x1CD, 0x1DB) ||
        evenUp(0x1DE, 0x1EE) || evenUp(0x1F8, 0x21E) || evenUp(0x222, 0x232))
        return c + 1;
    if (c == 0x178)
        return 0xFF;
    if (c == 0x386)
        return 0x3AC;
    if (c >= 0x388 && c <= 0x38A)
        return c + 37;
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return c + 63;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB))
        return c + 32;
    if (c == 0x3C2)
        return 0x3C3;  // the final sigma is the same letter
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    if (evenUp(0x460, 0x480) || evenUp(0x48A, 0x4BE) || evenUp(0x4C1, 0x4CD) ||
        evenUp(0x4D0, 0x52E) || evenUp(0x1E00, 0x1E94) || evenUp(0x1EA0, 0x1EFE))
        return c + 1;
    if (c >= 0x531 && c <= 0x556)
        return c + 48;
    if (c >= 0xFF21 && c <= 0xFF3A)
        return c + 32;
    return c;
}

// Writes 1 to 4 bytes by the size of the code point. Example: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9
// (0x80 | 0x29).
void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point at text[at] and its length in bytes; 0 bytes for what is no UTF-8.
char32_t NextCodePoint(const std::string& text, size_t at, size_t& bytes) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Lead bytes 0x80 to 0xC1 and 0xF5 up give 0, which refuses stray continuation bytes and
    // overlong two-byte forms; a sequence running past the end gives 0 as well.
    bytes = lead < 0x80                   ? 1
            : lead >= 0xC2 && lead < 0xE0 ? 2
            : lead >= 0xE0 && lead < 0xF0 ? 3
            : lead >= 0xF0 && lead < 0xF5 ? 4
                                          : 0;
    if (bytes == 0 || at + bytes > text.size()) {
        bytes = 0;
        return 0;
    }
    // 0x7F >> bytes keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
    // Example: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t c = bytes == 1 ? lead : lead & (0x7F >> bytes);
    for (size_t i = 1; i < bytes; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            bytes = 0;
            return 0;
        }
        c = c << 6 | (next & 0x3F);
    }
    return c;
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind(PATH_SEPARATOR);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A dot at position 0 keeps the whole name, so ".flac" is its own stem.
std::string StemOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Empty for a path with no separator or one directly under "/"; otherwise the last folder's name,
// so "/m/A/a.flac" gives "A".
std::string FolderNameOf(const std::string& path) {
    const size_t slash = path.rfind(PATH_SEPARATOR);
    return slash == std::string::npos || slash == 0 ? std::string() : NameOf(path.substr(0, slash));
}

// The destination with " (label)" before its extension, the name cut to fit where needed.
std::string WithLabel(const std::string& dest, const std::string& label) {
    constexpr size_t MAX_NAME_BYTES = 255;
    const size_t slash = dest.rfind(PATH_SEPARATOR);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = dest.rfind('.');
    // Unlike ApplyNamePattern, a dot at the start of the name counts here, so a name ".mp3" has an
    // empty base and ".mp3" as its extension.
    if (dot == std::string::npos || dot < nameStart)
        dot = dest.size();
    std::string base = dest.substr(nameStart, dot - nameStart);
    const std::string ext = dest.substr(dot);
    // The label is cut to 100 bytes (MAX_PART_BYTES / 2) before its parentheses go around it.
    const std::string tail = " (" + SafeFileName(label, MAX_PART_BYTES / 2) + ")";
    const size_t room = tail.size() + ext.size();
    // When the name would pass 255 bytes, only base is cut, so the label and the extension
    // survive. Example: "/o/Song.mp3" with label "a" gives "/o/Song (a).mp3".
    if (base.size() + room > MAX_NAME_BYTES)
        base = CutUtf8(base, room < MAX_NAME_BYTES ? MAX_NAME_BYTES - room : 0);
    return dest.substr(0, nameStart) + base + tail + ext;
}

}  // namespace

std::string FoldNameCase(const std::string& name) {
    std::string folded;
    folded.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        size_t bytes = 0;
        const char32_t c = NextCodePoint(name, at, bytes);
        // A byte that starts no valid sequence is copied alone and decoding resumes at the next
        // byte, so one bad byte never takes the characters after it along.
        if (bytes == 0) {
            folded += name[at++];
            continue;
        }
        PutUtf8(folded, FoldCodePoint(c));
        at += bytes;
    }
    return folded;
}

std::vector<std::string> SettleNameClashes(const std::vector<CPatternName>& names) {
    std::vector<std::string> settled(names.size());
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t i = 0; i < names.size(); ++i) {
        settled[i] = names[i].dest;
        // Groups indexes by folded destination; within a group they stay in input order.
        byName[FoldNameCase(names[i].dest)].push_back(i);
    }
    // Each label tells a source from those that share all the labels before it.
    constexpr int LABEL_KINDS = 3;
    const auto label = [&names](size_t i, int kind) {
        const std::string name = NameOf(names[i].source);
        switch (kind) {
            case 0:
                return StemOf(name);
            case 1:
                return FolderNameOf(names[i].source);
            default:
                return name;
        }
    };
    // Labels are compared as they would appear in a name: made safe, then folded, so labels that
    // differ only in case or in forbidden characters count as alike.
    const auto key = [&label](size_t i, int kind) {
        return FoldNameCase(SafeFileName(label(i, kind), MAX_PART_BYTES));
    };
    for (const auto& [name, group] : byName) {
        if (group.size() < 2)
            continue;
        for (const size_t i : group) {
            std::vector<size_t> alike;
            for (const size_t j : group)
                if (j != i)
                    alike.push_back(j);
            // alike starts as every other member of the group and shrinks, kind by kind, to those
            // sharing each label. The first kind nobody else shares gives the label, and the loop
            // then stops because alike is empty. Example: "/a/x/Song.flac" and "/a/y/Song.ogg"
            // share the stem "Song", differ at their folders, and get "Song (x)" and "Song (y)".
            for (int kind = 0; kind < LABEL_KINDS && !alike.empty(); ++kind) {
                const std::string own = key(i, kind);
                std::vector<size_t> still;
                for (const size_t j : alike)
                    if (key(j, kind) == own)
                        still.push_back(j);
                // An empty label that no other member shares also ends the search, with no label;
                // the numbering below settles such a source.
                if (still.empty() && !own.empty())
                    settled[i] = WithLabel(names[i].dest, label(i, kind));
                alike = std::move(still);
            }
        }
    }
    // A label may still meet another source's own name, and sources alike in every label keep
    // theirs: numbers settle those, the first in path order keeping the name.
    std::vector<size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort by source path, so sources with the same path keep their input order.
    std::stable_sort(order.begin(), order.end(),
                     [&names](size_t a, size_t b) { return names[a].source < names[b].source; });
    std::map<std::string, int> taken;
    for (const size_t i : order)
        taken[FoldNameCase(settled[i])] += 1;
    std::map<std::string, int> given;
    for (const size_t i : order) {
        const std::string key = FoldNameCase(settled[i]);
        // A name held once passes, and the first holder in path order keeps it; every later holder
        // is numbered.
        if (taken[key] < 2 || given[key]++ == 0)
            continue;
        const std::string plain = settled[i];
        // Tries n = 2, 3 and so on until the numbered name folds to no name held yet, then marks
        // it held so no later source gets it.
        for (unsigned long n = 2; taken.count(FoldNameCase(settled[i])) != 0; ++n)
            settled[i] = NumberedName(plain, n);
        taken[FoldNameCase(settled[i])] = 1;
    }
    return settled;
}
