#pragma once
// The autosave folder and its two generations of files. Every call does its
// file work at once, on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/atomic_file.hpp"
#include "util/result.hpp"

namespace tiberlin::project {

struct AutosaveFile;

inline constexpr std::string_view kAutosaveLatestName = "autosave-latest.lumatrel";
inline constexpr std::string_view kAutosavePreviousName = "autosave-previous.lumatrel";

// The largest autosave file read back; larger ones count as absent.
inline constexpr std::uint64_t kMaxAutosaveFileBytes = std::uint64_t{256} << 20;

class AutosaveManager {
public:
    // Creates the folder and its missing parents; "Cannot create autosave dir: {}".
    static Result<AutosaveManager> create(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path latest_path() const;
    std::filesystem::path previous_path() const;

    // Writes the file as the latest generation; the former latest becomes the
    // previous one. Returns the latest file's path. `fault` is the writer's
    // test seam.
    Result<std::filesystem::path> save(const AutosaveFile& file, const util::AtomicWriteFault& fault = {}) const;

    // None when the file is missing, unreadable, not UTF-8 or not an autosave.
    std::optional<AutosaveFile> read_latest() const;
    std::optional<AutosaveFile> read_previous() const;

    // Deletes both generations; failures are ignored.
    void discard() const;

private:
    explicit AutosaveManager(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path dir_;
};

}  // namespace tiberlin::project
