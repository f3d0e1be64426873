#pragma once
// The LTC input binding file: which audio input carries LTC on this
// workstation, kept as "ltc-input.json" in the configuration folder beside
// its lock file "ltc-input.lock". Saves are serialised between processes by
// an exclusive lock on the lock file and replace the binding through
// "ltc-input.tmp" and a rename; an unreadable, invalid or other-version
// binding is never overwritten.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "json/describe.hpp"
#include "timecode/ltc_input_config.hpp"
#include "util/result.hpp"

namespace tiberlin::timecode::ltc_input {

inline constexpr std::string_view kBindingFileName = "ltc-input.json";
inline constexpr std::uint32_t kBindingSchemaVersion = 1;

struct BindingFile {
    std::uint32_t schema_version = kBindingSchemaVersion;
    LtcInputConfig config;
};

// "ltc-input.json" in the configuration folder; "Lumatrel configuration
// directory unavailable" without one.
Result<std::filesystem::path> config_path(const std::optional<std::filesystem::path>& config_dir);

// The binding in the file; the default one when there is no file.
Result<LtcInputConfig> load_config_at(const std::filesystem::path& path);

// Writes the binding under the lock, unless the file there cannot be read
// as a binding of this version.
Result<void> save_config_at(const std::filesystem::path& path, const LtcInputConfig& config);

}  // namespace tiberlin::timecode::ltc_input

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(timecode::ltc_input::BindingFile, "BindingFile",
                       member("schema_version", &T::schema_version),
                       member("config", &T::config));

}  // namespace tiberlin::json

// Compiled once, in binding.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::ltc_input::BindingFile)
