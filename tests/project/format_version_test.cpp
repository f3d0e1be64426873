#include "project/schema/format_version.hpp"

#include <gtest/gtest.h>

namespace tiberlin::project {
namespace {

TEST(ProjectFormatVersion, ParsesMajorAndMinorOnly) {
    struct Case {
        std::string_view text;
        std::uint64_t major, minor;
    };
    for (const Case c : {Case{"0.11.0", 0, 11}, Case{"0.11.0-beta", 0, 11}, Case{"0.11.x", 0, 11},
                         Case{"+1.+2", 1, 2}, Case{"0.10", 0, 10}, Case{"18446744073709551615.0", UINT64_MAX, 0}}) {
        auto v = parse_project_format_version(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
    }
}

TEST(ProjectFormatVersion, RefusesWhatIsNotANumberPair) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    for (const Case c : {
             Case{"", "format_version is empty"},
             Case{"1", "format_version '1' must have at least major.minor"},
             Case{"a.11", "format_version 'a.11' has non-numeric major component"},
             Case{"0.b", "format_version '0.b' has non-numeric minor component"},
             Case{".11", "format_version '.11' has non-numeric major component"},
             Case{"+.1", "format_version '+.1' has non-numeric major component"},
             Case{"-1.0", "format_version '-1.0' has non-numeric major component"},
             Case{" 0.11", "format_version ' 0.11' has non-numeric major component"},
             Case{"0.", "format_version '0.' has non-numeric minor component"},
             Case{"18446744073709551616.0", "format_version '18446744073709551616.0' has non-numeric major component"},
         }) {
        auto v = parse_project_format_version(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error(), c.message);
    }
}

TEST(ProjectLoadErrorReply, CodesAndTexts) {
    struct Case {
        ProjectLoadError error;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {ProjectLoadError::invalid("Project path must be absolute"), -32003,
         "Malformed project file: Project path must be absolute"},
        {ProjectLoadError::io("No such file or directory"), -32000,
         "Failed to load project: No such file or directory"},
        {ProjectLoadError::locked(), -32001, "Show is locked"},
        {ProjectLoadError::unsupported_version("0.9.9", "0.10.0"), -32002,
         "Project file format version 0.9.9 is older than the minimum supported 0.10.0. This project format is too "
         "old for this version of Lumatrel."},
        {ProjectLoadError::unsupported_version("0.12.0", "0.11.0"), -32002,
         "Project file format version 0.12.0 is newer than expected 0.11.0. Please upgrade Lumatrel to open this "
         "project."},
        {ProjectLoadError::unsupported_version("1.0.0", "0.11.0"), -32002,
         "Project file format version 1.0.0 is newer than expected 0.11.0. Please upgrade Lumatrel to open this "
         "project."},
    };
    for (const auto& c : cases) {
        const auto [code, message] = load_error_reply(c.error);
        EXPECT_EQ(code, c.code) << message;
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
}  // namespace tiberlin::project
