#pragma once

// Which log records are kept, from a text such as
//   "info"                                 everything at info and above
//   "warn,tiberlin::audio=debug"           audio at debug, the rest at warn
//   "tiberlin::ipc"                        a target alone: all its levels
// Directives are separated by commas. A directive's target matches itself
// and the targets below it ("tiberlin::audio" matches
// "tiberlin::audio::mixer", not "tiberlin::audiotap"); the longest matching
// target decides. Targets no directive matches use the bare level, "info"
// when none is given. Level names: off, error, warn, info, debug, trace, in
// any letter case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace tiberlin::diagnostics {

using Level = spdlog::level::level_enum;

struct LevelFilter {
    struct Directive {
        std::string target;
        Level level;
        bool operator==(const Directive&) const = default;
    };

    Level default_level = Level::info;
    std::vector<Directive> directives;  // one per target

    // The most verbose level kept for records of `target`.
    Level level_for(std::string_view target) const;

    bool operator==(const LevelFilter&) const = default;
};

// None when any directive cannot be read. Empty text gives the default filter.
std::optional<LevelFilter> parse_filter(std::string_view text);

// parse_filter, falling back to the default filter when the text is absent or
// cannot be read. The fallback is silent: there is no log yet to report to.
LevelFilter filter_or_default(std::optional<std::string_view> text);

// ERROR, WARN, INFO, DEBUG or TRACE (critical records count as ERROR).
std::string_view level_name(Level level) noexcept;

}  // namespace tiberlin::diagnostics
