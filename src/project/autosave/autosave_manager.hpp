#pragma once
// The autosave folder and its two generations of files. Every call does its
// file work at once, on the caller's thread.
//
// The folder never lacks its newest readable generation: a write finishes
// its new text (flushed to disk) beside the latest file, keeps the latest as
// the previous one by a link, and only then renames the new text over the
// latest. A latest that cannot be read is replaced rather than kept, so it
// never pushes out a readable previous one; and the complete new text of a
// write that was cut short is made the latest before anything deletes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/atomic_file.hpp"
#include "util/file_read.hpp"
#include "util/result.hpp"

namespace tiberlin::project {

struct AutosaveFile;

inline constexpr std::string_view kAutosaveLatestName = "autosave-latest.lumatrel";
inline constexpr std::string_view kAutosavePreviousName = "autosave-previous.lumatrel";

// The largest autosave file written or read back: it holds a project, so the
// project files' size.
inline constexpr util::FileReadLimits kAutosaveFileLimits{.max_bytes = util::kMaxReadFileBytes,
                                                          .too_large_text = "Autosave file is too large"};

class AutosaveManager {
public:
    // Creates the folder and its missing parents; "Cannot create autosave dir: {}".
    static Result<AutosaveManager> create(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path latest_path() const;
    std::filesystem::path previous_path() const;
    // Where a write puts the new text before it becomes the latest.
    std::filesystem::path temporary_path() const;

    // Writes the file as the latest generation; a readable former latest
    // becomes the previous one. Returns the latest file's path. `fault` is
    // the writer's test seam. A folder or device named like the latest file
    // fails the write, naming it; one named like the previous file is left
    // alone and the former latest is not kept (a warning names it).
    Result<std::filesystem::path> save(const AutosaveFile& file, const util::AtomicWriteFault& fault = {}) const;

    // A complete temporary file that a write cut short left behind, newer
    // than the latest one (or with no readable latest), becomes the latest
    // generation. Done by save() first; recovery calls it before it reads.
    void finish_interrupted_write() const;

    // None when the file is missing, unreadable, not UTF-8 or not an autosave.
    std::optional<AutosaveFile> read_latest() const;
    std::optional<AutosaveFile> read_previous() const;

    // Deletes both generations and a temporary file; failures are ignored.
    // Only regular files are deleted.
    void discard() const;
    // Deletes the generations (and a complete temporary file) written from
    // the project file `project_path`; the others stay.
    void discard_project(const std::filesystem::path& project_path) const;

private:
    explicit AutosaveManager(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path dir_;
};

}  // namespace tiberlin::project
