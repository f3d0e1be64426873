#include "project/autosave/autosave_manager.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "diagnostics/logging.hpp"
#include "util/utf8.hpp"
#include "project/autosave/autosave_file.hpp"
#include "util/os_error.hpp"

namespace tiberlin::project {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAutosaveManagerLogTarget = "tiberlin::project::autosave";

std::string autosave_failure_text(util::AtomicWriteStep step, std::string_view reason) {
    using Step = util::AtomicWriteStep;
    switch (step) {
        case Step::CreateTemp:
            return fmt::format("Cannot create temp file: {}", reason);
        case Step::Write:
        case Step::SyncFile:
            return fmt::format("Cannot write temp file: {}", reason);
        case Step::Rotate:
            return fmt::format("Rotate latest\u2192previous failed: {}", reason);
        case Step::Rename:
        case Step::SyncDirectory:
            break;
    }
    return fmt::format("Atomic rename temp\u2192latest failed: {}", reason);
}

enum class EntryKind { absent, file, other };

// A regular file, or a link to one, is a file; a folder, FIFO, socket or
// device (or a link to one) is something else, never written over or deleted.
EntryKind entry_kind(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return EntryKind::absent;
    if (S_ISREG(status.st_mode)) return EntryKind::file;
    if (!S_ISLNK(status.st_mode)) return EntryKind::other;
    if (::stat(path.c_str(), &status) != 0) return EntryKind::file;  // a dangling link: only the link goes
    return S_ISREG(status.st_mode) ? EntryKind::file : EntryKind::other;
}

void remove_file(const fs::path& path) {
    if (entry_kind(path) == EntryKind::file) ::unlink(path.c_str());
}

std::optional<std::string> read_autosave_text(const fs::path& path) {
    auto text = util::read_regular_file(path, kAutosaveFileLimits);
    if (!text || util::first_invalid_utf8(*text) != std::string_view::npos) return std::nullopt;
    return std::move(*text);
}

std::optional<AutosaveFile> read_autosave_at(const fs::path& path) {
    auto text = read_autosave_text(path);
    if (!text) return std::nullopt;
    auto file = read_autosave_file(*text);
    if (!file) return std::nullopt;
    return std::move(*file);
}

// Where the current latest file is kept when a new one replaces it: the
// previous file's path, or none when there is nothing worth keeping (no
// latest, or one recovery could not read, which must not push out a
// readable previous one) or no room (a non-file holds the previous name).
fs::path previous_to_keep(const AutosaveManager& manager) {
    if (entry_kind(manager.latest_path()) != EntryKind::file) return {};
    if (entry_kind(manager.previous_path()) == EntryKind::other) {
        diagnostics::logger(kAutosaveManagerLogTarget)
            ->warn("[autosave] {} is not a regular file: left alone, the former latest autosave is not kept",
                   manager.previous_path().string());
        return {};
    }
    if (!read_autosave_at(manager.latest_path())) return {};
    return manager.previous_path();
}

// Whether an autosave was written from the project file `project_path`.
bool written_from(const AutosaveMetadata& meta, const fs::path& project_path) {
    if (!meta.source_project_path) return false;
    const fs::path source(*meta.source_project_path);
    if (source == project_path) return true;
    std::error_code ec;
    return fs::equivalent(source, project_path, ec) && !ec;
}

}  // namespace

Result<AutosaveManager> AutosaveManager::create(fs::path dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("Cannot create autosave dir: {}", util::os_error_text(ec)));
    return AutosaveManager(std::move(dir));
}

fs::path AutosaveManager::latest_path() const { return dir_ / kAutosaveLatestName; }
fs::path AutosaveManager::previous_path() const { return dir_ / kAutosavePreviousName; }
fs::path AutosaveManager::temporary_path() const {
    fs::path path = latest_path();
    path += ".tmp";
    return path;
}

void AutosaveManager::finish_interrupted_write() const {
    const fs::path pending = temporary_path();
    if (entry_kind(pending) != EntryKind::file || !read_autosave_at(pending)) return;
    // A write renames its temporary file as its last step, so one still
    // here holds newer text than the latest file.
    auto moved = util::move_file_into_place(pending, latest_path(), previous_to_keep(*this));
    if (!moved) {
        diagnostics::logger(kAutosaveManagerLogTarget)
            ->warn("[autosave] cannot complete the interrupted autosave {}: {}", pending.string(), moved.error());
        return;
    }
    diagnostics::logger(kAutosaveManagerLogTarget)
        ->info("[autosave] completed the interrupted autosave: {}", latest_path().string());
}

Result<fs::path> AutosaveManager::save(const AutosaveFile& file, const util::AtomicWriteFault& fault) const {
    std::error_code ec;
    fs::directory_iterator probe(dir_, ec);
    if (ec) return fail(fmt::format("Cannot read autosave dir: {}", util::os_error_text(ec)));
    finish_interrupted_write();

    // A ".tmp" left by an interrupted write goes first, even if this write
    // fails; a complete one became the latest just above.
    fs::directory_iterator entries(dir_, ec);
    if (ec) return fail(fmt::format("Cannot read autosave dir: {}", util::os_error_text(ec)));
    for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec) break;
        if (entries->path().filename().native().ends_with(".tmp")) remove_file(entries->path());
    }

    // Serialised whole before the disk is touched, so the file goes out in one piece.
    const std::string text = write_autosave_file(file);
    const fs::path latest = latest_path();
    const util::AtomicWriteOptions options{
        .keep_temporary_on_failure = true,
        .system_message_only = true,
        .os_error_code = true,
        .report_directory_sync_failure = false,
        .report_file_sync_failure = false,
        .rotate_previous_to = previous_to_keep(*this),
        .size_limit = kAutosaveFileLimits,
        .failure_text = autosave_failure_text,
        .fault = fault,
    };
    if (auto written = util::write_file_atomic(latest, text, options); !written) {
        return fail(std::move(written.error()));
    }
    return latest;
}

std::optional<AutosaveFile> AutosaveManager::read_latest() const { return read_autosave_at(latest_path()); }
std::optional<AutosaveFile> AutosaveManager::read_previous() const { return read_autosave_at(previous_path()); }

void AutosaveManager::discard() const {
    remove_file(latest_path());
    remove_file(previous_path());
    remove_file(temporary_path());
}

void AutosaveManager::discard_project(const fs::path& project_path) const {
    for (const fs::path& path : {temporary_path(), latest_path(), previous_path()}) {
        if (entry_kind(path) != EntryKind::file) continue;
        const auto text = read_autosave_text(path);
        if (!text) continue;
        const auto meta = read_autosave_metadata(*text);
        if (meta && written_from(*meta, project_path)) ::unlink(path.c_str());
    }
}

}  // namespace tiberlin::project
