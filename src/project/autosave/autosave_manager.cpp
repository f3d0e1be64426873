#include "project/autosave/autosave_manager.hpp"

#include <fmt/format.h>

#include <system_error>

#include "json/utf8.hpp"
#include "project/autosave/autosave_file.hpp"
#include "util/atomic_file.hpp"
#include "util/file_read.hpp"
#include "util/os_error.hpp"

namespace tiberlin::project {
namespace {

namespace fs = std::filesystem;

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

std::optional<AutosaveFile> read_autosave_at(const fs::path& path) {
    auto text = util::read_regular_file(path, {.max_bytes = kMaxAutosaveFileBytes});
    if (!text || json::first_invalid_utf8(*text) != std::string_view::npos) return std::nullopt;
    auto file = read_autosave_file(*text);
    if (!file) return std::nullopt;
    return std::move(*file);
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

Result<fs::path> AutosaveManager::save(const AutosaveFile& file, const util::AtomicWriteFault& fault) const {
    std::error_code ec;
    fs::directory_iterator entries(dir_, ec);
    if (ec) return fail(fmt::format("Cannot read autosave dir: {}", util::os_error_text(ec)));
    // A ".tmp" left by an interrupted write goes first, even if this write fails.
    for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec) break;
        if (entries->path().filename().native().ends_with(".tmp")) {
            std::error_code ignored;
            fs::remove(entries->path(), ignored);
        }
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
        .rotate_previous_to = previous_path(),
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
    std::error_code ignored;
    fs::remove(latest_path(), ignored);
    fs::remove(previous_path(), ignored);
}

}  // namespace tiberlin::project
