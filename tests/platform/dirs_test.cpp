/*
 * Checks how the configuration and cache directories are derived from environment variables. The
 * directory functions take the environment as a lookup function, so their cases run on maps and
 * leave the process's own variables alone. Apple builds compile a test of the Library paths in
 * place of the XDG table. The last test works on the real environment instead: it removes HOME for
 * one call and puts it back.
 */
#include "platform/dirs.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tiberlin::platform {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// The returned function refers to the map, which must outlive it. An absent name gives nullopt and
// a set but empty one gives an empty string; the override cases depend on that difference.
EnvLookup lookup(const Env& env) {
    return [&env](std::string_view name) -> std::optional<std::string> {
        auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
}

#ifndef __APPLE__

struct DirCase {
    const char* description;
    Env env;
    // nullopt means that no directory can be named, which is distinct from an empty path.
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> cache;
};

TEST(Dirs, ConfigAndCacheDirectoriesFollowTheEnvironment) {
    const std::string home = "/home/op";
    const DirCase cases[] = {
        {"home only", {{"HOME", home}}, home + "/.config/Lumatrel", home + "/.cache/lumatrel"},
        {"XDG directories",
         {{"HOME", home}, {"XDG_CONFIG_HOME", "/xdg/config"}, {"XDG_CACHE_HOME", "/xdg/cache"}},
         "/xdg/config/Lumatrel",
         "/xdg/cache/lumatrel"},
        {"empty or relative XDG values are ignored",
         {{"HOME", home}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", "relative/cache"}},
         home + "/.config/Lumatrel",
         home + "/.cache/lumatrel"},
        {"override wins over everything, cache unaffected",
         {{"HOME", home}, {"XDG_CONFIG_HOME", "/xdg/config"}, {"LUMATREL_CONFIG_DIR", "/srv/a"}},
         "/srv/a",
         home + "/.cache/lumatrel"},
        {"override needs no home", {{"LUMATREL_CONFIG_DIR", "/srv/a"}}, "/srv/a", std::nullopt},
        {"empty override is taken as it is",
         {{"HOME", home}, {"LUMATREL_CONFIG_DIR", ""}},
         "",
         home + "/.cache/lumatrel"},
        {"XDG needs no home", {{"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/Lumatrel", std::nullopt},
        {"no home", {}, std::nullopt, std::nullopt},
        {"empty home", {{"HOME", ""}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(config_dir(lookup(c.env)), c.config);
        EXPECT_EQ(cache_dir(lookup(c.env)), c.cache);
    }
}

#else

TEST(Dirs, ConfigAndCacheDirectoriesUnderLibrary) {
    // XDG_CONFIG_HOME is set to show that it has no effect here.
    const Env env{{"HOME", "/Users/op"}, {"XDG_CONFIG_HOME", "/xdg/config"}};
    EXPECT_EQ(config_dir(lookup(env)), "/Users/op/Library/Application Support/Lumatrel");
    EXPECT_EQ(cache_dir(lookup(env)), "/Users/op/Library/Caches/lumatrel");
    const Env overridden{{"LUMATREL_CONFIG_DIR", "/srv/show"}};
    EXPECT_EQ(config_dir(lookup(overridden)), "/srv/show");
}

#endif

// Shells and services sometimes start the engine without HOME; the user
// database still knows the home directory.
TEST(Dirs, ProcessEnvironmentFallsBackToTheUserDatabaseForHome) {
    // Without an entry there is nothing to fall back to, so the test leaves before it touches
    // HOME.
    if (::getpwuid(::getuid()) == nullptr) GTEST_SKIP() << "this user has no database entry";
    std::optional<std::string> restore;
    // Copied into a string, because the pointer from getenv may not survive the unsetenv.
    if (const char* saved = std::getenv("HOME")) restore = saved;
    ::unsetenv("HOME");
    const auto home = process_env("HOME");
    // Restored ahead of the assertions: a failing ASSERT returns at once and would leave later
    // tests without HOME.
    if (restore) ::setenv("HOME", restore->c_str(), 1);

    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(std::filesystem::path(*home).is_absolute()) << *home;
    EXPECT_FALSE(process_env("TIBERLIN_SURELY_UNSET_VARIABLE").has_value());
}

}  // namespace
}  // namespace tiberlin::platform
