/*
 * Tracks ReplayGain measurement across a batch. Plan groups album-mode tasks into albums by
 * resolved folder and album title. Start gives each measuring task a shared CGainFile, kept by
 * task index. Ended turns a file's meter into track values and, once the last file of an album
 * ends, into album values written to every member. The album list, the index of each task's album
 * and the live files are all guarded by one mutex. Plan must run first, over the same task vector,
 * since every index refers to a position in it.
 */
#include "batch/ReplayGainBook.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

#include "engine/ReplayGain.h"
#include "platform/FileSystem.h"
#include "platform/TextFormat.h"

namespace {

// The folder the file lies in, as the system finds it: "A/./a.flac", "A//a.flac" and a link to
// A name one folder. A folder that cannot be resolved keeps its path, made absolute and normal.
std::string Folder(const std::string& path) {
    const size_t slash = path.rfind(PATH_SEPARATOR);
    // The trailing separator is kept, so a file directly under "/" still gives "/"; a bare file
    // name means the current folder.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // realpath resolves links and "." or ".." steps, and allocates its result when given no
    // buffer, hence the free.
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        std::string resolved = real;
        std::free(real);
        return resolved;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    return (error ? std::filesystem::path(folder) : absolute).lexically_normal().string();
}

bool Measures(const CConversionTask& task) {
    // Only tasks that write an ID3 tag (version not 0) and ask for track or album values are
    // measured.
    return task.m_id3Version != 0 &&
           (task.m_replayGain == REPLAYGAIN_TRACK || task.m_replayGain == REPLAYGAIN_ALBUM);
}

}  // namespace

void CReplayGainBook::Plan(const std::vector<CConversionTask>& tasks) {
    std::lock_guard lock(m_mutex);
    m_albumOf.assign(tasks.size(), -1);
    m_albums.clear();
    m_files.clear();
    std::map<std::pair<std::string, std::string>, int> known;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const CConversionTask& task = tasks[i];
        if (!Measures(task) || task.m_replayGain != REPLAYGAIN_ALBUM)
            continue;
        // A file without an album title is still measured, for track values only.
        std::string title = ReadAlbumTitle(task.m_sourcePath);
        if (title.empty())
            continue;
        // Keyed by folder and title together, so one title in two folders makes two albums; the
        // value is the album's place in m_albums.
        const auto [at, added] = known.try_emplace({Folder(task.m_sourcePath), std::move(title)},
                                                   static_cast<int>(m_albums.size()));
        if (added)
            m_albums.emplace_back();
        m_albums[static_cast<size_t>(at->second)].files.push_back(static_cast<int>(i));
        m_albumOf[i] = at->second;
    }
    // One file alone is no album: its album values would only repeat its own.
    for (size_t i = 0; i < m_albumOf.size(); ++i)
        if (m_albumOf[i] >= 0 && m_albums[static_cast<size_t>(m_albumOf[i])].files.size() < 2)
            m_albumOf[i] = -1;
}

// The same CGainFile goes to the caller, which fills it during conversion, and to m_files, which
// holds it until Ended; a second Start for an index replaces the first file.
std::shared_ptr<CGainFile> CReplayGainBook::Start(int index, const CConversionTask& task) {
    if (!Measures(task))
        return nullptr;
    auto file = std::make_shared<CGainFile>();
    std::lock_guard lock(m_mutex);
    m_files[index] = file;
    return file;
}

std::vector<std::string> CReplayGainBook::Ended(int index, bool converted) {
    std::vector<std::string> lines;
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(index);
    // Measured only when the task converted and the file's flag is non-zero; a missing entry means
    // Start never measured this task.
    const bool measured = converted && it != m_files.end() &&
                          it->second->measured.load(std::memory_order_acquire) != 0;
    if (measured) {
        CGainFile& file = *it->second;
        CGainValues own;
        if (const auto loudness = file.meter.Loudness()) {
            own.trackGain = GainFor(*loudness);
            own.trackPeak = file.meter.Peak();
        }
        std::string reason;
        // With no loudness the track gets no values and only a line about it.
        if (!own.trackGain)
            lines.push_back("ReplayGain: the file is too short or too quiet to measure.");
        else if (WriteGainFrames(file, own, reason))
            lines.push_back(Format("ReplayGain: track gain %s, peak %s.",
                                   GainText(*own.trackGain).c_str(),
                                   PeakText(*own.trackPeak).c_str()));
        else
            lines.push_back("ReplayGain values not written: " + reason + ".");
    }

    const int albumIndex =
        index >= 0 && static_cast<size_t>(index) < m_albumOf.size() ? m_albumOf[index] : -1;
    if (albumIndex < 0) {
        // Nothing waits for this measurement any more.
        if (it != m_files.end())
            m_files.erase(it);
        return lines;
    }
    Album& album = m_albums[static_cast<size_t>(albumIndex)];
    // Every member's end counts, measured or not, so the album still reaches its end when files
    // fail or are cancelled.
    ++album.ended;
    // Failed, cancelled, or converted without a measurement: the album's values would leave
    // part of it out.
    if (!measured)
        album.failed = true;
    if (album.ended < static_cast<int>(album.files.size()))
        return lines;

    // The album's last file: its values go into every file of it, or into none.
    std::vector<const CLoudnessMeter*> meters;
    double peak = 0;
    // A member absent from m_files, never started or not measured, fails the whole album too.
    if (!album.failed) {
        for (int member : album.files) {
            const auto found = m_files.find(member);
            if (found == m_files.end()) {
                album.failed = true;
                break;
            }
            meters.push_back(&found->second->meter);
            peak = std::max(peak, found->second->meter.Peak());
        }
    }
    // Album loudness comes from all members' meters together, and the album peak is the highest
    // member peak.
    const auto loudness = album.failed ? std::nullopt : CombinedLoudness(meters);
    if (album.failed) {
        lines.push_back(
            "ReplayGain: no album values, since not every file of the album "
            "was converted.");
    } else if (!loudness) {
        lines.push_back("ReplayGain: the album is too short or too quiet to measure.");
    } else {
        int written = 0;
        for (int member : album.files) {
            // Each member's frames are written again, its own track values now joined by the album
            // values; every member is in m_files, as checked above.
            CGainFile& each = *m_files[member];
            CGainValues values;
            if (const auto own = each.meter.Loudness()) {
                values.trackGain = GainFor(*own);
                values.trackPeak = each.meter.Peak();
            }
            values.albumGain = GainFor(*loudness);
            values.albumPeak = peak;
            std::string reason;
            if (WriteGainFrames(each, values, reason))
                ++written;
            else
                lines.push_back("ReplayGain album values not written to " + each.path + ": " +
                                reason + ".");
        }
        lines.push_back(Format("ReplayGain: album gain %s, peak %s, written to %d of %d files.",
                               GainText(GainFor(*loudness)).c_str(), PeakText(peak).c_str(),
                               written, static_cast<int>(album.files.size())));
    }
    // Members stayed in m_files after their own Ended so the album pass could read them; they are
    // dropped only now.
    for (int member : album.files)
        m_files.erase(member);
    return lines;
}
