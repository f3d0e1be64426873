#pragma once
// Every media file under one folder by its lower-cased name, so that a
// missing file can be found by name wherever it now lies below the folder
// the user picked. The walk is bounded (depth and file count) because the
// folder may be a whole disk and the answer is awaited under the engine
// lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tiberlin::media {

class FileNameIndex;

namespace collect_files_recursive {

// Adds the files below `folder` (links followed) whose name is UTF-8 and
// holds a "." to the index: the folder itself is depth `depth`, and nothing
// deeper than `max_depth` is read; it stops once the index holds
// `max_files`. Entries are taken in name order. Unreadable folders and
// entries are passed over.
void walk(const std::filesystem::path& folder, int depth, int max_depth, std::size_t max_files, FileNameIndex& index);

}  // namespace collect_files_recursive

class FileNameIndex {
public:
    // The paths carrying the name (compared in Unicode lower case), in the
    // order found; none when the name is not valid UTF-8.
    const std::vector<std::filesystem::path>* find(std::string_view name) const;
    std::size_t file_count() const { return file_count_; }

private:
    friend void collect_files_recursive::walk(const std::filesystem::path&, int, int, std::size_t, FileNameIndex&);
    std::map<std::string, std::vector<std::filesystem::path>, std::less<>> by_name_;
    std::size_t file_count_ = 0;
    using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    // The shallowest depth each folder was listed at: a link back to an
    // ancestor (or a second way to a folder) is read again only when it
    // reaches deeper below it, so a link loop ends and no folder is listed
    // more often than the depth allows.
    std::map<FileId, int> listed_folders_;
    // A second way to the same file adds nothing.
    std::set<FileId> seen_files_;
};

inline constexpr int kIndexMaxDepth = 6;
inline constexpr std::size_t kIndexMaxFiles = 5000;

// The index of one folder with the usual bounds.
FileNameIndex index_media_folder(const std::filesystem::path& folder);

}  // namespace tiberlin::media
