#pragma once

#include <functional>
#include <string>

// True for a name that ends in ".ogg", ".oga", ".opus" or ".flac" in any case: the names a
// source may have (the scan then reads what it holds).
bool HasSourceExtension(const std::string& name);

// Calls visit with the path of every source file (HasSourceExtension) in folder and its subfolders,
// names in byte order within each folder, files before the subfolders' files. Hidden entries
// (a name starting with ".") are left out, and symbolic links to folders are not followed, so a
// link loop cannot trap the walk; links to files count as files (a link that leads nowhere is
// left out). A folder that cannot be read, or an entry that cannot even be looked at, is told
// to unreadable with the system's error number, and the walk goes on. Stops as soon as visit
// returns false, or keepGoing (asked before each folder is read, so a tree without any audio
// file stops too) returns false, and then returns false.
bool WalkAudioFolder(const std::string& folder,
                     const std::function<bool(const std::string&)>& visit,
                     const std::function<bool()>& keepGoing = {},
                     const std::function<void(const std::string&, int)>& unreadable = {});
