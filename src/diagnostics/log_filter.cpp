#include "diagnostics/log_filter.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/ascii.hpp"

namespace tiberlin::diagnostics {
namespace {

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

std::optional<Level> parse_level(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, Level>, 6> names{{
        {"off", Level::off},
        {"error", Level::err},
        {"warn", Level::warn},
        {"info", Level::info},
        {"debug", Level::debug},
        {"trace", Level::trace},
    }};
    for (const auto& [name, level] : names) {
        if (util::equal_ignoring_ascii_case(text, name)) return level;
    }
    return std::nullopt;
}

// Module-path-like names only; anything else (spaces, span filters such as
// "[request]", field filters) is not understood and rejects the whole text.
bool is_target(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '-' || c == '.';
    });
}

bool covers(std::string_view directive_target, std::string_view target) {
    if (!target.starts_with(directive_target)) return false;
    const auto rest = target.substr(directive_target.size());
    return rest.empty() || rest.starts_with("::");
}

}  // namespace

Level LevelFilter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives) {
        if (covers(directive.target, target) &&
            (best == nullptr || directive.target.size() > best->target.size())) {
            best = &directive;
        }
    }
    return best != nullptr ? best->level : default_level;
}

std::optional<LevelFilter> parse_filter(std::string_view text) {
    LevelFilter filter;
    // Later directives override earlier ones for the same target.
    const auto set = [&filter](std::string_view target, Level level) {
        auto same = std::ranges::find(filter.directives, target, &LevelFilter::Directive::target);
        if (same != filter.directives.end()) {
            same->level = level;
        } else {
            filter.directives.push_back({std::string(target), level});
        }
    };

    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto directive = trim_ascii(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (directive.empty()) continue;

        const auto equals = directive.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = parse_level(directive)) {
                filter.default_level = *level;
            } else if (is_target(directive)) {
                set(directive, Level::trace);
            } else {
                return std::nullopt;
            }
            continue;
        }
        const auto target = trim_ascii(directive.substr(0, equals));
        const auto level = parse_level(trim_ascii(directive.substr(equals + 1)));
        if (!is_target(target) || !level) return std::nullopt;
        set(target, *level);
    }
    return filter;
}

LevelFilter filter_or_default(std::optional<std::string_view> text) {
    if (!text) return {};
    return parse_filter(*text).value_or(LevelFilter{});
}

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::warn: return "WARN";
        case Level::err:
        case Level::critical: return "ERROR";
        default: return "OFF";
    }
}

}  // namespace tiberlin::diagnostics
