#pragma once
// Which project files this system opens, and why a load failed: the format
// version rule (major.minor from 0.10 to 0.11; patch and anything after it
// ignored; an empty version is a legacy file) and the failure record of a
// load with the JSON-RPC error it is answered with.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace tiberlin::project {

inline constexpr std::string_view kMinimumProjectFormatVersion = "0.10.0";
inline constexpr std::string_view kMaximumProjectFormatVersion = "0.11.0";

struct FormatVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    auto operator<=>(const FormatVersion&) const = default;
};

// (major, minor) of "0.11.0", "0.11.x", "0.11.0-beta"; the components after
// the second are not looked at.
Result<FormatVersion> parse_project_format_version(std::string_view text);

struct ProjectLoadError {
    enum class Kind { invalid, io, locked, unsupported_version };

    Kind kind = Kind::invalid;
    std::string message;    // invalid, io
    std::string found;      // unsupported_version: the file's version text
    std::string supported;  // unsupported_version: the bound it crossed

    static ProjectLoadError invalid(std::string message) { return {Kind::invalid, std::move(message), {}, {}}; }
    static ProjectLoadError io(std::string message) { return {Kind::io, std::move(message), {}, {}}; }
    static ProjectLoadError locked() { return {Kind::locked, {}, {}, {}}; }
    static ProjectLoadError unsupported_version(std::string found, std::string supported) {
        return {Kind::unsupported_version, {}, std::move(found), std::move(supported)};
    }

    bool operator==(const ProjectLoadError&) const = default;
};

// The JSON-RPC error code and message a failed load is answered with.
std::pair<int, std::string> load_error_reply(const ProjectLoadError& error);

}  // namespace tiberlin::project
