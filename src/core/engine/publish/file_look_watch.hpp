#pragma once
// Whether a file exists, looked at on the watch's own thread: a look at a
// file of a network mount that hangs can take minutes, and under the engine
// lock it would stop the show. The tick asks for a look at its own pace and
// applies the last answer the watch published.

#include <filesystem>
#include <system_error>
#include <utility>

#include "util/look_watch.hpp"

namespace tiberlin::core {

// What one look found.
struct FileLook {
    std::filesystem::path file;
    bool exists = false;
};

// The previous autosave in the autosave folder `dir`: the name its writes
// take (they step around a folder or other non-file under the usual name),
// and whether a regular file is there (show/autosave.cpp).
FileLook look_for_previous_autosave(const std::filesystem::path& dir);

// Asked with the autosave folder.
class FileLookWatch : public util::LookWatch<std::filesystem::path, FileLook> {
public:
    FileLookWatch() : LookWatch([](std::filesystem::path dir) { return look_for_previous_autosave(dir); }) {}
};

}  // namespace tiberlin::core
