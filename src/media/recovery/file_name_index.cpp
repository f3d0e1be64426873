#include "media/recovery/file_name_index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "util/utf8.hpp"
#include "util/unicode.hpp"

namespace tiberlin::media {

namespace fs = std::filesystem;

const std::vector<fs::path>* FileNameIndex::find(std::string_view name) const {
    if (util::first_invalid_utf8(name) != std::string_view::npos) return nullptr;
    auto it = by_name_.find(util::to_lower_full(name));
    return it == by_name_.end() ? nullptr : &it->second;
}

namespace collect_files_recursive {

void walk(const fs::path& folder, int depth, int max_depth, std::size_t max_files, FileNameIndex& index) {
    if (depth > max_depth || index.file_count_ >= max_files) return;
    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) return;
    const FileNameIndex::FileId id{folder_info.st_dev, folder_info.st_ino};
    if (auto [at, fresh] = index.listed_folders_.emplace(id, depth); !fresh) {
        if (at->second <= depth) return;
        at->second = depth;
    }

    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());

    for (const fs::path& entry : entries) {
        if (index.file_count_ >= max_files) return;
        // A path the front end could not send back, as it is not text,
        // is never proposed: neither such a file nor what such a folder holds.
        const std::string name = entry.filename().native();
        if (util::first_invalid_utf8(name) != std::string::npos) continue;
        struct stat info {};
        if (::stat(entry.c_str(), &info) != 0) continue;
        if (S_ISREG(info.st_mode)) {
            if (name.find('.') == std::string::npos) continue;
            if (!index.seen_files_.emplace(info.st_dev, info.st_ino).second) continue;
            index.by_name_[util::to_lower_full(name)].push_back(entry);
            ++index.file_count_;
        } else if (S_ISDIR(info.st_mode)) {
            walk(entry, depth + 1, max_depth, max_files, index);
        }
    }
}

}  // namespace collect_files_recursive

FileNameIndex index_media_folder(const fs::path& folder) {
    FileNameIndex index;
    collect_files_recursive::walk(folder, 0, kIndexMaxDepth, kIndexMaxFiles, index);
    return index;
}

}  // namespace tiberlin::media
