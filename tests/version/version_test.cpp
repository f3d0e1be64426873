/*
 * Pins the version strings that VersionInfo::default_info() returns, so raising one there means
 * editing its literal here, and checks that a copy differing in one field compares unequal.
 */
#include "version/version.hpp"

#include <gtest/gtest.h>

namespace tiberlin::version {
namespace {

TEST(VersionInfo, DefaultRecordHoldsThisBuildsVersions) {
    const VersionInfo info = VersionInfo::default_info();
    EXPECT_EQ(info.app_version, "0.99.3");
    EXPECT_EQ(info.engine_version, "0.99.3");
    EXPECT_EQ(info.ipc_api_version, "0.2.0");
    EXPECT_EQ(info.project_schema_version, "0.11.0");
    EXPECT_EQ(info.cue_schema_version, "0.33.0");

    VersionInfo changed = info;
    changed.cue_schema_version = "0.34.0";
    EXPECT_NE(changed, info);
}

}  // namespace
}  // namespace tiberlin::version
