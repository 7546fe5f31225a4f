#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ConversionTask.h"

struct CGainFile;

// The ReplayGain values of one batch: which files form albums, each file's measurement, and
// writing the values into the MP3 files once they are known. A file's own values go in when
// it has converted; an album's, into all of its files, when its last file has converted.
// Files of one album share their album tag and their source folder. Safe to call from every
// file's thread.
class CReplayGainBook {
public:
    // Before the batch: reads the album tags of the files that ask for album values.
    void Plan(const std::vector<CConversionTask>& tasks);
    // The measurement for file index to hand to its task; null when nothing is measured.
    std::shared_ptr<CGainFile> Start(int index, const CConversionTask& task);
    // After file index ended; converted: it reached its end without failing. Returns the log
    // lines to show in the file's block.
    std::vector<std::string> Ended(int index, bool converted);

private:
    struct Album {
        std::vector<int> files;  // task indexes
        int ended = 0;
        bool failed = false;
    };

    std::mutex m_mutex;
    std::vector<int> m_albumOf;  // per task: index into m_albums, -1 for none
    std::vector<Album> m_albums;
    std::map<int, std::shared_ptr<CGainFile>> m_files;  // started files that measure
};
