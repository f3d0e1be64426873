#pragma once
// This process's threads, for tests that check what runs and what was joined.

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

namespace tiberlin::testing {

// The names of this process's threads right now.
inline std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace tiberlin::testing
