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
//
// A folder, FIFO, socket or device that holds the name of the temporary or
// the previous file is left alone and stepped around: the file takes the
// first spare name that is free ("autosave-previous.1.lumatrel",
// "autosave-latest.lumatrel.1.tmp", …), and readers look there too.
//
// Whether a file is readable is judged by its two ends (the project's
// metadata first, the autosave record last), never by parsing the show
// between, so that looking at a large autosave costs what its ends cost.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/file_read.hpp"
#include "util/result.hpp"

namespace tiberlin::project {

struct AutosaveFile;
struct AutosaveMetadata;
struct AutosaveSummary;

inline constexpr std::string_view kAutosaveLatestName = "autosave-latest.lumatrel";
inline constexpr std::string_view kAutosavePreviousName = "autosave-previous.lumatrel";

// The largest autosave file written or read back: it holds a project, so the
// project files' size.
inline constexpr util::FileReadLimits kAutosaveFileLimits{.max_bytes = util::kMaxReadFileBytes,
                                                          .too_large_text = "Autosave file is too large"};

// What a write did: the latest file's path, and what it stepped around.
struct AutosaveSaved {
    std::filesystem::path latest;
    // One text per non-file left alone, naming it and where the write went instead.
    std::vector<std::string> warnings;
};

class AutosaveManager {
public:
    // Creates the folder and its missing parents; "Cannot create autosave dir: {}".
    static Result<AutosaveManager> create(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path latest_path() const;
    // Where the previous generation is (or goes): its own name, or the first
    // free spare name when a non-file holds it.
    std::filesystem::path previous_path() const;
    // Where a write puts the new text before it becomes the latest, chosen
    // the same way.
    std::filesystem::path temporary_path() const;

    // Writes the file as the latest generation; a readable former latest
    // becomes the previous one. `fault` is the writer's test seam. A folder
    // or device named like the latest file fails the write, naming it; one
    // in the previous or temporary file's place is stepped around, and the
    // answer's warnings name it.
    Result<AutosaveSaved> save(const AutosaveFile& file, const util::AtomicWriteFault& fault = {}) const;

    // A complete temporary file that a write cut short left behind, newer
    // than the latest one (or with no readable latest), becomes the latest
    // generation. Done by save() first; recovery calls it before it reads.
    void finish_interrupted_write() const;

    // None when the file is missing, unreadable, not UTF-8 or not an autosave.
    std::optional<AutosaveFile> read_latest() const;
    std::optional<AutosaveFile> read_previous() const;
    // The same judged by the files' ends alone, as recovery shows them.
    std::optional<AutosaveSummary> latest_summary() const;
    std::optional<AutosaveSummary> previous_summary() const;

    // Deletes both generations and a temporary file; failures are ignored.
    // Only regular files are deleted.
    void discard() const;
    // Deletes the generations (and a complete temporary file) written from
    // the project file `project_path`, or written at one of `timestamps`
    // (their `autosave_timestamp`); the others stay.
    void discard_project(const std::filesystem::path& project_path,
                         const std::vector<std::string>& timestamps = {}) const;

private:
    explicit AutosaveManager(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path dir_;
};

// The previous generation's file in the folder `dir`, as the manager's
// previous_path() finds it, without creating the folder.
std::filesystem::path autosave_previous_path_in(const std::filesystem::path& dir);

// Whether the project file an autosave was written from is newer than the
// autosave (its `modified_at` and its modification time both after the
// autosave's timestamp): the show was saved after it, and offering the
// autosave would hand back older work. None of a project never saved.
bool autosave_superseded(const AutosaveMetadata& autosave);

}  // namespace tiberlin::project
