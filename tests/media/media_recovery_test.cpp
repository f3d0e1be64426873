/*
 * Runs moved-media recovery from single paths up to whole plans. The first tests compare path
 * texts, many naming files that do not exist; the later ones build small trees in a scratch
 * folder. A plan joins the parts: a cue's old path and its found file give a pair of roots, the
 * new root is tried for the other cues, and a file name index catches what the roots miss. Cues
 * whose file is found nowhere end up in the plan's missing list, and names with several files in
 * its ambiguous list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "json/value.hpp"
#include "media/recovery/file_name_index.hpp"
#include "media/recovery/path_resolution.hpp"
#include "media/recovery/recovery_plan.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::media {
namespace {

namespace fs = std::filesystem;
using Roots = std::optional<std::pair<std::string, std::string>>;

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary, so the file is written and closed before the function returns.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// The path goes into the member that belongs to the cue type. For a type without a media field the
// path argument is dropped and the cue stays without media.
cue::Cue media_cue(std::string id, cue::CueType type, std::optional<std::string> path) {
    cue::Cue c;
    c.id = cue::CueId{std::move(id)};
    c.cue_type = type;
    if (auto field = media_field_for(type)) media_path_member(c, *field) = std::move(path);
    return c;
}

// Comparing strings checks both the order and the exact spelling; fs::path equality would overlook
// doubled separators.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.string());
    return out;
}

// The shared tail of components is cut from both paths and what is left on each side is the root.
// At least two components must match, so a file name alone never yields roots.
TEST(MediaRecoveryPaths, InferMediaRoot) {
    struct Case {
        std::string_view stored, found;
        Roots roots;
    };
    const std::optional<fs::path> none;
    for (const Case& c : {
             // Media, Act1 and door.wav are shared; cutting these three leaves /Volumes/ShowDrive
             // and /Users/ana/Show.
             Case{"/Volumes/ShowDrive/Media/Act1/door.wav", "/Users/ana/Show/Media/Act1/door.wav",
                  std::pair<std::string, std::string>{"/Volumes/ShowDrive", "/Users/ana/Show"}},
             Case{"/Old/Show/a.wav", "/New/Show/a.wav", std::pair<std::string, std::string>{"/Old", "/New"}},
             // One shared component is no evidence of a moved root.
             Case{"/Old/a.wav", "/New/a.wav", std::nullopt},
             // Letter case counts in the shared tail.
             Case{"/Old/Show/A.wav", "/New/show/a.wav", std::nullopt},
             Case{"C:\\Shows\\Gala\\a.wav", "/mnt/disk/Gala/a.wav",
                  std::pair<std::string, std::string>{"C:/Shows", "/mnt/disk"}},
             // Everything shared: the roots are the parents.
             Case{"/x/Gala/a.wav", "/x/Gala/a.wav", std::pair<std::string, std::string>{"/x/Gala", "/x/Gala"}},
             Case{"  ", "/New/Show/a.wav", std::nullopt},
             Case{"/Old/Show/a.wav", "", std::nullopt},
         }) {
        EXPECT_EQ(infer_media_root(c.stored, c.found, none), c.roots) << c.stored << " -> " << c.found;
    }
    // A relative stored path is taken below the project folder.
    EXPECT_EQ(infer_media_root("Media/Act1/door.wav", "/New/Media/Act1/door.wav", fs::path("/shows/gala")),
              (Roots{{"/shows/gala", "/New"}}));
}

// The number says how many leading components to keep, the flag adds the leading slash, and the
// last argument is a drive. The drive is itself the first component, so keeping one gives "C:" and
// not "C:/C:".
TEST(MediaRecoveryPaths, RootFromComponents) {
    const std::vector<std::string_view> users{"Users", "ana", "Show"};
    EXPECT_EQ(build_root_from_components(users, 2, true, std::nullopt), "/Users/ana");
    EXPECT_EQ(build_root_from_components(users, 2, false, std::nullopt), "Users/ana");
    const std::vector<std::string_view> drive{"C:", "Show"};
    EXPECT_EQ(build_root_from_components(drive, 1, false, "C:"), "C:");
    EXPECT_EQ(build_root_from_components(drive, 2, false, "C:"), "C:/Show");
    // A letter and a colon are enough to count as absolute, even with no separator after them, and
    // so is a leading double backslash. std::filesystem on a POSIX system would call both
    // relative, hence a separate check on the text.
    EXPECT_TRUE(looks_absolute("c:x"));
    EXPECT_TRUE(looks_absolute("\\\\server\\share"));
    EXPECT_FALSE(looks_absolute("1:x"));
    EXPECT_FALSE(looks_absolute("Media/a.wav"));
}

// The identity is a key for comparing, not a path to open: folding the case may give a name that
// does not exist on a case-sensitive disk.
TEST(MediaRecoveryPaths, IdentityIgnoresCaseAndSeparators) {
    const std::optional<fs::path> none;
    EXPECT_EQ(media_identity("/Old/Media/HIT.wav", none), media_identity("/old/media/hit.wav", none));
    EXPECT_EQ(media_identity("C:\\Show\\Hit.WAV", none), "c:/show/hit.wav");
    // Unicode lower case, not ASCII only.
    EXPECT_EQ(media_identity("/Shows/ÉTÉ.wav", none), "/shows/été.wav");
    // Inside the project folder the identity is the relative form.
    EXPECT_EQ(media_identity("/shows/gala/Audio/A.wav", fs::path("/shows/gala")), "audio/a.wav");
    // A path outside the project folder has no relative form to fall back on, so it stays absolute
    // and is only folded.
    EXPECT_EQ(media_identity("/other/A.wav", fs::path("/shows/gala")), "/other/a.wav");
}

// The tree gives hit.wav one real location and clip.mov two, which separates a single result from
// an ambiguous one. Exact is kept for a path that leads to its file without a search by name.
TEST(MediaRecoveryPaths, ResolveSearchOrder) {
    testing::ScratchDir dir;
    const fs::path project = dir / "show";
    const fs::path root = dir / "root";
    touch(project / "Audio" / "hit.wav");
    touch(project / "Media" / "clip.mov");
    touch(root / "clip.mov");
    touch(root / "only.wav");
    touch(project / "rel" / "x.wav");
    // The link can be made only because the touches above have already created the root folder.
    fs::create_directory_symlink(project / "Audio", root / "linked");
    touch(dir / "direct.wav");
    const std::vector<fs::path> roots{root, root / "linked"};

    // The folder /gone does not exist, so the stored path fails and only its file name is left to
    // search for.
    auto hit = resolve_media_path_intelligent("/gone/hit.wav", project, std::nullopt, roots);
    EXPECT_EQ(hit.status, MediaResolveStatus::single);
    // Found in Audio, and through the link to the same folder: one file.
    EXPECT_EQ(hit.resolved, project / "Audio" / "hit.wav");
    EXPECT_EQ(hit.candidates.size(), 1u);

    // On POSIX a backslash is an ordinary character, so clip.mov is found only if the separators
    // are recognised in the text itself. The two hits are different files: both are listed, the
    // project's first, and none is chosen.
    auto clip = resolve_media_path_intelligent("D:\\old\\clip.mov", project, std::nullopt, roots);
    EXPECT_EQ(clip.status, MediaResolveStatus::ambiguous);
    EXPECT_EQ(texts(clip.candidates),
              (std::vector<std::string>{(project / "Media" / "clip.mov").string(), (root / "clip.mov").string()}));
    EXPECT_FALSE(clip.resolved);

    auto direct = resolve_media_path_intelligent((dir / "direct.wav").string(), project, std::nullopt, roots);
    EXPECT_EQ(direct.status, MediaResolveStatus::exact);
    // With no search roots given, the file can be reached only by joining the stored path to the
    // project folder.
    auto relative = resolve_media_path_intelligent("rel/x.wav", project, std::nullopt, {});
    EXPECT_EQ(relative.status, MediaResolveStatus::exact);
    EXPECT_EQ(relative.resolved, project / "rel" / "x.wav");

    // Below a chosen media root, absolute paths are left to the folder index.
    EXPECT_EQ(resolve_media_path_intelligent("/gone/only.wav", std::nullopt, root, {}).status,
              MediaResolveStatus::not_found);
    // A relative path is joined to the media root, so the file that was not found under its
    // absolute path just above is an exact hit here.
    EXPECT_EQ(resolve_media_path_intelligent("only.wav", std::nullopt, root, {}).status, MediaResolveStatus::exact);
    // The first three hold no file name to look for, since "/gone/" ends in a separator; the last
    // has a name that no folder contains.
    for (std::string_view nothing : {"", "   ", "/gone/", "/gone/none.wav"}) {
        EXPECT_EQ(resolve_media_path_intelligent(nothing, project, std::nullopt, roots).status,
                  MediaResolveStatus::not_found)
            << nothing;
    }
    // A NUL inside names another file than the one the text shows.
    using namespace std::string_literals;
    // The s suffix keeps the NUL and the ".x" behind it in the string. System calls stop at the
    // NUL, so without a check the existing direct.wav would be reported as exact.
    EXPECT_EQ(
        resolve_media_path_intelligent((dir / "direct.wav").string() + "\0.x"s, std::nullopt, std::nullopt, {}).status,
        MediaResolveStatus::not_found);
}

// Each file name holds its depth: level0.wav lies at the top and level7.wav seven folders down. A
// lookup therefore shows directly how far the walk went.
TEST(MediaRecoveryIndex, WalkBounds) {
    testing::ScratchDir dir;
    fs::path deep = dir.path();
    for (int depth = 0; depth <= 7; ++depth) {
        touch(deep / ("level" + std::to_string(depth) + ".wav"));
        deep /= "d";
    }
    touch(dir / "NoDot");
    touch(dir / "Mixed.WAV");
    // A loop back to the top, and a second way to a folder.
    fs::create_directory_symlink(dir.path(), dir / "d" / "loop");
    // With this link the folder d can be reached under two names, and its files must still be
    // indexed once.
    fs::create_directory_symlink(dir / "d", dir / "again");

    FileNameIndex index = index_media_folder(dir.path());
    for (int depth = 0; depth <= 6; ++depth) {
        const auto* found = index.find("LEVEL" + std::to_string(depth) + ".wav");
        ASSERT_NE(found, nullptr) << depth;
        EXPECT_EQ(found->size(), 1u) << depth;
    }
    // The walk stops one folder short of this file, so six levels below the top is the deepest
    // that is read.
    EXPECT_EQ(index.find("level7.wav"), nullptr);
    // A file without an extension is not indexed under its name.
    EXPECT_EQ(index.find("nodot"), nullptr);
    ASSERT_NE(index.find("mixed.wav"), nullptr);
    // Seven level files, 0 to 6, and Mixed.WAV make eight; level7.wav and NoDot are left out.
    EXPECT_EQ(index.file_count(), 8u);

    // Here the walk is called directly with a limit of 3 files. It ends at the limit although the
    // tree holds more, and which three it kept is not checked.
    FileNameIndex capped;
    collect_files_recursive::walk(dir.path(), 0, kIndexMaxDepth, 3, capped);
    EXPECT_EQ(capped.file_count(), 3u);
}

TEST(MediaRecoveryIndex, LinkLoopsEnd) {
    testing::ScratchDir dir;
    // Every folder links back to the top twice: without a guard the walk
    // would list 2^6 copies of the tree and index each file many times.
    fs::path folder = dir.path();
    for (int i = 0; i < 4; ++i) {
        touch(folder / ("f" + std::to_string(i) + ".wav"));
        // The links need their folder to exist, which the touch before them ensures; the next
        // "sub" is likewise created by the touch of the next round.
        fs::create_directory_symlink(dir.path(), folder / "up1");
        fs::create_directory_symlink(dir.path(), folder / "up2");
        folder /= "sub";
    }
    FileNameIndex index = index_media_folder(dir.path());
    // Four real folders hold one file each, so any count above four would mean that a folder was
    // read again through a link.
    EXPECT_EQ(index.file_count(), 4u);
    ASSERT_NE(index.find("f3.wav"), nullptr);
    EXPECT_EQ(index.find("f3.wav")->size(), 1u);
}

json::Value plan_json(const MediaRecoveryPlan& plan) { return media_recovery_plan_value(plan); }

// Starts from one cue whose file the user has found. Nothing is created below Old, so the cues
// stored there are all lost, and they differ in how the new root can bring them back.
TEST(MediaRecoveryPlans, FromAnchor) {
    testing::ScratchDir dir;
    const std::string t = dir.path().string();
    touch(dir / "New/Show/a.wav");
    touch(dir / "New/Show/b.wav");
    touch(dir / "New/Show2/x.wav");
    touch(dir / "New/deep/elsewhere/c.wav");
    touch(dir / "present.wav");
    // Of these nine cues, four are matched and one is missing. The other four appear in neither
    // list: one still has its file, two have a blank or absent path, and the memo carries none.
    const auto cues = cue::CueRecords::from_cues({
        media_cue("a", cue::CueType::audio, t + "/Old/Show/a.wav"),
        media_cue("b", cue::CueType::audio, t + "/Old/Show/b.wav"),
        media_cue("v", cue::CueType::video, t + "/Old/Show2/x.wav"),
        media_cue("c", cue::CueType::image, t + "/Old/Show/c.wav"),
        media_cue("gone", cue::CueType::audio, t + "/Old/Show/gone.wav"),
        media_cue("here", cue::CueType::audio, t + "/present.wav"),
        media_cue("blank", cue::CueType::audio, " "),
        media_cue("none", cue::CueType::audio, std::nullopt),
        media_cue("memo", cue::CueType::memo, std::nullopt),
    });
    // The stored and the found path share Show/a.wav, so the roots are the Old and New folders and
    // not the Show folders.
    MediaRecoveryPlan plan = build_media_recovery_plan("a", dir / "New/Show/a.wav", cues, {});
    EXPECT_EQ(plan.old_root, t + "/Old");
    EXPECT_EQ(plan.new_root, t + "/New");
    ASSERT_EQ(plan.matches.size(), 4u);
    EXPECT_EQ(plan.matches[1].cue_id.text, "b");
    // Swapping Old for New in the stored path gives New/Show/b.wav, which exists, so no search by
    // name is needed.
    EXPECT_EQ(plan.matches[1].confidence, MediaMatchConfidence::exact_root);
    EXPECT_EQ(plan.matches[1].proposed_path, dir / "New/Show/b.wav");
    // The root prefix is textual: /Old/Show2 lies below /Old as well.
    EXPECT_EQ(plan.matches[2].proposed_path, dir / "New/Show2/x.wav");
    // Found by name in the new root's index.
    EXPECT_EQ(plan.matches[3].cue_id.text, "c");
    EXPECT_EQ(plan.matches[3].confidence, MediaMatchConfidence::filename_unique);
    // gone.wav is neither at its place below the new root nor anywhere in the index.
    ASSERT_EQ(plan.missing.size(), 1u);
    EXPECT_EQ(plan.missing[0].cue_id.text, "gone");
    EXPECT_EQ(plan.automatic_asset_count(), 4u);

    const json::Value value = plan_json(plan);
    // Sixty characters end inside the fourth key. That fixes the order of the first keys and stops
    // before the values that contain scratch paths.
    EXPECT_EQ(json::dump(value).substr(0, 60), R"({"ambiguous":[],"ambiguous_count":0,"automatic_assets":4,"au)");
    EXPECT_EQ(*value.find("automatic_references")->as_u64(), 4u);
    EXPECT_EQ(*value.find("matches")->as_array()->at(1).find("confidence")->as_string(), "exact_root");
    EXPECT_EQ(json::dump(value.find("missing")->as_array()->at(0)),
              R"({"cue_id":"gone","field":"file_path","stored_path":")" + t + R"(/Old/Show/gone.wav"})");

    // No roots from one shared component: the names are searched as usual.
    MediaRecoveryPlan rootless = build_media_recovery_plan("a", dir / "New/a.wav", cues, {});
    // Old/Show/a.wav and New/a.wav have only the file name in common. The missing root is still
    // written to the JSON, as null.
    EXPECT_FALSE(rootless.old_root);
    EXPECT_TRUE(json::dump(plan_json(rootless)).find(R"("new_root":null)") != std::string::npos);
}

// With only a folder to go by there is no old path to compare, so cues are matched by file name
// alone.
TEST(MediaRecoveryPlans, FromFolder) {
    testing::ScratchDir dir;
    touch(dir / "pick/one/hit.wav");
    touch(dir / "pick/two/HIT.wav");
    touch(dir / "pick/deep/door.wav");
    touch(dir / "pick/sounds/rel.wav");
    const auto cues = cue::CueRecords::from_cues({
        media_cue("h", cue::CueType::audio, "/gone/hit.wav"),
        media_cue("d", cue::CueType::audio, "/gone/Door.wav"),
        media_cue("r", cue::CueType::audio, "rel.wav"),
        media_cue("m", cue::CueType::video, "/gone/none.mov"),
    });
    MediaRecoveryPlan plan = build_media_recovery_plan_from_folder(dir / "pick", cues, {}, "id");
    ASSERT_EQ(plan.ambiguous.size(), 1u);
    EXPECT_EQ(plan.ambiguous[0].cue_id.text, "h");
    // The two names differ only in case and share one index entry, so both files are offered and
    // the plan does not choose.
    EXPECT_EQ(texts(plan.ambiguous[0].candidates),
              (std::vector<std::string>{(dir / "pick/one/hit.wav").string(), (dir / "pick/two/HIT.wav").string()}));
    ASSERT_EQ(plan.matches.size(), 2u);
    EXPECT_EQ(plan.matches[0].confidence, MediaMatchConfidence::filename_unique);
    EXPECT_EQ(plan.matches[0].proposed_path, dir / "pick/deep/door.wav");
    // The relative path does not exist directly below the picked folder; the file is found by its
    // name in the sounds folder and so is not rated as exact.
    EXPECT_EQ(plan.matches[1].confidence, MediaMatchConfidence::filename_unique);
    EXPECT_EQ(plan.matches[1].proposed_path, dir / "pick/sounds/rel.wav");
    ASSERT_EQ(plan.missing.size(), 1u);
    // No pair of paths was compared, so there is no old root, while the picked folder itself
    // serves as the new one.
    EXPECT_FALSE(plan.old_root);
    EXPECT_EQ(plan.new_root, (dir / "pick").string());
}

}  // namespace
}  // namespace tiberlin::media
