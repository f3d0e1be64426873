#include "project/path.hpp"

#include <gtest/gtest.h>

namespace tiberlin::project {
namespace {

TEST(ProjectPath, ValidationRules) {
    constexpr std::string_view absolute = "Project path must be absolute";
    constexpr std::string_view parent = "Project path cannot contain parent-directory references";
    constexpr std::string_view extension = "Project path must have a .json or .lumatrel extension";
    constexpr std::string_view nul = "Invalid path: contains a NUL character";
    using namespace std::string_view_literals;
    struct Case {
        std::string_view path;
        std::string_view error;  // empty: accepted
    };
    for (const Case c : {
             Case{"/shows/a.json", ""},
             Case{"/shows/gala.lumatrel", ""},
             Case{"/shows/.hidden.json", ""},
             Case{"/shows/./a.json", ""},
             Case{"shows/a.json", absolute},
             Case{"a.json", absolute},
             Case{"", absolute},
             Case{"../a.json", absolute},
             Case{"/shows/../a.json", parent},
             Case{"/shows/a.json/../b.json", parent},
             Case{"/shows/a.JSON", extension},
             Case{"/shows/a", extension},
             Case{"/shows/.json", extension},
             Case{"/shows/a.json.bak", extension},
             Case{"/shows/a.", extension},
             Case{"/shows/a.j\xffson", extension},
             // The system would open the name up to the NUL: "victim", "good.json".
             Case{"/shows/victim\0.json"sv, nul},
             Case{"/shows/good.json\0.json"sv, nul},
             Case{"shows/a\0.json"sv, nul},
         }) {
        auto r = validate_project_path(c.path);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.path << ": " << r.error();
        } else {
            ASSERT_FALSE(r.has_value()) << c.path;
            EXPECT_EQ(r.error(), c.error) << c.path;
        }
    }
}

TEST(ProjectPath, MediaInsideTheProjectFolderBecomeRelative) {
    struct Case {
        std::string_view media;
        std::string_view folder;
        std::optional<std::string> relative;
    };
    for (const Case& c : {
             Case{"/shows/media/a.wav", "/shows", "media/a.wav"},
             Case{"/shows//media/./a.wav", "/shows/", "media/a.wav"},
             Case{"/shows/a.wav", "/shows", "a.wav"},
             Case{"/other/a.wav", "/shows", std::nullopt},
             Case{"/showsx/a.wav", "/shows", std::nullopt},
             Case{"/Shows/a.wav", "/shows", std::nullopt},
             Case{"/shows", "/shows", std::nullopt},
             Case{"/shows/", "/shows", std::nullopt},
             Case{"media/a.wav", "/shows", std::nullopt},
             Case{"/shows/a.wav", "", std::nullopt},
             Case{"/shows/../x/a.wav", "/shows", "../x/a.wav"},
             Case{"/a.wav", "/", "a.wav"},
         }) {
        EXPECT_EQ(make_media_path_project_relative(c.media, c.folder), c.relative) << c.media << " in " << c.folder;
    }
}

TEST(ProjectPath, StoredMediaPathsResolveAgainstTheProjectFolder) {
    EXPECT_EQ(resolve_media_path("media/hit.wav", "/shows"), "/shows/media/hit.wav");
    EXPECT_EQ(resolve_media_path("/abs/hit.wav", "/shows"), "/abs/hit.wav");
    EXPECT_EQ(resolve_media_path("", "/shows"), "");
    EXPECT_EQ(resolve_media_path("hit.wav", "/"), "/hit.wav");
    EXPECT_EQ(normalize_path_separators(R"(C:\show\media/a.wav)"), "C:/show/media/a.wav");
}

}  // namespace
}  // namespace tiberlin::project
