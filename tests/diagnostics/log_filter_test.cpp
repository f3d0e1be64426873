/*
 * Checks how a filter text becomes a level for each log target. parse_filter gives nothing for
 * text it cannot read, filter_or_default turns that into the default filter, and level_for answers
 * for one target.
 */
#include "diagnostics/log_filter.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tiberlin::diagnostics {
namespace {

struct Expect {
    std::string_view target;
    Level level;
};

struct FilterCase {
    std::string_view text;
    std::vector<Expect> levels;
};

TEST(LevelFilter, DirectivesPickTheLevelOfEachTarget) {
    // A bare level is for targets that no directive matches, and without one they get info. A
    // target named without a level gets trace. Case, spaces around the parts and a trailing comma
    // do not matter.
    const FilterCase cases[] = {
        {"", {{"tiberlin", Level::info}}},
        {"debug", {{"tiberlin", Level::debug}, {"tiberlin::audio", Level::debug}}},
        {"WARN", {{"tiberlin", Level::warn}}},
        {"off", {{"tiberlin", Level::off}}},
        {"tiberlin::audio=debug",
         {{"tiberlin::audio", Level::debug},
          {"tiberlin::audio::mixer", Level::debug},
          {"tiberlin::audiotap", Level::info},  // a prefix only at a module boundary
          {"tiberlin", Level::info},
          {"tiberlin::ipc", Level::info}}},
        {"error,tiberlin=info,tiberlin::audio::mixer=trace,tiberlin::audio=warn",
         {{"other", Level::err},
          {"tiberlin::ipc::server", Level::info},
          {"tiberlin::audio", Level::warn},
          {"tiberlin::audio::mixer", Level::trace},  // the longest match wins
          {"tiberlin::audio::mixer::bus", Level::trace}}},
        {"tiberlin::ipc", {{"tiberlin::ipc", Level::trace}, {"tiberlin", Level::info}}},
        {" info , tiberlin::ipc = debug ,", {{"tiberlin::ipc", Level::debug}}},
        {"tiberlin=debug,tiberlin=error,trace",  // later directives override
         {{"tiberlin", Level::err}, {"other", Level::trace}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto filter = parse_filter(c.text);
        // Must stop the test here, since the filter is dereferenced below.
        ASSERT_TRUE(filter.has_value());
        for (const auto& e : c.levels) EXPECT_EQ(filter->level_for(e.target), e.level) << e.target;
    }
}

TEST(LevelFilter, UnreadableTextFallsBackToInfo) {
    const std::string_view unreadable[] = {
        "tiberlin=verbose",    // not a level
        "tiberlin::audio=",    // no level
        "=debug",              // no target
        "tiberlin=debug=x",
        "tiberlin audio=debug",
        "tiberlin[span]=debug",
        "info,tiberlin::{x}",
    };
    for (auto text : unreadable) {
        // One bad directive spoils the whole text: in the last entry the leading info is readable,
        // yet nothing is parsed.
        EXPECT_FALSE(parse_filter(text).has_value()) << text;
        EXPECT_EQ(filter_or_default(text), LevelFilter{}) << text;
    }
    // No text at all gives the same default as unreadable text.
    EXPECT_EQ(filter_or_default(std::nullopt), LevelFilter{});
    EXPECT_EQ(LevelFilter{}.level_for("tiberlin"), Level::info);
}

}  // namespace
}  // namespace tiberlin::diagnostics
