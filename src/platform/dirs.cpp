/*
 * Works out where configuration and cache files belong from an injected lookup function, so the
 * rules can run against something other than the real environment. process_env is the lookup that
 * reads the process itself, and falls back to the user database for HOME. config_dir and cache_dir
 * try their override variables first and build on the home directory last. Nothing here touches
 * the file system.
 */
#include "platform/dirs.hpp"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace tiberlin::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (value && value->empty()) value.reset();
    return value;
}

std::optional<fs::path> home_dir(const EnvLookup& env) {
    auto home = non_empty(env, "HOME");
    if (!home) return std::nullopt;
    return fs::path(*home);
}

// An XDG base directory variable counts only when it holds an absolute path.
[[maybe_unused]] std::optional<fs::path> xdg_dir(const EnvLookup& env, std::string_view name) {
    auto value = non_empty(env, name);
    if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
}

std::optional<std::string> passwd_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, so a fixed size stands in.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry is reported as success with a null result, so both have to be
    // checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    // pw_dir points into the local buffer, so the text is copied out before that buffer goes away.
    return std::string(result->pw_dir);
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
    const std::string key(name);
    // getenv is safe here: nothing in the engine changes its environment.
    if (const char* value = std::getenv(key.c_str())) {
        // Only an empty HOME falls through to the user database; another variable that is set but
        // empty comes back as an empty string, not as none.
        if (key != "HOME" || value[0] != '\0') return std::string(value);
    }
    if (key == "HOME") return passwd_home();
    return std::nullopt;
}

std::optional<fs::path> config_dir(const EnvLookup& env) {
    // Taken unchanged, even empty: the front end that set it chose the folder.
    if (auto overridden = env("LUMATREL_CONFIG_DIR")) return fs::path(*overridden);
#ifdef __APPLE__
    auto home = home_dir(env);
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support" / "Lumatrel";
#else
    if (auto xdg = xdg_dir(env, "XDG_CONFIG_HOME")) return *xdg / "Lumatrel";
    auto home = home_dir(env);
    if (!home) return std::nullopt;
    return *home / ".config" / "Lumatrel";
#endif
}

std::optional<fs::path> cache_dir(const EnvLookup& env) {
#ifdef __APPLE__
    auto home = home_dir(env);
    if (!home) return std::nullopt;
    return *home / "Library" / "Caches" / "lumatrel";
#else
    if (auto xdg = xdg_dir(env, "XDG_CACHE_HOME")) return *xdg / "lumatrel";
    auto home = home_dir(env);
    if (!home) return std::nullopt;
    return *home / ".cache" / "lumatrel";
#endif
}

}  // namespace tiberlin::platform
