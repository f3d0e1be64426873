#include "project/schema/project_metadata.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "support/manual_clock.hpp"

namespace tiberlin::project {
namespace {

TEST(ProjectMetadata, NewMetadataCarriesTheTimeTwice) {
    util::ManualClock clock(util::WallTime{std::chrono::seconds{1'740'824'430}});
    const auto m = ProjectMetadata::make("Gala", clock);
    EXPECT_EQ(m.created_at, "2025-03-01T10:20:30+00:00");
    EXPECT_EQ(m.modified_at, m.created_at);
    EXPECT_EQ(m.schema_version, "0.11.0");
    EXPECT_EQ(json::dump(json::to_value(m)),
              R"({"created_at":"2025-03-01T10:20:30+00:00","modified_at":"2025-03-01T10:20:30+00:00",)"
              R"("name":"Gala","schema_version":"0.11.0"})");
}

TEST(ProjectMetadata, DisplayNamePrefersANamedShowThenTheFileStem) {
    EXPECT_EQ(derive_project_display_name("Gala", "/s/other.lumatrel"), "Gala");
    EXPECT_EQ(derive_project_display_name(" ", std::nullopt), " ");
    EXPECT_EQ(derive_project_display_name("Untitled Show", "/s/Spring.show.lumatrel"), "Spring.show");
    EXPECT_EQ(derive_project_display_name("", "/s/Spring.lumatrel"), "Spring");
    EXPECT_EQ(derive_project_display_name("", std::nullopt), "Untitled Show");
    EXPECT_EQ(derive_project_display_name("", std::string("/s/\xff\xfe.lumatrel")), "Untitled Show");
}

}  // namespace
}  // namespace tiberlin::project
