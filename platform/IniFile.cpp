/*
 * Keeps an INI file as its list of lines, so reads and writes work on text rather than on a parsed
 * tree. Load reads a capped amount of a file and hands it to Parse, which splits it into lines.
 * Find scans those lines for the first section of a name and the first key in it, and GetInt and
 * GetString shape what it returns. SetString edits the list in place, and Save writes Text, which
 * is the lines joined back with a newline after each. The profile wrappers each build a fresh
 * CIniFile, so every call reads the file anew.
 */
#include "platform/IniFile.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/FileSystem.h"

namespace {

// The unsigned char cast keeps std::isspace defined for bytes above 127; an all-space text gives
// "".
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Compares byte by byte after std::tolower, so "Output" matches "OUTPUT"; texts of different
// lengths never match.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The section name of a "[name]" line, or nothing.
std::optional<std::string> SectionOf(const std::string& line) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return std::nullopt;
    // Anything after the first ']' is ignored, so "[ Main ] x" names "Main". A line starting with
    // '[' but holding no ']' is not a section and is read like any other line.
    size_t close = t.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

bool IsComment(const std::string& line) {
    std::string t = Trim(line);
    return t.empty() || t[0] == ';' || t[0] == '#';
}

// Cuts a UTF-8 text to at most n characters without splitting one.
std::string CutChars(const std::string& s, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only lead bytes are counted, since a byte whose top two bits are 10 continues a
        // character. On reaching the lead byte of character n+1, the text is cut before it; with n
        // = 0 any non-empty text gives "".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n)
                return s.substr(0, i);
            ++chars;
        }
    }
    return s;
}

// A line break ends the line, and a NUL ends the text for a reader in C.
bool FitsOnOneLine(const std::string& s) {
    // Built with length 3, the set keeps the NUL; built from the literal alone, it would stop at
    // the NUL.
    return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

bool CIniFile::Load(const std::string& path) {
    m_lines.clear();
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    // A settings file is a few hundred bytes; whatever lies beyond the cap is not read.
    std::string text(INI_READ_CAP, '\0');
    size_t size = 0;
    while (size < text.size()) {
        // A read interrupted by a signal is retried; end of file or any other error stops the loop
        // and keeps what was read so far.
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(size);
    Parse(text);
    return true;
}

void CIniFile::Parse(const std::string& text) {
    m_lines.clear();
    std::string line;
    std::istringstream in(text);
    // getline splits at '\n' and still returns a last line that has no newline. The CRLF '\r' is
    // dropped here, and Text writes '\n' alone, so a saved file has LF line ends.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(line);
    }
}

std::optional<std::string> CIniFile::Find(const std::string& section,
                                          const std::string& key) const {
    bool inSection = false;
    for (const auto& line : m_lines) {
        // Once inside the wanted section, any later header ends the search, even one of the same
        // name, so keys of a repeated section are never seen.
        if (auto name = SectionOf(line)) {
            if (inSection)
                return std::nullopt;  // only the first section of that name counts
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection || IsComment(line))
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (SameName(Trim(line.substr(0, eq)), key))
            return Trim(line.substr(eq + 1));
    }
    return std::nullopt;
}

int CIniFile::GetInt(const std::string& section, const std::string& key, int def) const {
    auto value = Find(section, key);
    if (!value)
        return def;
    const std::string& v = *value;
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        negative = v[i++] == '-';
    int base = 10;
    // Hex is chosen only when a hex digit follows "0x"; "0x" alone is read in base 10 as 0,
    // stopping at the 'x'.
    if (i + 1 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X') &&
        i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
        base = 16;
        i += 2;
    }
    long long n = 0;
    bool any = false;
    // Reading stops at the first other byte, so "12kbps" gives 12 and "abc" gives def.
    for (; i < v.size(); ++i) {
        int d;
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (std::isdigit(c))
            d = c - '0';
        else if (base == 16 && std::isxdigit(c))
            d = std::tolower(c) - 'a' + 10;
        else
            break;
        any = true;
        // From 2^40 on, digits are consumed but no longer added. This keeps n*16+15 inside long
        // long while staying far above INT_MAX, so "99999999999" returns INT_MAX.
        if (n < (1LL << 40))
            n = n * base + d;
    }
    if (!any)
        return def;
    if (negative)
        n = -n;
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

std::string CIniFile::GetString(const std::string& section, const std::string& key,
                                const std::string& def, size_t bufferChars) const {
    auto value = Find(section, key);
    std::string v = value ? *value : def;
    // Quotes are removed only from a stored value, never from def, and only when both ends hold
    // the same quote: 'ab' gives ab.
    if (value && v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    // With bufferChars 4, "abcdé" becomes "abc"; bufferChars 0 gives "".
    return bufferChars == 0 ? std::string() : CutChars(v, bufferChars - 1);
}

bool CIniFile::SetString(const std::string& section, const std::string& key,
                         const std::string& value) {
    if (!FitsOnOneLine(section) || !FitsOnOneLine(key) || !FitsOnOneLine(value))
        return false;
    const std::string entry = key + "=" + value;
    bool inSection = false;
    size_t insertAt = 0;  // after the last non-blank line of the section
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const auto& line = m_lines[i];
        if (auto name = SectionOf(line)) {
            // Stopping at the next header keeps edits to the first section of that name, the one
            // Find reads.
            if (inSection)
                break;
            inSection = SameName(*name, section);
            insertAt = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        // Comments move insertAt too, so a new key lands after the section's last comment or entry
        // but before blank lines. For example, ["[A]","x=1","","[B]"] with y=2 becomes
        // ["[A]","x=1","y=2","","[B]"].
        if (!Trim(line).empty())
            insertAt = i + 1;
        if (IsComment(line))
            continue;
        size_t eq = line.find('=');
        // Only the first matching key is rewritten, and spaces around its '=' are not kept.
        if (eq != std::string::npos && SameName(Trim(line.substr(0, eq)), key)) {
            m_lines[i] = Trim(line.substr(0, eq)) + "=" + value;  // the key keeps its spelling
            return true;
        }
    }
    if (inSection) {
        m_lines.insert(m_lines.begin() + static_cast<ptrdiff_t>(insertAt), entry);
        return true;
    }
    m_lines.push_back("[" + section + "]");
    m_lines.push_back(entry);
    return true;
}

std::string CIniFile::Text() const {
    std::string text;
    for (const auto& line : m_lines) {
        text += line;
        text += '\n';
    }
    return text;
}

bool CIniFile::Save(const std::string& path) const {
    return WriteFileAtomically(path, Text());
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int def,
                         const std::string& path) {
    // An unreadable file loads as empty, so def is returned.
    CIniFile ini;
    ini.Load(path);
    return ini.GetInt(section, key, def);
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& path,
                                    size_t bufferChars) {
    CIniFile ini;
    ini.Load(path);
    return ini.GetString(section, key, def, bufferChars);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path) {
    CIniFile ini;
    // If the file cannot be read, SetString works on empty content, and Save writes a text holding
    // only this section and key.
    ini.Load(path);
    return ini.SetString(section, key, value) && ini.Save(path);
}
