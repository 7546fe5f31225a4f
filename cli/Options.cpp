/*
 * Turns the command-line arguments into a CCliOptions, checking each value as it is read. Each
 * value option is a row of a table pairing its short and long names with a setter; the setter
 * parses the text, writes the field (often an index into a shared table rather than the number
 * itself) and fills reason when the text is refused. ParseOptions walks the arguments once in
 * order, so a later option overwrites an earlier one. Help and version are only noted during the
 * walk and answered after it, so a wrong option anywhere still ends in Error. Conflicts between
 * options and a missing file list are checked last.
 */
#include "cli/Options.h"

#include <charconv>

#include "app/core/Settings.h"
#include "batch/OutputName.h"

namespace {

// A whole decimal number and nothing else.
bool ParseNumber(const std::string& text, long& value) {
    // Nine characters at most keeps every accepted number below 10^9, inside a long even where
    // long is 32 bits, so from_chars cannot overflow here. An empty text is refused before
    // parsing.
    if (text.empty() || text.size() > 9)
        return false;
    // from_chars takes no leading spaces or '+'. It stops at the first character that is not a
    // digit.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "128k" stops at 'k' and is refused, where a plain "128" is
    // accepted.
    return error == std::errc() && end == text.data() + text.size();
}

// All entries of g_bitrateTable joined by ", ", so the error text and the help show exactly the
// rates SetBitrate accepts.
std::string BitrateList() {
    std::string list;
    for (int i = 0; i < BITRATE_COUNT; ++i)
        list += (i ? ", " : "") + std::to_string(g_bitrateTable[i]);
    return list;
}

// Index 0 is left out because it is the automatic choice, which SetRate reaches through the word
// "auto" and never through a number.
std::string RateList() {
    std::string list;
    for (int i = 1; i < FREQ_COUNT; ++i)
        list += (i > 1 ? ", " : "") + std::to_string(g_freqTable[i]);
    return list;
}

// Stores the table index of the rate, not the rate itself, and marks the mode constant. For "192",
// m_lameBits becomes the i with g_bitrateTable[i] == 192. A text that is not a number and a number
// missing from the table get the same reason.
bool SetBitrate(const std::string& value, CCliOptions& options, std::string& reason) {
    long kbps = 0;
    if (ParseNumber(value, kbps))
        for (int i = 0; i < BITRATE_COUNT; ++i)
            if (g_bitrateTable[i] == kbps) {
                options.m_lameBits = i;
                options.m_bitrateMode = 0;
                return true;
            }
    reason = "bit rate '" + value + "' is not one of " + BitrateList() + " (kbit/s)";
    return false;
}

// Uses SetBitrate to find the index, then replaces its mode 0 with 2 and its reason with one that
// names the option.
bool SetAverageBitrate(const std::string& value, CCliOptions& options, std::string& reason) {
    if (!SetBitrate(value, options, reason)) {
        reason = "average bit rate '" + value + "' is not one of " + BitrateList() + " (kbit/s)";
        return false;
    }
    options.m_bitrateMode = 2;
    return true;
}

// One digit, 0 to 9, for the two quality scales.
bool ParseDigit(const std::string& value, int& digit) {
    if (value.size() != 1 || value[0] < '0' || value[0] > '9')
        return false;
    digit = value[0] - '0';
    return true;
}

// Setting mode 1 here, as -b and --abr set 0 and 2, is what makes the last of the three win. A
// stored m_lameBits is left as it is.
bool SetVbrQuality(const std::string& value, CCliOptions& options, std::string& reason) {
    int quality = 0;
    if (!ParseDigit(value, quality)) {
        reason = "variable bit rate quality '" + value + "' is not a number from 0 to 9";
        return false;
    }
    options.m_vbrQuality = quality;
    options.m_bitrateMode = 1;
    return true;
}

// Unlike the bit rate options, this leaves m_bitrateMode untouched.
bool SetLameQuality(const std::string& value, CCliOptions& options, std::string& reason) {
    int quality = 0;
    if (!ParseDigit(value, quality)) {
        reason = "encoder quality '" + value + "' is not a number from 0 to 9";
        return false;
    }
    options.m_lameQuality = quality;
    return true;
}

bool SetChannels(const std::string& value, CCliOptions& options, std::string& reason) {
    // The position in this list is the stored value: auto 0, mono 1, stereo 2. The match is
    // case-sensitive.
    static const char* const kModes[] = {"auto", "mono", "stereo"};
    for (int i = 0; i < 3; ++i)
        if (value == kModes[i]) {
            options.m_lameChannel = i;
            return true;
        }
    reason = "channel mode '" + value + "' is not one of auto, mono, stereo";
    return false;
}

bool SetRate(const std::string& value, CCliOptions& options, std::string& reason) {
    // "auto" is tested before the number parse because it is the only text that maps to index 0.
    if (value == "auto") {
        options.m_freq = 0;
        return true;
    }
    long hz = 0;
    if (ParseNumber(value, hz))
        for (int i = 1; i < FREQ_COUNT; ++i)
            if (g_freqTable[i] == static_cast<unsigned long>(hz)) {
                options.m_freq = i;
                return true;
            }
    reason = "sampling rate '" + value + "' is not auto or one of " + RateList() + " (Hz)";
    return false;
}

bool SetFilesAtOnce(const std::string& value, CCliOptions& options, std::string& reason) {
    long n = 0;
    // The range is checked after parsing, so "0" and "17" fail with the same reason as "abc".
    if (ParseNumber(value, n) && n >= 1 && n <= MAX_FILES_AT_ONCE) {
        options.m_filesAtOnce = static_cast<int>(n);
        return true;
    }
    reason = "files at once '" + value + "' is not a number from 1 to " +
             std::to_string(MAX_FILES_AT_ONCE);
    return false;
}

bool SetId3Version(const std::string& value, CCliOptions& options, std::string& reason) {
    if (value == "3" || value == "4") {
        // Only "3" or "4" get here, so the one digit converts directly.
        options.m_id3Version = value[0] - '0';
        return true;
    }
    reason = "ID3 version '" + value + "' is not 3 or 4";
    return false;
}

bool SetReplayGain(const std::string& value, CCliOptions& options, std::string& reason) {
    // The index is the stored mode: off 0, track 1, album 2.
    static const char* const kModes[] = {"off", "track", "album"};
    for (int mode = 0; mode < 3; ++mode)
        if (value == kModes[mode]) {
            options.m_replayGain = mode;
            return true;
        }
    reason = "ReplayGain '" + value + "' is not track, album or off";
    return false;
}

bool SetOutput(const std::string& value, CCliOptions& options, std::string& reason) {
    // Only the empty text is refused here. The path is kept exactly as typed.
    if (value.empty()) {
        reason = "the output folder is empty";
        return false;
    }
    options.m_outputFolder = value;
    return true;
}

bool SetNamePattern(const std::string& value, CCliOptions& options, std::string& reason) {
    // NamePatternProblem returns an empty text when it accepts the pattern, and otherwise the
    // reason that follows the pattern in the message.
    const std::string problem = NamePatternProblem(value);
    if (!problem.empty()) {
        reason = "name pattern '" + value + "': " + problem;
        return false;
    }
    options.m_namePattern = value;
    return true;
}

// One option that takes a value. shortName '\0' means it has only the --long form. set writes the
// value into the options or fills the reason and returns false.
struct ValueOption {
    char shortName;  // '\0': none
    const char* longName;
    bool (*set)(const std::string&, CCliOptions&, std::string&);
};

// Both loops in ParseOptions search this table from the top without stopping at the first match.
const ValueOption kValueOptions[] = {
    {'o', "output", SetOutput}, {'b', "bitrate", SetBitrate},  {'c', "channels", SetChannels},
    {'r', "rate", SetRate},     {'j', "jobs", SetFilesAtOnce}, {'\0', "id3", SetId3Version},
    {'V', "vbr", SetVbrQuality}, {'\0', "abr", SetAverageBitrate}, {'q', "quality", SetLameQuality},
    {'\0', "replaygain", SetReplayGain},
    {'\0', "name", SetNamePattern},
};

// Switches without a value, and what each sets.
struct FlagOption {
    const char* longName;
    // Pointer to the bool member that the switch sets to true. No switch in this table can set its
    // bool back to false.
    bool CCliOptions::*flag;
};
const FlagOption kFlagOptions[] = {
    {"no-tags", &CCliOptions::m_noTags},
    {"keep-folders", &CCliOptions::m_keepFolders},
    {"skip-existing", &CCliOptions::m_skipExisting},
};

// name is given without its leading "--". The result is null when it is not a switch.
const FlagOption* FindFlag(const std::string& name) {
    for (const auto& f : kFlagOptions)
        if (name == f.longName)
            return &f;
    return nullptr;
}

}  // namespace

// Each argument is either a file, "--", a word option, a switch or a value option. A value option
// takes its value from the same argument or from the next one.
ParseStatus ParseOptions(const std::vector<std::string>& args, CCliOptions& options,
                         std::string& reason) {
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and anything not starting with '-' count as files. After "--", every argument
        // does, "-b" included.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.m_files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Only noted here. The walk goes on, so "--help --bogus" still returns Error.
        if (arg == "-h" || arg == "--help") {
            help = true;
            continue;
        }
        if (arg == "--version") {
            version = true;
            continue;
        }
        // Only an exact "--name" matches. "--no-tags=1" falls through to the value branch, which
        // reports that the option takes no value.
        if (const FlagOption* flag = arg.rfind("--", 0) == 0 ? FindFlag(arg.substr(2)) : nullptr) {
            options.*(flag->flag) = true;
            continue;
        }
        if (arg == "--full-band" || arg == "--speech-band") {
            // The last of --full-band and --speech-band counts: 1 full band, 0 speech band.
            options.m_filters = arg == "--full-band" ? 1 : 0;
            continue;
        }

        // A value option: -x VALUE, -xVALUE, --name VALUE or --name=VALUE.
        const ValueOption* option = nullptr;
        std::optional<std::string> value;
        std::string shown = arg;
        if (arg[1] == '-') {
            const size_t eq = arg.find('=');
            // The name lies between "--" and '='. With no '=', npos takes the rest. For
            // "--bitrate=192": eq = 9, name = substr(2, 7) = "bitrate", value "192".
            const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
            shown = "--" + name;
            for (const auto& o : kValueOptions)
                if (name == o.longName)
                    option = &o;
            // "--output=" gives an empty value, which is passed on to the setter rather than taken
            // from the next argument.
            if (option && eq != std::string::npos)
                value = arg.substr(eq + 1);
            // These names are known but take no value, so only a "--name=..." form of them reaches
            // here.
            if (!option && (name == "help" || name == "version" || FindFlag(name) ||
                            name == "full-band" || name == "speech-band")) {
                reason = "option '" + shown + "' takes no value";
                return ParseStatus::Error;
            }
        } else {
            // The short form matches on the second character alone. An unknown one is reported
            // with the whole argument, "-xyz", because shown keeps arg.
            for (const auto& o : kValueOptions)
                if (o.shortName != '\0' && arg[1] == o.shortName)
                    option = &o;
            if (option) {
                shown = arg.substr(0, 2);
                // "-b192" carries its value straight after the letter.
                if (arg.size() > 2)
                    value = arg.substr(2);
            }
        }
        if (!option) {
            reason = "unknown option '" + shown + "'";
            return ParseStatus::Error;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                reason = "option '" + shown + "' needs a value";
                return ParseStatus::Error;
            }
            // The next argument is taken as it stands, even "-x" or "--", so "-o -out" names a
            // folder called "-out".
            value = args[++i];
        }
        // The setter has already written the reason.
        if (!option->set(*value, options, reason))
            return ParseStatus::Error;
    }
    // Help wins over version when both are given.
    if (help)
        return ParseStatus::Help;
    if (version)
        return ParseStatus::Version;
    // The values live in the tag: without one there is nowhere to put them.
    if (options.m_noTags && options.m_replayGain.value_or(0) != 0) {
        reason = "--replaygain needs the tag that --no-tags leaves out";
        return ParseStatus::Error;
    }
    // Checked only for a run: help and version need no files.
    if (options.m_files.empty()) {
        reason = "no input files";
        return ParseStatus::Error;
    }
    return ParseStatus::Run;
}

std::string UsageText() {
    return "usage: quillon-convert [-o DIR] [-b KBPS | -V N | --abr KBPS] [-q N]\n"
           "                       [-c auto|mono|stereo] [-r auto|HZ] [--full-band]\n"
           "                       [-j N] [--id3 3|4 | --no-tags] [--replaygain track|album]\n"
           "                       [--keep-folders] [--name PATTERN] [--skip-existing]\n"
           "                       FILE|FOLDER...\n";
}

// The rate lists come from the same tables the setters search, so the help stays in line with what
// is accepted.
std::string HelpText() {
    return UsageText() +
           "\n"
           "Converts Ogg Vorbis, Ogg Opus and FLAC files (.ogg, .oga, .opus, .flac) into\n"
           "MP3 files, several at once.\n"
           "A FOLDER is searched for such files, its sub-folders too, hidden entries and\n"
           "links to folders left out.\n"
           "An existing file is never overwritten: a new file takes the next free name.\n"
           "Unset options keep the settings saved by Quillon.\n"
           "\n"
           "  -o, --output DIR        folder that receives the MP3 files\n"
           "  -b, --bitrate KBPS      constant bit rate, one of " +
           BitrateList() +
           "\n"
           "  -V, --vbr N             variable bit rate at quality N, 0 (about 245 kbit/s)\n"
           "                          to 9 (about 65 kbit/s); 2 (about 190) suits most music\n"
           "      --abr KBPS          average bit rate, a rate from the -b list\n"
           "                          (the last of -b, -V and --abr counts)\n"
           "  -q, --quality N         encoder quality, 9 fast (default), 5 standard,\n"
           "                          2 best; any of 0 (slowest) to 9 (fastest)\n"
           "      --full-band         no filter: keep the whole band (music); with no change\n"
           "                          of rate or channels also the fastest way\n"
           "      --speech-band       keep 100 Hz to 7 kHz only (speech; the default)\n"
           "  -c, --channels MODE     auto (the source's, at most 2), mono or stereo\n"
           "  -r, --rate auto|HZ      auto (the nearest rate not below the source's),\n"
           "                          or one of " +
           RateList() +
           "\n"
           "  -j, --jobs N            files converted at the same time, 1 to 16\n"
           "                          (default: the saved setting, else one per core);\n"
           "                          the last file, if long, is encoded in N parts at once\n"
           "      --id3 3|4           ID3v2.3 tags with UTF-16 text (read by most players)\n"
           "                          or ID3v2.4 with UTF-8\n"
           "      --no-tags           write no tag: no title, artist, pictures and so on\n"
           "      --replaygain MODE   measure the loudness of the converted audio and write\n"
           "                          ReplayGain values into the tags: track (each file's\n"
           "                          own), album (also one for the files of a folder that\n"
           "                          share their album tag) or off (the source's values)\n"
           "      --keep-folders      below the output folder, keep each file's folders\n"
           "                          below the FOLDER it was found in\n"
           "      --name PATTERN      name the files from their tags, for example\n"
           "                          '{artist}/{album}/{track} {title}' (/ makes folders);\n"
           "                          fields: {artist} {albumartist} {album} {title}\n"
           "                          {track} {disc} {date} {genre} {name}; a file that\n"
           "                          lacks a field keeps its own name; '' for source names\n"
           "      --skip-existing     skip a file whose MP3 already exists instead of\n"
           "                          writing a new numbered one\n"
           "  -h, --help              show this help\n"
           "      --version           show the version\n"
           "\n"
           "A file that fails does not stop the others unless StopOnError=1 is saved in\n"
           "the [CONVERT] section of Config.ini; the failures are summed up at the end.\n"
           "\n"
           "Exit status: 0 when every file was converted (or skipped as existing), 1 when\n"
           "a file could not be read or failed, 2 for a wrong command line, 130 after an\n"
           "interrupt.\n";
}
