// The Config.ini reader and its update. An input is an ini text, then optionally a NUL and a
// value that is stored as the output folder.
#include <strings.h>

#include <cctype>
#include <iterator>
#include <optional>
#include <string>

#include "platform/IniFile.h"
#include "tests/fuzz/FuzzOgg.h"

namespace {

// A section and key whose lookup result is compared before and after each step.
struct Key {
    const char* section;
    const char* key;
};
// What Quillon stores, and names that differ only in case or by spaces.
const Key kKeys[] = {{"OUTPUT", "DesDir"},
                     {"MP3", "LameBits"},
                     {"MP3", "LameChannel"},
                     {"MP3", "Freq"},
                     {"MP3", "Id3Version"},
                     {"CONVERT", "FilesAtOnce"},
                     {"CONVERT", "StopOnError"},
                     {"output", "desdir"},
                     {"", ""},
                     {"Window", "Placement"}};

// Removes leading and trailing white space, which is how a stored value is expected to read back;
// the cast to unsigned char keeps isspace defined for bytes above 0x7F.
std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

}  // namespace

// Checks three properties per input: writing and re-parsing keeps every listed key, a value with a
// line break or NUL is refused without any change, and storing DesDir leaves every other listed
// key as it was.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);
    // Without a NUL the value is "/music/", so every input also stores a value.
    const std::string value = nul == std::string::npos ? "/music/" : input.substr(nul + 1);

    CIniFile ini;
    ini.Parse(text);
    // One slot per entry of kKeys; an empty optional records that the key was absent.
    std::optional<std::string> before[std::size(kKeys)];
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        before[i] = ini.Find(kKeys[i].section, kKeys[i].key);
        // The results of GetInt and GetString are not checked; the calls only run both readers on
        // the parsed text.
        ini.GetInt(kKeys[i].section, kKeys[i].key, 7);
        ini.GetString(kKeys[i].section, kKeys[i].key, "def", 16);
    }
    // What is written reads back the same.
    CIniFile again;
    again.Parse(ini.Text());
    for (size_t i = 0; i < std::size(kKeys); ++i)
        fuzz::Require(again.Find(kKeys[i].section, kKeys[i].key) == before[i],
                      "the text reads back the same");

    // The string is built with a length of 3 so that the NUL is among the characters searched for;
    // the literal alone would stop at it.
    const bool oneLine = value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
    const std::string old = ini.Text();
    const bool set = ini.SetString("OUTPUT", "DesDir", value);
    fuzz::Require(set == oneLine, "only a value on one line is stored");
    if (!set) {
        fuzz::Require(ini.Text() == old, "a refused value changes nothing");
        return 0;
    }
    again.Parse(ini.Text());
    // Trimmed(value) is what is expected back: the value's outer white space does not survive
    // storing and reading.
    fuzz::Require(again.Find("OUTPUT", "DesDir") == Trimmed(value), "the stored value reads back");
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        // strcasecmp skips both the OUTPUT DesDir and the output desdir entries; the empty pair
        // and the rest are still checked.
        if (strcasecmp(kKeys[i].key, "DesDir") == 0)
            continue;
        fuzz::Require(again.Find(kKeys[i].section, kKeys[i].key) == before[i],
                      "storing one key changes no other");
    }
    return 0;
}
