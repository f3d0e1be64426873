#include "project/autosave/autosave_manager.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"
#include "project/autosave/autosave_file.hpp"
#include "project/schema/member_scan.hpp"
#include "util/file_stamp.hpp"
#include "util/os_error.hpp"
#include "util/time_text.hpp"
#include "util/utf8.hpp"

namespace tiberlin::project {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAutosaveManagerLogTarget = "tiberlin::project::autosave";

// How many spare names a generation may take when non-files hold the others.
constexpr int kSpareNames = 8;

// Files this small are read whole when their ends are not in the written form.
constexpr std::uint64_t kSmallAutosaveBytes = std::uint64_t{64} << 10;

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

bool remove_file(const fs::path& path) { return entry_kind(path) == EntryKind::file && ::unlink(path.c_str()) == 0; }

// The spare name `n` of `base`: "autosave-previous.lumatrel" becomes
// "autosave-previous.{n}.lumatrel", "autosave-latest.lumatrel.tmp"
// "autosave-latest.lumatrel.{n}.tmp"; 0 is the name itself.
fs::path spare_name(const fs::path& base, int n) {
    if (n == 0) return base;
    fs::path spare = base;
    spare.replace_filename(fmt::format("{}.{}{}", base.stem().string(), n, base.extension().string()));
    return spare;
}

std::array<fs::path, kSpareNames + 1> names_of(const fs::path& base) {
    std::array<fs::path, kSpareNames + 1> names;
    for (int n = 0; n <= kSpareNames; ++n) names[static_cast<std::size_t>(n)] = spare_name(base, n);
    return names;
}

fs::path staging_of(const fs::path& path) {
    fs::path staging = path;
    staging += ".tmp";
    return staging;
}

// The first of `base`'s names that no non-file holds; for the previous
// generation also its staging name (the rotation links the latest there
// first). `base` itself when every one is held.
fs::path free_name(const fs::path& base, bool with_staging) {
    for (const fs::path& name : names_of(base)) {
        if (entry_kind(name) == EntryKind::other) continue;
        if (with_staging && entry_kind(staging_of(name)) == EntryKind::other) continue;
        return name;
    }
    return base;
}

fs::path temporary_base(const fs::path& dir) { return staging_of(dir / kAutosaveLatestName); }

// What the write of `chosen` in place of `base` stepped around, logged and
// answered.
void note_stepped_around(std::vector<std::string>& warnings, const fs::path& base, const fs::path& chosen,
                         std::string_view what) {
    for (const fs::path& name : names_of(base)) {
        if (name == chosen) break;
        const fs::path held = entry_kind(name) == EntryKind::other ? name : staging_of(name);
        std::string text = fmt::format("{} is not a regular file: left alone, {} {}", held.string(), what,
                                       chosen.string());
        diagnostics::logger(kAutosaveManagerLogTarget)->warn("[autosave] {}", text);
        warnings.push_back(std::move(text));
    }
}

void sync_folder(const fs::path& dir) {
    if (auto synced = util::sync_directory(dir); !synced) {
        diagnostics::logger(kAutosaveManagerLogTarget)->warn("[autosave] {}", synced.error());
    }
}

std::optional<AutosaveFile> read_autosave_at(const fs::path& path) {
    auto text = util::read_regular_file(path, kAutosaveFileLimits);
    if (!text || util::first_invalid_utf8(*text) != std::string_view::npos) return std::nullopt;
    auto file = read_autosave_file(*text);
    if (!file) return std::nullopt;
    return std::move(*file);
}

// The project's metadata from the file's start and the record from its end;
// a small file in another layout is read whole.
std::optional<AutosaveSummary> read_summary_at(const fs::path& path) {
    const auto file = util::RegularFileParts::open(path);
    if (!file) return std::nullopt;
    const auto head = leading_member(*file, "metadata");
    const auto tail = head ? trailing_member(*file, kAutosaveMember) : std::nullopt;
    if (head && tail) {
        auto metadata = json::from_text<ProjectMetadata>(*head);
        auto record = json::from_text<AutosaveMetadata>(*tail);
        if (metadata && record) return AutosaveSummary{std::move(metadata->name), std::move(*record)};
    }
    if (file->size() > kSmallAutosaveBytes) return std::nullopt;
    auto whole = read_autosave_at(path);
    if (!whole) return std::nullopt;
    return AutosaveSummary{std::move(whole->project.metadata.name), std::move(whole->autosave)};
}

// Where the current latest file is kept when a new one replaces it: the
// previous file's path, or none when there is nothing worth keeping (no
// latest, or one recovery could not read, which must not push out a
// readable previous one).
fs::path previous_to_keep(const AutosaveManager& manager) {
    if (entry_kind(manager.latest_path()) != EntryKind::file) return {};
    if (!read_summary_at(manager.latest_path())) return {};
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
fs::path AutosaveManager::previous_path() const { return autosave_previous_path_in(dir_); }
fs::path AutosaveManager::temporary_path() const { return free_name(temporary_base(dir_), false); }

fs::path autosave_previous_path_in(const fs::path& dir) { return free_name(dir / kAutosavePreviousName, true); }

void AutosaveManager::finish_interrupted_write() const {
    const fs::path pending = temporary_path();
    if (entry_kind(pending) != EntryKind::file || !read_summary_at(pending)) return;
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

Result<AutosaveSaved> AutosaveManager::save(const AutosaveFile& file, const util::AtomicWriteFault& fault) const {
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

    AutosaveSaved saved{.latest = latest_path(), .warnings = {}};
    const fs::path temporary = temporary_path();
    if (entry_kind(temporary) == EntryKind::other) {
        return fail(fmt::format("Cannot create temp file: Not a regular file: {}", temporary.string()));
    }
    note_stepped_around(saved.warnings, temporary_base(dir_), temporary, "the autosave is written through");
    const fs::path keep = previous_to_keep(*this);
    if (!keep.empty()) {
        if (entry_kind(keep) == EntryKind::other) {
            return fail(fmt::format("Rotate latest\u2192previous failed: Not a regular file: {}", keep.string()));
        }
        note_stepped_around(saved.warnings, dir_ / kAutosavePreviousName, keep, "the previous autosave is kept as");
    }

    // Serialised whole before the disk is touched, so the file goes out in one piece.
    const std::string text = write_autosave_file(file);
    const util::AtomicWriteOptions options{
        .keep_temporary_on_failure = true,
        .system_message_only = true,
        .os_error_code = true,
        .temporary_file = temporary,
        .report_directory_sync_failure = false,
        .report_file_sync_failure = false,
        .rotate_previous_to = keep,
        .size_limit = kAutosaveFileLimits,
        .failure_text = autosave_failure_text,
        .fault = fault,
    };
    if (auto written = util::write_file_atomic(saved.latest, text, options); !written) {
        return fail(std::move(written.error()));
    }
    // Older generations under other names are older than the one kept.
    if (!keep.empty()) {
        for (const fs::path& name : names_of(dir_ / kAutosavePreviousName)) {
            if (name != keep) remove_file(name);
        }
    }
    return saved;
}

std::optional<AutosaveFile> AutosaveManager::read_latest() const { return read_autosave_at(latest_path()); }
std::optional<AutosaveFile> AutosaveManager::read_previous() const { return read_autosave_at(previous_path()); }
std::optional<AutosaveSummary> AutosaveManager::latest_summary() const { return read_summary_at(latest_path()); }
std::optional<AutosaveSummary> AutosaveManager::previous_summary() const {
    return read_summary_at(previous_path());
}

void AutosaveManager::discard() const {
    remove_file(latest_path());
    for (const fs::path& name : names_of(dir_ / kAutosavePreviousName)) remove_file(name);
    for (const fs::path& name : names_of(temporary_base(dir_))) remove_file(name);
    sync_folder(dir_);
}

void AutosaveManager::discard_project(const fs::path& project_path, const std::vector<std::string>& timestamps) const {
    bool removed = false;
    const auto retire = [&](const fs::path& path) {
        if (entry_kind(path) != EntryKind::file) return;
        const auto summary = read_summary_at(path);
        if (!summary) return;
        const AutosaveMetadata& meta = summary->autosave;
        if (written_from(meta, project_path) ||
            std::ranges::find(timestamps, meta.autosave_timestamp) != timestamps.end()) {
            removed = ::unlink(path.c_str()) == 0 || removed;
        }
    };
    for (const fs::path& name : names_of(temporary_base(dir_))) retire(name);
    retire(latest_path());
    for (const fs::path& name : names_of(dir_ / kAutosavePreviousName)) retire(name);
    // A crash just after must not bring back what the save retired.
    if (removed) sync_folder(dir_);
}

bool autosave_superseded(const AutosaveMetadata& autosave) {
    if (!autosave.source_project_path) return false;
    const auto written = util::parse_time_text(autosave.autosave_timestamp);
    if (!written) return false;
    const auto stamp = util::file_stamp(*autosave.source_project_path);
    if (!stamp) return false;
    const util::WallTime modified = util::WallTime(std::chrono::seconds(stamp->modified_seconds)) +
                                    std::chrono::nanoseconds(stamp->modified_nanos);
    if (modified <= *written) return false;
    // The show's own record of its last save, when the file's start holds it.
    const auto metadata = read_project_metadata(*autosave.source_project_path);
    if (!metadata) return true;
    const auto saved = util::parse_time_text(metadata->modified_at);
    return !saved || *saved > *written;
}

}  // namespace tiberlin::project
