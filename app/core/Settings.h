#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The user's encoder choices and output folder, kept in Config.ini in g_configFolder.
extern std::string g_outputFolder;
extern short g_lameBits;     // index into g_bitrateTable
extern short g_lameChannel;  // 0 automatic, 1 mono, 2 stereo
extern short g_freq;         // 0 automatic, else index into g_freqTable
extern short g_outputType;   // 2 (MP3); not stored
extern short g_filesAtOnce;  // files converted at the same time: 0 one per core, else 1 to 16
extern short g_stopOnError;  // 1: a failed file stops the batch; 0: the others go on
extern short g_id3Version;   // 3 (ID3v2.3, UTF-16) or 4 (ID3v2.4, UTF-8)
extern bool g_writeTags;     // false: the MP3s get no tag at all; not stored
extern short g_bitrateMode;  // a BitrateMode: 0 constant, 1 variable, 2 average (g_lameBits)
extern short g_vbrQuality;   // variable bit rate quality, 0 (V0) to 9 (V9)
extern short g_lameQuality;  // the encoder's algorithm quality: 9 fast, 5 standard or 2 best
extern short g_filters;      // 0 speech band (100 Hz to 7 kHz), 1 full band (no filter)
// 0 off (the source's values are carried), 1 track, 2 track and album values measured
extern short g_replayGain;
extern std::string g_configFolder;
// Where the MP3s go below the output folder, in section OUTPUT.
extern short g_keepFolders;        // 1: each file below the folder it was found under
extern std::string g_namePattern;  // empty: the source's name; else batch/OutputName.h
extern short g_ifExists;           // IF_EXISTS_NUMBER or IF_EXISTS_SKIP
constexpr short IF_EXISTS_NUMBER = 0;
constexpr short IF_EXISTS_SKIP = 1;
constexpr short DEFAULT_KEEP_FOLDERS = 0;
constexpr short DEFAULT_IF_EXISTS = IF_EXISTS_NUMBER;

constexpr int BITRATE_COUNT = 17;
constexpr int FREQ_COUNT = 9;
inline constexpr int g_bitrateTable[BITRATE_COUNT] = {8,  16,  24,  32,  40,  48,  56,  64, 80,
                                                      96, 112, 128, 160, 192, 224, 256, 320};
// Slot 0 is "automatic" and holds no rate.
inline constexpr uint32_t g_freqTable[FREQ_COUNT] = {0,     8000,  11025, 12000, 16000,
                                                     22050, 24000, 32000, 44100};

constexpr short DEFAULT_LAME_BITS = 11;  // 128 kbit/s
constexpr short DEFAULT_LAME_CHANNEL = 0;
constexpr short DEFAULT_FREQ = 0;
constexpr short DEFAULT_FILES_AT_ONCE = 0;
constexpr short MAX_FILES_AT_ONCE = 16;
constexpr short DEFAULT_STOP_ON_ERROR = 0;
constexpr short DEFAULT_BITRATE_MODE = 0;  // constant
constexpr short DEFAULT_VBR_QUALITY_SETTING = 2;
constexpr short DEFAULT_LAME_QUALITY = 9;
constexpr short DEFAULT_FILTERS = 0;  // speech band
constexpr short FILTERS_SPEECH_BAND = 0;
constexpr short FILTERS_FULL_BAND = 1;
// The algorithm qualities offered, fastest first.
inline constexpr short g_lameQualities[] = {9, 5, 2};

// The number of files to convert at the same time for a FilesAtOnce value: 0 (or anything out
// of range) is one per processor core.
int FilesAtOnce(int setting);
constexpr short DEFAULT_ID3_VERSION = 3;
constexpr short DEFAULT_REPLAYGAIN = 0;
constexpr short MAX_REPLAYGAIN = 2;

// The music folder, else the desktop folder, else ~/Music, with a final separator.
std::string DefaultOutputFolder();
// The longest output folder, in characters, that Config.ini gives back whole: the window reads
// its values through a buffer of 1,024 characters.
constexpr size_t MAX_OUTPUT_FOLDER_CHARS = 1023;
// Why a folder cannot be kept as the output folder (one plain sentence), or empty when it can:
// a name that Config.ini would not give back as it was written.
std::string OutputFolderProblem(const std::string& folder);
// The configuration home + "/Quillon".
std::string DefaultConfigFolder();
std::string ConfigFilePath();

// Reads Config.ini into the variables; a value outside its range takes the default, so no
// table is ever read out of bounds. An empty output folder is the default folder; one that
// OutputFolderProblem refuses is the default folder too, said in a message box (never a cut
// name, which would create a folder nobody chose). Returns 1, or 0 after an error (shown in a
// message box).
int LoadSettings();
// Writes the variables, keeping the file's other content; the old file stays whole until the
// new one is complete. Returns 1, or 0 after an error (shown in a message box); an output
// folder that OutputFolderProblem refuses is such an error, and the file is left as it was.
int SaveSettings();
// Puts every variable back to its built-in default (the output folder to the default folder).
void ResetSettings();
