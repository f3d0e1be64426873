#pragma once

// Where the engine keeps its configuration and its caches.
//
// Configuration: LUMATREL_CONFIG_DIR when set and non-empty; else on macOS
// ~/Library/Application Support/Lumatrel, on Linux $XDG_CONFIG_HOME/Lumatrel
// (~/.config/Lumatrel when that is unset, empty or relative).
// Cache: "lumatrel" under the platform cache directory: on macOS
// ~/Library/Caches, on Linux $XDG_CACHE_HOME (~/.cache likewise).
// None when a directory depends on a home directory that cannot be found.
// The directories are named, not created.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tiberlin::platform {

// Looks up an environment variable: none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment. When HOME is unset or empty it answers for HOME
// with the home directory of the user database, as shells do.
std::optional<std::string> process_env(std::string_view name);

std::optional<std::filesystem::path> config_dir(const EnvLookup& env);
std::optional<std::filesystem::path> cache_dir(const EnvLookup& env);

}  // namespace tiberlin::platform
