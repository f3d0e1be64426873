// Relinking media paths in the engine: the checks before any change, the
// probes of the new file, readiness, one journal entry per call, relinking
// every cue of a file at once, the automatic relink and the one a load runs.

#include "core/engine/show/media_relink.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/show/project_load.hpp"
#include "cue/types/audio_route.hpp"
#include "media/recovery/recovery_plan.hpp"
#include "support/engine_test_view.hpp"
#include "support/media_fixtures.hpp"
#include "support/show_file_steps.hpp"

namespace tiberlin::core::testing {
namespace {

namespace fs = std::filesystem;
using cue::CueId;
using cue::CueType;
using media::MediaPathField;

// Only the source channel is filled in and the other route fields keep their defaults, because
// these tests ask only whether a map still fits the channels of the new file.
std::vector<cue::AudioChannelRoute> routes(std::initializer_list<std::uint16_t> sources) {
    std::vector<cue::AudioChannelRoute> out;
    for (std::uint16_t s : sources) {
        cue::AudioChannelRoute r;
        r.source_channel = s;
        out.push_back(r);
    }
    return out;
}

class MediaRelink : public EngineTest {
protected:
    tiberlin::testing::MediaFixtures fx{"relink"};

    // The result of find is dereferenced unchecked, so the id must be in the show. A cue that may
    // be gone has to be looked up with find and compared with nullptr, as the deleted cue is
    // further down. The reference points at the show's own cue, so copy the cue if it must outlive
    // a load.
    const cue::Cue& cue(std::string_view id) { return *engine->show().cue_list().find(CueId(std::string(id))); }
    std::size_t journal_size() { return engine->show().journal().size(); }
    // Creates the parent folders and a one-character file. That is enough for a search that goes
    // by path and existence, but it is no readable audio; tests that check duration or channels
    // use the generated tone instead.
    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
};

TEST_F(MediaRelink, EveryUpdateIsCheckedBeforeAnyChange) {
    load({media_cue("a1", CueType::audio, "/old/a.wav"), media_cue("i1", CueType::image, "/old/i.png"),
          make_cue("m1", CueType::memo)});
    struct Case {
        std::vector<MediaRelinkUpdate> updates;
        std::string error;
    };
    // The first two cases put a valid update for a1 ahead of the bad one. Code that applied
    // updates as it went would leave a1 on /new/a.wav and fail the path check after the loop.
    const Case cases[] = {
        {{{CueId("a1"), "/new/a.wav", MediaPathField::file_path}, {CueId("x9"), "/b.wav", MediaPathField::file_path}},
         "Cue x9 not found"},
        {{{CueId("a1"), "/new/a.wav", MediaPathField::file_path}, {CueId("i1"), "/i.png", MediaPathField::file_path}},
         "Field mismatch for cue i1: expected ImagePath, got FilePath"},
        {{{CueId("m1"), "/m.wav", MediaPathField::file_path}}, "Cue m1 is not an audio/video/image cue"},
    };
    for (const Case& c : cases) {
        auto applied = apply_media_relinks(*engine, c.updates, "cue.relink_media_many", "Relink media");
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error(), c.error);
    }
    // One look after the loop covers all three refusals, since a change left by an earlier one
    // would still show in the path, the journal, the dirty flag or the events.
    EXPECT_EQ(cue("a1").file_path, "/old/a.wav");
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_FALSE(engine->show().project_dirty());
    EXPECT_TRUE(events().empty());

    // The stored path again is no change at all.
    auto same = apply_media_relinks(*engine, {{CueId("a1"), "/old/a.wav", MediaPathField::file_path}},
                                    "cue.relink_media_many", "Relink media");
    ASSERT_TRUE(same.has_value());
    // An update that changes nothing is a success with an empty list of cues, not an error, and it
    // leaves no journal entry or event behind.
    EXPECT_TRUE(same->empty());
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_TRUE(events().empty());

    engine->set_show_lock(true);
    events();
    // The update list is empty here, yet the call is still refused: the show lock counts even when
    // there is nothing to change.
    EXPECT_EQ(apply_media_relinks(*engine, {}, "cue.relink_media_many", "Relink media").error(), "Show is locked");
    EXPECT_EQ(relink_media_intelligent(*engine, CueId("a1"), MediaPathField::file_path, "/x.wav").error(),
              "Show is locked");
    EXPECT_EQ(resolve_missing_media(*engine).error(), "Show is locked");
}

TEST_F(MediaRelink, TheNewFileSetsDurationOffsetChannelMapAndReadiness) {
    const std::string stereo = fx.tone_wav().string();  // 2.5 s, two channels
    cue::Cue wide = media_cue("wide", CueType::audio, "/gone/wide.wav");
    // Sources 2 and 3 do not exist in a two-channel file, so the relink drops this map as a whole
    // instead of trimming it to the first two routes.
    wide.audio_channel_map = routes({0, 1, 2, 3});
    // 4000 ms lies past the end of the 2500 ms tone, so the offset goes back to 0. The pair cue's
    // 1000 ms still falls inside the file and is kept.
    wide.start_offset_ms = 4000;
    wide.readiness = cue::MediaReadiness::missing;
    cue::Cue pair = media_cue("pair", CueType::audio, "/gone/pair.wav");
    // Sources 0 and 1 both exist in the stereo tone, so this map must survive with its two routes.
    pair.audio_channel_map = routes({0, 1});
    pair.start_offset_ms = 1000;
    cue::Cue cleared = media_cue("cleared", CueType::audio, "/gone/c.wav");
    load({wide, pair, cleared});

    auto applied = apply_media_relinks(*engine,
                                       {{CueId("wide"), stereo, MediaPathField::file_path},
                                        {CueId("pair"), stereo, MediaPathField::file_path},
                                        {CueId("cleared"), std::nullopt, MediaPathField::file_path}},
                                       "cue.replace_media_many", "Replace media");
    ASSERT_TRUE(applied.has_value()) << applied.error();
    // The changed cues come back in the order of the updates, and a cue whose path was cleared
    // with nullopt counts as changed too.
    EXPECT_EQ(*applied, (std::vector<CueId>{CueId("wide"), CueId("pair"), CueId("cleared")}));

    EXPECT_EQ(cue("wide").file_path, stereo);
    EXPECT_EQ(cue("wide").duration_ms, 2500u);
    EXPECT_EQ(cue("wide").start_offset_ms, 0u);
    EXPECT_FALSE(cue("wide").audio_channel_map);
    EXPECT_EQ(cue("pair").start_offset_ms, 1000u);
    ASSERT_TRUE(cue("pair").audio_channel_map);
    EXPECT_EQ(cue("pair").audio_channel_map->size(), 2u);
    EXPECT_FALSE(cue("cleared").file_path);
    EXPECT_FALSE(cue("wide").updated_at.empty());

    const auto seen = events();
    // The wide cue started as missing, so finding its new file moves it to loading, and that is
    // announced once.
    EXPECT_EQ(count(seen, "cue_readiness_changed wide loading"), 1u);
    EXPECT_EQ(count(seen, "cue_list_updated"), 1u);
    EXPECT_TRUE(engine->show().project_dirty());
    // Three cues changed, but the call makes one journal entry and one list update. The command
    // and label are the ones the caller passed in, which is how relink and replace stay apart in
    // the history.
    ASSERT_EQ(journal_size(), 1u);
    EXPECT_EQ(engine->show().journal().entries()[0].command, "cue.replace_media_many");
    EXPECT_EQ(engine->show().journal().entries()[0].label, "Replace media");

    // Undo puts every path back in one step.
    ASSERT_TRUE(engine->undo().has_value());
    EXPECT_EQ(cue("wide").file_path, "/gone/wide.wav");
    EXPECT_EQ(cue("cleared").file_path, "/gone/c.wav");
}

TEST_F(MediaRelink, RelinkingOneCueRelinksEveryCueOfTheSameFile) {
    // Cues a and b differ only in letter case and count as the same file. Cue v holds the same
    // text as a, but in its video path, so a relink of the file path must not reach it; c names a
    // different file.
    load({media_cue("a", CueType::audio, "/Old/Media/HIT.wav"), media_cue("b", CueType::audio, "/old/media/hit.wav"),
          media_cue("v", CueType::video, "/Old/Media/HIT.wav"), media_cue("c", CueType::audio, "/old/other.wav"),
          media_cue("e", CueType::audio, "")});
    auto relinked = relink_media_intelligent(*engine, CueId("a"), MediaPathField::file_path, "/New/hit.wav");
    ASSERT_TRUE(relinked.has_value()) << relinked.error();
    EXPECT_EQ(*relinked, (std::vector<CueId>{CueId("a"), CueId("b")}));
    EXPECT_EQ(cue("b").file_path, "/New/hit.wav");
    EXPECT_EQ(cue("v").video_path, "/Old/Media/HIT.wav");
    EXPECT_EQ(cue("c").file_path, "/old/other.wav");
    ASSERT_EQ(journal_size(), 1u);
    EXPECT_EQ(engine->show().journal().entries()[0].label, "Relink media");

    // A cue without a path is relinked alone.
    auto alone = relink_media_intelligent(*engine, CueId("e"), MediaPathField::file_path, "/New/e.wav");
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(*alone, (std::vector<CueId>{CueId("e")}));
    // The single-cue relink refuses a wrong field with the same message as the update list does: v
    // is a video cue and keeps its media in the video path.
    EXPECT_EQ(relink_media_intelligent(*engine, CueId("v"), MediaPathField::file_path, "/x").error(),
              "Field mismatch for cue v: expected VideoPath, got FilePath");
}

TEST_F(MediaRelink, ResolveMissingMediaRelinksWhatIsFoundWithoutAsking) {
    const fs::path show = dir.path() / "show";
    touch(show / "Audio" / "found.wav");
    touch(show / "Audio" / "twice.wav");
    // The second twice.wav, under the search root, gives cue t two candidates. It is then counted
    // as ambiguous and not relinked, while found.wav exists in one place only and is taken.
    touch(dir.path() / "roots" / "twice.wav");
    touch(show / "present.wav");
    // Gala.json itself is not written in this test; the path is set so that its parent folder
    // becomes a place to search.
    engine->show().set_project_path((show / "Gala.json").string());
    // The empty root is dropped when the roots are stored, as the next check shows.
    set_media_search_roots(*engine, {"", (dir.path() / "roots").string()});
    EXPECT_EQ(media_search_roots(*engine), (std::vector<std::string>{(dir.path() / "roots").string()}));
    load({media_cue("f", CueType::audio, "/gone/found.wav"), media_cue("t", CueType::audio, "/gone/twice.wav"),
          media_cue("n", CueType::audio, "/gone/nowhere.wav"), media_cue("e", CueType::audio, ""),
          media_cue("p", CueType::audio, (show / "present.wav").string()),
          media_cue("u", CueType::audio, std::nullopt)});

    auto summary = resolve_missing_media(*engine);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->resolved, 1u);
    EXPECT_EQ(summary->ambiguous, 1u);
    EXPECT_EQ(summary->missing, 2u);
    EXPECT_EQ(cue("f").file_path, (show / "Audio" / "found.wav").string());
    EXPECT_EQ(cue("e").file_path, "");
    EXPECT_EQ(journal_size(), 1u);

    // Nothing left to find: no change, no entry.
    auto again = resolve_missing_media(*engine);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->resolved, 0u);
    EXPECT_EQ(journal_size(), 1u);
}

// The disk is searched between two holds of the engine lock; what happened
// to the show meanwhile wins over what the search found.
TEST_F(MediaRelink, ASearchAppliesOnlyToCuesThatStillHoldTheMissingPath) {
    const fs::path show = dir.path() / "show";
    for (const char* name : {"kept.wav", "deleted.wav", "moved.wav", "cleared.wav"}) touch(show / "Audio" / name);
    engine->show().set_project_path((show / "Gala.json").string());
    load({media_cue("kept", CueType::audio, "/gone/kept.wav"),
          media_cue("deleted", CueType::audio, "/gone/deleted.wav"),
          media_cue("moved", CueType::audio, "/gone/moved.wav"),
          media_cue("cleared", CueType::audio, "/gone/cleared.wav"),
          media_cue("lost", CueType::audio, "/gone/nowhere.wav")});

    // The work is split in three: begin takes what the search needs from the engine, the search
    // runs on that alone without the engine, and finish brings the result back. The edits below
    // fall between the last two steps.
    auto search = begin_missing_media_search(*engine);
    ASSERT_TRUE(search.has_value()) << search.error();
    const MissingMediaFound found = search_missing_media(*search);
    // These counts describe the show as it was when the search began, so all four files on disk
    // are resolved and only nowhere.wav is missing.
    EXPECT_EQ(found.summary.resolved, 4u);
    EXPECT_EQ(found.summary.missing, 1u);

    // Meanwhile: one cue deleted, one relinked by hand, one cleared.
    ASSERT_TRUE(engine->cue_delete(CueId("deleted")).has_value());
    ASSERT_TRUE(apply_media_relinks(*engine,
                                    {{CueId("moved"), "/by/hand.wav", MediaPathField::file_path},
                                     {CueId("cleared"), std::nullopt, MediaPathField::file_path}},
                                    "cue.relink_media_many", "Relink media")
                    .has_value());
    // Taken after the edits made by hand, so that the later comparison counts only the entry
    // finish adds.
    const std::size_t entries = journal_size();
    const std::size_t cues = engine->show().cue_list().size();

    auto summary = finish_missing_media_search(*engine, found);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    // The summary is counted again at the end. Of the four found, only kept still holds its
    // missing path; deleted is gone, moved has /by/hand.wav and cleared has no path, so resolved
    // falls from 4 to 1.
    EXPECT_EQ(summary->resolved, 1u);
    EXPECT_EQ(summary->missing, 1u);
    // A stale result must not bring the deleted cue back into the list.
    EXPECT_EQ(engine->show().cue_list().size(), cues);
    EXPECT_EQ(engine->show().cue_list().find(CueId("deleted")), nullptr);
    EXPECT_EQ(cue("kept").file_path, (show / "Audio" / "kept.wav").string());
    EXPECT_EQ(cue("moved").file_path, "/by/hand.wav");
    EXPECT_FALSE(cue("cleared").file_path);
    EXPECT_EQ(journal_size(), entries + 1);

    // Undo takes back the search's relink alone.
    ASSERT_TRUE(engine->undo().has_value());
    EXPECT_EQ(cue("kept").file_path, "/gone/kept.wav");
    EXPECT_EQ(cue("moved").file_path, "/by/hand.wav");
}

TEST_F(MediaRelink, ASearchFinishedUnderAShowLockChangesNothing) {
    const fs::path show = dir.path() / "show";
    touch(show / "Audio" / "a.wav");
    engine->show().set_project_path((show / "Gala.json").string());
    load({media_cue("a", CueType::audio, "/gone/a.wav")});
    auto search = begin_missing_media_search(*engine);
    ASSERT_TRUE(search.has_value());
    const MissingMediaFound found = search_missing_media(*search);
    // Makes sure there is a relink waiting, so the refusal below comes from the lock and not from
    // having nothing to do.
    ASSERT_EQ(found.relinks.size(), 1u);

    engine->set_show_lock(true);
    // The result is dropped on purpose: it takes out the events so far, so the last check sees
    // only what finish would send.
    events();
    EXPECT_EQ(finish_missing_media_search(*engine, found).error(), "Show is locked");
    EXPECT_EQ(cue("a").file_path, "/gone/a.wav");
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_TRUE(events().empty());
}

// The refusals of a missing anchor or folder are the request layer's
// (tests/e2e/recovery_methods_test.cpp).
TEST_F(MediaRelink, PlansSearchTheProjectFolderAndTheSearchRoots) {
    const fs::path show = dir.path() / "S";
    touch(show / "Audio" / "a.wav");
    touch(dir.path() / "roots" / "b.wav");
    load({media_cue("a", CueType::audio, "/gone/a.wav"), media_cue("b", CueType::audio, "/gone/b.wav")});
    // Saving gives the show its project path, and the context takes the parent folder of that file
    // as the project folder.
    ASSERT_TRUE(testing_view(*engine).save_project((show / "Gala.json").string()).has_value());
    set_media_search_roots(*engine, {(dir.path() / "roots").string()});

    const media::MediaSearchContext context = media_search_context(*engine);
    EXPECT_EQ(context.project_folder, show);
    EXPECT_EQ(context.search_roots, (std::vector<fs::path>{dir.path() / "roots"}));

    touch(dir.path() / "pick" / "a.wav");
    // The picked folder decides the match. Cue a also has a file under the project's Audio folder,
    // but the copy in pick is proposed, and b gets no match although b.wav lies in a search root.
    const media::MediaRecoveryPlan plan = media::build_media_recovery_plan_from_folder(
        dir.path() / "pick", engine->show().cue_list().cues(), context, "anchor");
    ASSERT_EQ(plan.matches.size(), 1u);
    EXPECT_EQ(plan.matches[0].proposed_path, dir.path() / "pick" / "a.wav");
}

TEST_F(MediaRelink, LoadRelinksMovedMediaQuietly) {
    const fs::path show = dir.path() / "S";
    touch(show / "Audio" / "a.wav");
    fs::create_directories(show);
    load({media_cue("a", CueType::audio, "/gone/a.wav"), media_cue("e", CueType::audio, "")});
    const std::string project = (show / "Gala.json").string();
    ASSERT_TRUE(testing_view(*engine).save_project(project).has_value());

    auto loaded = engine->load_project_with_error(project);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(cue("a").file_path, (show / "Audio" / "a.wav").string());
    EXPECT_EQ(cue("e").file_path, "");
    // The path in memory now differs from the one the cue was saved with, yet the show is not
    // dirty and there is nothing to undo: a relink made by the load counts as part of loading, not
    // as an edit.
    EXPECT_FALSE(engine->show().project_dirty());
    EXPECT_FALSE(engine->show().journal().can_undo());
    EXPECT_EQ(count(events(), "cue_list_updated"), 1u);
}

// The request layer looks for a loaded show's moved media, and probes its
// media files, before it takes the engine lock: the cues come out as a load
// that looks itself makes them, and the locked half of the load neither
// searches again (a file that turns up after the search is not taken) nor
// opens the files again (a file gone since its probe still counts).
TEST_F(MediaRelink, MovedMediaLookedForBeforeTheLockEndAsALoadThatLooksItself) {
    const fs::path show = dir.path() / "S";
    fs::create_directories(show / "Audio");
    // A real tone is needed here, not a touched file, because the duration and the channel map are
    // settled by probing it.
    fs::copy_file(fx.tone_wav(), show / "Audio" / "a.wav");
    cue::Cue mapped = media_cue("a", CueType::audio, "/gone/a.wav");
    mapped.audio_channel_map = routes({0, 1, 2});
    fs::copy_file(fx.tone_wav(), show / "c.wav");
    load({mapped, media_cue("b", CueType::audio, "/gone/b.wav"), media_cue("e", CueType::audio, ""),
          media_cue("c", CueType::audio, (show / "c.wav").string())});
    const std::string project = (show / "Gala.json").string();
    ASSERT_TRUE(testing_view(*engine).save_project(project).has_value());

    ASSERT_TRUE(engine->load_project_with_error(project).has_value());
    // A copy, not a reference, because the second load below replaces the cues.
    const cue::Cue looked_itself = cue("a");
    // These three checks pin down the reference result first. Without them the comparison at the
    // end could pass with two loads that both failed to relink.
    ASSERT_EQ(looked_itself.file_path, (show / "Audio" / "a.wav").string());
    ASSERT_FALSE(looked_itself.audio_channel_map.has_value());  // three sources, a stereo file
    ASSERT_EQ(looked_itself.duration_ms, 2500u);

    ProjectFileForLoad read = read_project_for_load(project);
    ASSERT_TRUE(read.has_value());
    // The search and the probes happen in this step, using what was taken from the engine
    // beforehand. The disk is changed right after it and before the finish, so anything the finish
    // looked up again would show.
    prepare_project_for_load(*read, project, take_load_preparation(*engine));
    touch(show / "Audio" / "b.wav");
    fs::remove(show / "c.wav");
    ASSERT_TRUE(finish_project_load(*engine, project, std::move(read)).has_value());

    const cue::Cue& a = cue("a");
    EXPECT_EQ(a.file_path, looked_itself.file_path);
    EXPECT_EQ(a.duration_ms, looked_itself.duration_ms);
    EXPECT_EQ(a.audio_channel_map, looked_itself.audio_channel_map);
    EXPECT_EQ(a.updated_at, looked_itself.updated_at);
    EXPECT_EQ(cue("b").file_path, "/gone/b.wav");
    EXPECT_EQ(cue("e").file_path, "");
    // b.wav has existed since just before the finish, but the search had already missed it, so the
    // cue keeps its old path and stays missing.
    EXPECT_EQ(cue("b").readiness, cue::MediaReadiness::missing);
    // c.wav was removed after its probe. A second look at the disk would make this cue missing;
    // loading shows that the earlier probe was used.
    EXPECT_EQ(cue("c").readiness, cue::MediaReadiness::loading);
    EXPECT_FALSE(engine->show().journal().can_undo());
    EXPECT_FALSE(engine->show().project_dirty());
}

}  // namespace
}  // namespace tiberlin::core::testing
