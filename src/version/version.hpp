#pragma once

// The versions this build reports: of the application, the engine, the IPC
// interface and the two stored-file schemas. Fixed per build; the engine
// keeps one copy in its state.

#include <string>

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
