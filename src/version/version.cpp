#include "version/version.hpp"

namespace tiberlin::version {

VersionInfo VersionInfo::default_info() {
    return VersionInfo{
        .app_version = "0.99.3",
        .engine_version = "0.99.3",
        .ipc_api_version = "0.2.0",
        .project_schema_version = "0.11.0",
        .cue_schema_version = "0.33.0",
    };
}

}  // namespace tiberlin::version
