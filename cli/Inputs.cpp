/*
 * Turns the names given on the command line into input records and then into a batch. Settings
 * come first from the saved configuration, and each option given overrides them. Every name is
 * made absolute, and folders are walked for audio files. One device-and-inode set, shared across
 * all the names, drops a file met a second time. A file that cannot be read, or a folder that
 * cannot be read, still becomes a record marked with an error, so it counts against a complete
 * run. Only records whose file was found enter the summary and the batch.
 */
#include "cli/Inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <set>
#include <utility>

#include "app/core/ListTexts.h"
#include "app/core/Settings.h"
#include "batch/FolderWalk.h"
#include "cli/ProgressPrinter.h"
#include "platform/FileSystem.h"

// Names that are empty or already absolute come back unchanged, and so does any name when the
// working folder cannot be read. For example, in /work, "." gives "/work" and "././a.ogg" gives
// "/work/a.ogg". Leading "./" pairs are stripped, while "../" is kept as written.
std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path.front() == PATH_SEPARATOR)
        return path;
    std::string cwd(4096, '\0');
    if (!::getcwd(cwd.data(), cwd.size()))
        return path;
    // getcwd ends the folder with a nul inside the 4096-byte buffer, and the string is cut back to
    // it.
    cwd.resize(cwd.find('\0'));
    if (path == ".")
        return cwd;
    std::string rest = path;
    while (rest.rfind("./", 0) == 0)
        rest.erase(0, 2);
    // A working folder of "/" already ends in the separator, so "a.ogg" becomes "/a.ogg" and not
    // "//a.ogg".
    return cwd + (cwd.back() == PATH_SEPARATOR ? "" : "/") + rest;
}

// The settings are reset first, then loaded from the configuration file if it exists, then
// overwritten by each option that was given. An option left out keeps the value from the file, or
// the reset value when there is no file.
void ApplyCliSettings(const CCliOptions& options) {
    ResetSettings();
    g_configFolder = DefaultConfigFolder();
    if (PathFileExists(ConfigFilePath()))
        LoadSettings();
    if (options.m_outputFolder)
        g_outputFolder = *options.m_outputFolder;
    if (options.m_lameBits)
        g_lameBits = static_cast<short>(*options.m_lameBits);
    if (options.m_lameChannel)
        g_lameChannel = static_cast<short>(*options.m_lameChannel);
    if (options.m_freq)
        g_freq = static_cast<short>(*options.m_freq);
    if (options.m_filesAtOnce)
        g_filesAtOnce = static_cast<short>(*options.m_filesAtOnce);
    if (options.m_id3Version)
        g_id3Version = static_cast<short>(*options.m_id3Version);
    if (options.m_noTags)
        g_writeTags = false;
    if (options.m_bitrateMode)
        g_bitrateMode = static_cast<short>(*options.m_bitrateMode);
    if (options.m_vbrQuality)
        g_vbrQuality = static_cast<short>(*options.m_vbrQuality);
    if (options.m_lameQuality)
        g_lameQuality = static_cast<short>(*options.m_lameQuality);
    if (options.m_filters)
        g_filters = static_cast<short>(*options.m_filters);
    if (options.m_replayGain)
        g_replayGain = static_cast<short>(*options.m_replayGain);
    if (options.m_keepFolders)
        g_keepFolders = 1;
    if (options.m_namePattern)
        g_namePattern = *options.m_namePattern;
    if (options.m_skipExisting)
        g_ifExists = IF_EXISTS_SKIP;
    // The output folder always ends up absolute and ending in a separator: for example, "out" in
    // /work becomes "/work/out/".
    if (g_outputFolder.empty())
        g_outputFolder = DefaultOutputFolder();
    g_outputFolder = AbsolutePath(g_outputFolder);
    if (g_outputFolder.back() != PATH_SEPARATOR)
        g_outputFolder += PATH_SEPARATOR;
}

// Both ENOENT and 0 read as "no such file". Any other error uses the system's text with its first
// letter lowered, so it reads well after "skipped name: ".
std::string MissingFileReason(int error) {
    if (error == ENOENT || error == 0)
        return "no such file";
    std::string text = ErrorText(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

namespace {

// The files already taken, by device and inode: however a file is named (again, through a
// link, inside a named folder), it is converted once.
using CSeenFiles = std::set<std::pair<dev_t, ino_t>>;

// A duplicate is recognised only for a regular file that stat can read. Its second name gets a
// note and no record at all, while its first name was recorded when it entered the set.
void ScanInput(const std::string& file, const std::string& root, CConsoleReporter& reporter,
               std::vector<CInputFile>& inputs, CSeenFiles& seen) {
    struct stat st;
    if (::stat(AbsolutePath(file).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !seen.emplace(st.st_dev, st.st_ino).second) {
        reporter.Note(file + " is named more than once; it is converted once");
        return;
    }
    CInputFile input;
    input.m_root = root;
    input.m_path = AbsolutePath(file);
    CFileFacts facts;
    // errno is preset, so a failure in ReadFileFacts that leaves errno untouched is still reported
    // as a missing file.
    errno = ENOENT;
    input.m_found = ReadFileFacts(input.m_path, input.m_item, facts);
    if (!input.m_found) {
        // The reason is read at once, before the calls that follow can change errno.
        const int reason = errno;
        // The failed name is still pushed as an errored, Locked record, so the batch knows a file
        // was left out.
        input.m_item.m_error = 1;
        input.m_verdict = ScanVerdict::Locked;
        // Not every name that cannot be looked at is missing: a loop of links, a file
        // where a folder should be.
        reporter.Note("skipped " + file + ": " + MissingFileReason(reason));
    } else {
        input.m_folder = facts.m_folder;
        input.m_name = facts.m_name;
        // A found file that scans to anything but Good gets a note, yet is still recorded as
        // found.
        input.m_verdict = ScanFile(input.m_path, input.m_item);
        if (input.m_verdict != ScanVerdict::Good)
            reporter.Note("skipped " + file + ": " + ScanVerdictText(input.m_verdict));
    }
    inputs.push_back(std::move(input));
}

}  // namespace

// The records keep the order of the names. The seen set spans every name, so a file named directly
// and also inside a named folder is recorded once.
std::vector<CInputFile> ScanInputs(const std::vector<std::string>& files,
                                   CConsoleReporter& reporter) {
    std::vector<CInputFile> inputs;
    CSeenFiles seen;
    for (const std::string& file : files) {
        const std::string path = AbsolutePath(file);
        if (!IsDirectory(path)) {
            ScanInput(file, {}, reporter, inputs, seen);
            continue;
        }
        // found counts every file the walk hands over, duplicates included. "no audio file" is
        // printed only when nothing was found and no folder failed to open.
        size_t found = 0;
        bool unreadable = false;
        WalkAudioFolder(
            path,
            [&](const std::string& source) {
                ++found;
                ScanInput(source, path, reporter, inputs, seen);
                return true;
            },
            {},
            [&](const std::string& folder, int error) {
                // Counted as a file that could not be read: the run does not end as complete.
                unreadable = true;
                CInputFile unread;
                unread.m_root = path;
                unread.m_path = folder;
                unread.m_item.m_error = 1;
                unread.m_verdict = ScanVerdict::Locked;
                reporter.Note("could not read " + folder + ": " + MissingFileReason(error));
                inputs.push_back(std::move(unread));
            });
        if (found == 0 && !unreadable)
            reporter.Note("no audio file in " + file);
    }
    return inputs;
}

// Only found inputs count, including those whose scan verdict was not Good. Errored records,
// unreadable folders among them, add nothing to the count, size or duration.
std::string InputsSummary(const std::vector<CInputFile>& inputs) {
    int count = 0;
    double size = 0;
    double duration = 0;
    for (const auto& input : inputs) {
        if (!input.m_found)
            continue;
        ++count;
        size += input.m_item.m_sizeMB;
        duration += input.m_item.m_duration;
    }
    return SummaryText(count, size, duration);
}

// Returns how many tasks AppendConversionTask accepted, which can be fewer than the found inputs.
size_t BuildBatch(const std::vector<CInputFile>& inputs, const CTaskSettings& settings,
                  CConversionState& batch) {
    size_t count = 0;
    for (const auto& input : inputs)
        if (input.m_found && AppendConversionTask(batch, input.m_folder, input.m_name, input.m_item,
                                                  settings, input.m_root))
            ++count;
    return count;
}
