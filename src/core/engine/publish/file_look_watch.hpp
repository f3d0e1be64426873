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

class FileLookWatch : public util::LookWatch<std::filesystem::path, FileLook> {
public:
    FileLookWatch()
        : LookWatch([](std::filesystem::path file) {
              std::error_code ec;
              const bool exists = std::filesystem::exists(file, ec);
              return FileLook{std::move(file), exists};
          }) {}
};

}  // namespace tiberlin::core
