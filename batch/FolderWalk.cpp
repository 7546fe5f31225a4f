#include "batch/FolderWalk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

bool HasSourceExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(c | 0x20);  // ASCII letters to lower case; others stay unequal
    return extension == "ogg" || extension == "oga" || extension == "opus" || extension == "flac";
}

bool WalkAudioFolder(const std::string& folder,
                     const std::function<bool(const std::string&)>& visit,
                     const std::function<bool()>& keepGoing,
                     const std::function<void(const std::string&, int)>& unreadable) {
    if (keepGoing && !keepGoing())
        return false;
    // Never left out without a word: the user would take the batch for the whole tree.
    const auto tell = [&unreadable](const std::string& path, const std::error_code& error) {
        if (unreadable)
            unreadable(path, error.value());
    };
    std::error_code ec;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code statError;
        const fs::file_status own = entry.symlink_status(statError);
        if (statError) {
            // Listed, yet not even its kind can be told (a path beyond the system's limit).
            tell(entry.path().string(), statError);
            continue;
        }
        if (fs::is_directory(own)) {
            folders.push_back(entry.path().string());
            continue;
        }
        // A link is judged by its target: a file counts, a folder is never entered.
        const fs::file_status target = entry.status(statError);
        if (statError || fs::is_directory(target))
            continue;
        if (HasSourceExtension(name))
            files.push_back(entry.path().string());
    }
    if (ec)
        tell(folder, ec);
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& file : files)
        if (!visit(file))
            return false;
    for (const std::string& sub : folders)
        if (!WalkAudioFolder(sub, visit, keepGoing, unreadable))
            return false;
    return true;
}
