#pragma once

// The versions this build reports: of the application, the engine, the IPC
// interface and the two stored-file schemas. Fixed per build; the engine
// keeps one copy in its state.

#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::version {

struct VersionInfo {
    std::string app_version;
    std::string engine_version;
    std::string ipc_api_version;
    std::string project_schema_version;
    std::string cue_schema_version;

    // This build's versions.
    static VersionInfo default_info();

    bool operator==(const VersionInfo&) const = default;
};

}  // namespace tiberlin::version

template <>
struct tiberlin::json::Describe<tiberlin::version::VersionInfo> {
    using T = version::VersionInfo;
    static constexpr std::string_view name = "VersionInfo";
    template <class = void>
    static auto members() {
        return json::members(member("app_version", &T::app_version), member("engine_version", &T::engine_version),
                             member("ipc_api_version", &T::ipc_api_version),
                             member("project_schema_version", &T::project_schema_version),
                             member("cue_schema_version", &T::cue_schema_version));
    }
};
