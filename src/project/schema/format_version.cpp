#include "project/schema/format_version.hpp"

#include <fmt/format.h>

#include "util/ascii.hpp"

namespace tiberlin::project {

Result<FormatVersion> parse_project_format_version(std::string_view text) {
    if (text.empty()) return fail("format_version is empty");
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        return fail(fmt::format("format_version '{}' must have at least major.minor", text));
    }
    const auto major = util::plus_digits<std::uint64_t>(text.substr(0, dot));
    if (!major) return fail(fmt::format("format_version '{}' has non-numeric major component", text));
    const std::string_view rest = text.substr(dot + 1);
    const auto minor = util::plus_digits<std::uint64_t>(rest.substr(0, rest.find('.')));
    if (!minor) return fail(fmt::format("format_version '{}' has non-numeric minor component", text));
    return FormatVersion{*major, *minor};
}

std::pair<int, std::string> load_error_reply(const ProjectLoadError& error) {
    switch (error.kind) {
        case ProjectLoadError::Kind::invalid:
            return {-32003, fmt::format("Malformed project file: {}", error.message)};
        case ProjectLoadError::Kind::io:
            return {-32000, fmt::format("Failed to load project: {}", error.message)};
        case ProjectLoadError::Kind::locked:
            return {-32001, "Show is locked"};
        case ProjectLoadError::Kind::unsupported_version:
            break;
    }
    const auto found = parse_project_format_version(error.found);
    const auto supported = parse_project_format_version(error.supported);
    if (found && supported && *found <= *supported) {
        return {-32002, fmt::format("Project file format version {} is older than the minimum supported {}. This "
                                    "project format is too old for this version of Lumatrel.",
                                    error.found, error.supported)};
    }
    return {-32002, fmt::format("Project file format version {} is newer than expected {}. Please upgrade Lumatrel "
                                "to open this project.",
                                error.found, error.supported)};
}

}  // namespace tiberlin::project
