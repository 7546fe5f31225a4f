#pragma once

#include <map>
#include <string>
#include <vector>

// Where a source's MP3 goes beyond the output folder: the source's folder below the folder it
// was found under (the folder tree kept), and a name made from the source's tags by a pattern.
// The window, the command line and the batch worker all name files through these.

// The fields a name pattern may use, in the order the help texts list them.
inline constexpr const char* NAME_FIELDS[] = {"artist", "albumartist", "album", "title", "track",
                                              "disc",   "date",        "genre", "name"};

// The source's tag values by field name (lower case), already as a name shows them: {track}
// with two digits, {disc} as a plain number. A field the source does not have is absent.
using CNameFields = std::map<std::string, std::string>;

// Why a pattern cannot be used (one plain sentence), or empty when it can. The empty pattern
// is valid: it keeps the source's name.
std::string NamePatternProblem(const std::string& pattern);

// The fields of the source's comment header. A source without readable comments gives none.
CNameFields ReadNameFields(const std::string& sourcePath);

// A text as one name on FAT and NTFS file systems: <>:"/\|?* and control characters become
// "_", leading blanks and trailing dots and blanks go, and the name is cut (on a character
// boundary) to maxBytes. May come back empty.
std::string SafeFileName(const std::string& text, size_t maxBytes = 255);

// The name (without extension) the pattern gives for a source: its fields filled in from
// fields, "/" making sub-folders, every part made safe. {name} is baseName, the source's name
// without its extension. When the pattern is empty or invalid, or a field it uses is missing
// or empty, the whole name is baseName alone, made safe when there is a pattern.
std::string PatternName(const std::string& pattern, const CNameFields& fields,
                        const std::string& baseName);

// The source's folder below root, ending with a separator; empty when root is empty (a file
// added on its own) or the folder is not below root.
std::string TreeFolder(const std::string& root, const std::string& sourceFolder);

// The destination of a task whose flat destination (output folder + source name + ".mp3",
// with the tree folder when kept) is destPath: the pattern's name in destPath's folder, with
// destPath's extension. destPath itself for an empty pattern.
std::string ApplyNamePattern(const std::string& destPath, const std::string& sourcePath,
                             const std::string& pattern);

// The name as FAT and NTFS compare names, blind to case: letters to lower case, in UTF-8,
// for Latin, Greek, Cyrillic, Armenian and full-width letters ("Élan" and "élan" are one
// name). Bytes that are no UTF-8 stay as they are.
std::string FoldNameCase(const std::string& name);

// One destination a pattern gave, and the source it is for.
struct CPatternName {
    std::string dest;
    std::string source;
};

// The batch's destinations with clashes settled: destinations that are one name (FoldNameCase)
// each get, in parentheses before the extension, what tells the source from the others of the
// clash: its name without its extension; where others share that, its folder's name; where
// others share that too, its name with the extension. These stay the same from run to run,
// whatever else the batch holds and in whatever order, so that a rerun skipping existing files
// finds each source's MP3 under the name it had. Sources alike in all of them are numbered, in
// the order of their paths.
std::vector<std::string> SettleNameClashes(const std::vector<CPatternName>& names);
