#pragma once
// The template library file: one JSON file per user, outside any show. It
// is read once when the engine starts and written whole on every change.
// Reading never fails: a file that cannot be used gives the built-in
// defaults (and is kept beside them as a backup), and a file in the older
// format is migrated into property presets.

#include <filesystem>
#include <optional>
#include <string>

#include "template/template_record.hpp"
#include "util/result.hpp"

namespace tiberlin::templates {

inline constexpr std::string_view kTemplateLogTarget = "tiberlin::template";

// How a load went.
enum class LibraryLoad {
    missing,              // no file: defaults, nothing written
    unreadable,           // defaults written over it
    current,              // read as it is
    unsupported_version,  // defaults written over it
    migrated,             // old format: migrated in memory, the file left as it is
    unparsable,           // neither format: defaults written over it
};

struct LoadedLibrary {
    TemplateLibrary library;
    LibraryLoad outcome = LibraryLoad::missing;
    // Where the old file was kept before the defaults replaced it.
    std::optional<std::filesystem::path> backup;
    // Whether the defaults were written to the path.
    bool saved = false;
};

// Reads the library at `path`, telling how.
LoadedLibrary load_template_library(const std::filesystem::path& path, const util::Clock& clock, util::IdSource& ids);

// Keeps the file now at `path` beside it as load does before a reset
// ("<name>.bak-<UTC time>"): for a library whose reset at load could not
// keep it, before anything is written over it. The backup's path, none when
// no file is there, or why it could not be kept.
Result<std::optional<std::filesystem::path>> keep_template_library_backup(const std::filesystem::path& path,
                                                                          const util::Clock& clock);

// Writes the library through "<stem>.json.tmp" beside `path`, making missing
// folders; a failure is logged. A folder, FIFO, socket or device at `path`
// (or where its links lead) is never replaced: "Not a regular file: {path}",
// nothing written. Any other failure answers the system's text ("No space
// left on device (os error 28)"), the temporary file left where it is.
Result<void> save_templates_at(const TemplateLibrary& library, const std::filesystem::path& path);

// The library as the file holds it: two-space indent, declaration order, no
// final line break.
std::string write_template_library(const TemplateLibrary& library);

}  // namespace tiberlin::templates
