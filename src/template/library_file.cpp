#include "template/library_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <system_error>

#include "diagnostics/logging.hpp"
#include "json/error.hpp"
#include "json/json.hpp"
#include "util/utf8.hpp"
#include "template/defaults.hpp"
#include "template/legacy.hpp"
#include "util/atomic_file.hpp"
#include "util/file_read.hpp"
#include "util/os_error.hpp"
#include "util/time_text.hpp"

namespace tiberlin::templates {

namespace fs = std::filesystem;

namespace {

// Attempts at a free backup name within one second.
constexpr int kBackupNameAttempts = 100;

// The template library's size, at most, for its writer as for its reader.
constexpr util::FileReadLimits kLibraryLimits{.too_large_text = "Template library is too large"};

const util::AtomicWriteOptions kLibraryWrite{
    .keep_temporary_on_failure = true,
    .system_message_only = true,
    .os_error_code = true,
    .temporary_extension = "json.tmp",
    // The whole new library is in place once renamed.
    .report_directory_sync_failure = false,
    .size_limit = kLibraryLimits,
};

std::string quoted(const fs::path& path) { return json::debug_quoted(path.native()); }

// "20261213T012537Z": sorts by time and is a valid file name everywhere.
std::string compact_utc(util::WallTime time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(seconds - day);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

// 0 or the errno value.
int write_new_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return errno;
    int error = util::write_all(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlink(path.c_str());
    return error;
}

// Keeps the file at `path` beside it as "<name>.bak-<UTC time>" before the
// defaults replace it: a second link to the same file where the file system
// allows one (nothing is read or copied), else a copy of `bytes` when the
// file could be read. The backup's path, or why there is none.
Result<fs::path> keep_backup(const fs::path& path, const std::optional<std::string>& bytes, util::WallTime now) {
    const std::string base = path.filename().native() + ".bak-" + compact_utc(now);
    int error = 0;
    for (int attempt = 1; attempt <= kBackupNameAttempts; ++attempt) {
        const fs::path backup = path.parent_path() / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
        // The link goes to the file a symbolic link names, not to the link.
        if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), AT_SYMLINK_FOLLOW) == 0) return backup;
        error = errno;
        if (error == EEXIST) continue;
        if (!bytes) break;
        error = write_new_file(backup, *bytes);
        if (error == 0) return backup;
        if (error != EEXIST) break;
    }
    return fail(util::os_error_text(error));
}

}  // namespace

std::string write_template_library(const TemplateLibrary& library) { return json::to_text(library); }

Result<void> save_templates_at(const TemplateLibrary& library, const fs::path& path) {
    const auto attempt = [&]() -> Result<void> {
        // No file name: nothing can be written there ("" or "folder/").
        if (!path.has_filename()) return fail(util::os_error_text(path.empty() ? ENOENT : EISDIR));
        if (path.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(path.parent_path(), ec);
            if (ec) return fail(util::os_error_text(ec.value()));
        }
        return util::write_file_atomic(path, write_template_library(library), kLibraryWrite);
    };
    auto saved = attempt();
    if (!saved) {
        diagnostics::logger(kTemplateLogTarget)
            ->warn("Failed to save template library at {}: {}", quoted(path), saved.error());
    }
    return saved;
}

Result<std::optional<fs::path>> keep_template_library_backup(const fs::path& path, const util::Clock& clock) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::optional<fs::path>();
        return fail(util::os_error_text(errno));
    }
    // The copy is only made when no link can be; a file that cannot be read
    // then has no backup.
    std::optional<std::string> bytes;
    if (auto read = util::read_regular_file(path, kLibraryLimits)) {
        bytes = std::move(*read);
    }
    auto backup = keep_backup(path, bytes, clock.now_wall());
    if (!backup) return fail(std::move(backup.error()));
    return std::optional<fs::path>(std::move(*backup));
}

LoadedLibrary load_template_library(const fs::path& path, const util::Clock& clock, util::IdSource& ids) {
    auto log = diagnostics::logger(kTemplateLogTarget);
    LoadedLibrary loaded;

    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        loaded.library = create_default_templates(clock, ids);
        return loaded;
    }

    // The defaults take the file's place only once it is kept beside them.
    std::optional<std::string> bytes;
    const auto reset = [&](LibraryLoad outcome) {
        loaded.outcome = outcome;
        loaded.library = create_default_templates(clock, ids);
        auto backup = keep_backup(path, bytes, clock.now_wall());
        if (!backup) {
            log->warn("Failed to keep a backup of template library at {}: {}. The file is left as it is.",
                      quoted(path), backup.error());
            return;
        }
        loaded.backup = std::move(*backup);
        loaded.saved = save_templates_at(loaded.library, path).has_value();
    };

    auto read = util::read_regular_file(path, kLibraryLimits);
    if (!read) {
        std::string reason = read.error().kind == util::FileReadError::Kind::system
                                 ? util::os_error_text(read.error().system_error)
                                 : (S_ISDIR(status.st_mode) ? util::os_error_text(EISDIR) : read.error().message);
        log->warn("Failed to read template library at {}: {}. Resetting to defaults.", quoted(path), reason);
        reset(LibraryLoad::unreadable);
        return loaded;
    }
    bytes = std::move(*read);
    if (util::first_invalid_utf8(*bytes) != std::string_view::npos) {
        log->warn("Failed to read template library at {}: stream did not contain valid UTF-8. Resetting to defaults.",
                  quoted(path));
        reset(LibraryLoad::unreadable);
        return loaded;
    }

    auto current = json::from_text<TemplateLibrary>(*bytes);
    if (current) {
        if (current->schema_version == kTemplateFormatVersion) {
            loaded.outcome = LibraryLoad::current;
            loaded.library = std::move(*current);
            return loaded;
        }
        log->warn("Template library at {} has unsupported schema version {} (expected {}). Resetting to defaults.",
                  quoted(path), current->schema_version, kTemplateFormatVersion);
        reset(LibraryLoad::unsupported_version);
        return loaded;
    }
    log->warn("Failed to load new-format template library at {}: {}. Trying legacy migration.", quoted(path),
              current.error());

    auto legacy = read_legacy_templates(*bytes);
    if (!legacy) {
        log->warn("Failed to parse legacy templates at {}: {}. Resetting to defaults.", quoted(path), legacy.error());
        reset(LibraryLoad::unparsable);
        return loaded;
    }
    loaded.outcome = LibraryLoad::migrated;
    loaded.library.schema_version = std::string(kTemplateFormatVersion);
    loaded.library.templates.reserve(legacy->size());
    for (const LegacyCueTemplate& record : *legacy) {
        loaded.library.templates.push_back(migrate_legacy_template(record, util::now_time_text(clock)));
    }
    return loaded;
}

}  // namespace tiberlin::templates
