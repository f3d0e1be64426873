#pragma once
// Media files looked at before the engine lock is taken. A show being
// loaded has every file probed with the lock free; while a scope below
// lives, the readiness computed on its thread takes those probes instead of
// opening each file again under the lock. A path not in the map is looked
// at as always.

#include <string>
#include <unordered_map>

#include "util/file_read.hpp"

namespace tiberlin::core {

using FilesProbed = std::unordered_map<std::string, util::FileProbe>;

class FilesProbedScope {
public:
    explicit FilesProbedScope(const FilesProbed& probed);
    ~FilesProbedScope();
    FilesProbedScope(const FilesProbedScope&) = delete;
    FilesProbedScope& operator=(const FilesProbedScope&) = delete;

private:
    const FilesProbed* outer_;
};

}  // namespace tiberlin::core
