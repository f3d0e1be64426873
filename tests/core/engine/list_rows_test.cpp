// The rows and the index a show's cue list carries, after the operations
// that install them whole (a load, whose rows are built before the engine
// lock) or follow a batch in place (cue.create_many, cue.delete_many,
// cue.paste a slice at a time): each must be what a list built from scratch
// from the same cues answers. A stale row or index entry shows the wrong
// tree, or finds the wrong cue for a GO.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/bindings.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/project_load.hpp"
#include "cue/list.hpp"
#include "cue/list_oracle.hpp"
#include "cue/tree_rows.hpp"
#include "json/json.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "template/template_record.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;

constexpr CueType kEveryType[] = {CueType::group, CueType::audio, CueType::memo, CueType::wait,
                                  CueType::stop,  CueType::osc,   CueType::midi, CueType::http,
                                  CueType::image, CueType::video, CueType::call, CueType::timer};

// The show's rows, the row of each id and the next visible row of each row,
// and every lookup of its index, against a list made from its cues alone.
::testing::AssertionResult matches_a_list_built_from_scratch(const ShowDocument& show) {
    const cue::CueList& list = show.cue_list();
    const cue::CueList fresh(list.cues().to_cues());
    std::vector<std::size_t> row_of_position;
    const cue::CueTreeRows rows = cue::build_tree_rows(fresh, cue::CueTreeRows(), row_of_position);
    if (!(show.rows() == rows)) return ::testing::AssertionFailure() << "rows";
    if (!(show.rows() == cue::oracle::traverse_canonical(fresh.cues().to_cues()))) {
        return ::testing::AssertionFailure() << "rows against a scan";
    }
    for (std::size_t p = 0; p < fresh.size(); ++p) {
        const CueId& id = fresh.cues()[p].id;
        const std::size_t r = row_of_position[fresh.position_of(id)];
        const std::size_t visible = r != cue::CueList::npos && rows[r].visible ? r : ShowDocument::npos;
        if (show.visible_row_of(id) != visible) return ::testing::AssertionFailure() << "visible_row_of " << id.text;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::size_t next = r + 1;
        while (next < rows.size() && !rows[next].visible) ++next;
        if (show.next_visible_row(r) != (next < rows.size() ? next : ShowDocument::npos)) {
            return ::testing::AssertionFailure() << "next_visible_row " << r;
        }
    }
    std::vector<CueId> sampled{CueId("nowhere")};
    for (std::size_t p = 0; p < list.size(); p += 3) sampled.push_back(list.cues()[p].id);
    return cue::oracle::index_matches_scan(list, sampled);
}

class ListRows : public EngineTest {
protected:
    void single_edits_match_a_build(bool plain);

    tiberlin::testing::MediaFixtures fx{"list-rows"};

    // A show of every cue type, nested a few levels, with collapsed groups,
    // orphans (a parent no cue has), a parent cycle and a repeated id, and
    // media that is there, missing or unreadable. A plain show has no
    // orphan, cycle or repeat: a forest, whose rows follow edits in place.
    std::vector<cue::Cue> random_show(std::mt19937& rng, std::size_t size, bool plain = false) {
        const std::string tone = fx.tone_wav().string();
        std::vector<cue::Cue> cues;
        std::vector<std::string> groups;
        for (std::size_t i = 0; i < size; ++i) {
            const CueType type = kEveryType[i % std::size(kEveryType)];
            const std::string id = "c" + std::to_string(i);
            const std::optional<std::string> media =
                rng() % 3 == 0 ? std::optional<std::string>("/gone/x.wav") : std::optional<std::string>(tone);
            cue::Cue c = media_cue(id, type, media);
            if (type == CueType::group) {
                c.collapsed = rng() % 3 == 0;
                groups.push_back(id);
            }
            const unsigned roll = rng() % 10;
            if (roll < 5 && !groups.empty()) {
                c.parent_id = CueId(groups[rng() % groups.size()]);
            } else if (roll == 5 && !plain) {
                c.parent_id = CueId("absent-" + std::to_string(rng() % 3));
            }
            if (c.parent_id && c.parent_id->text == id) c.parent_id.reset();
            cues.push_back(std::move(c));
        }
        if (plain) return cues;
        // Two groups that name each other, and an id that comes twice.
        cues.push_back(child_of(group("loop-a", cue::GroupMode::sequential), "loop-b"));
        cues.push_back(child_of(group("loop-b", cue::GroupMode::scene), "loop-a"));
        cues.push_back(make_cue("c1", CueType::memo, "again"));
        return cues;
    }

    std::string saved_show(std::vector<cue::Cue> cues, const std::string& name) {
        load(std::move(cues));
        const std::string path = (dir.path() / name).string();
        EXPECT_TRUE(testing_view(*engine).save_project(path).has_value());
        return path;
    }
};

// A load builds the new show's rows and index before the engine lock and
// only moves them in; the show then holds what a list of its cues built
// from scratch holds, and a load that builds them under the lock (the
// one-call load) publishes the same state and raises the same events, the
// readiness worked out before the lock included (with and without a file
// known to fail).
TEST_F(ListRows, ALoadInstallsTheRowsAndIndexOfItsCuesBuiltFromScratch) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        const std::string path = saved_show(random_show(rng, 40 + seed * 17), "show-" + std::to_string(seed) + ".json");
        MediaWorkTestView::failures(testing_view(*engine).media()).clear();
        if (seed % 2 == 0) {
            // The audio file failed to decode before: its cues are failed, not loading.
            const std::optional<util::FileStamp> stamp = util::file_stamp(fx.tone_wav().string());
            ASSERT_TRUE(stamp.has_value());
            MediaWorkTestView::failures(testing_view(*engine).media())
                .insert_or_assign(
                    fx.tone_wav().string(),
                    FailedMediaFile{stamp->modified_seconds, stamp->modified_nanos, stamp->size, "undecodable"});
        }

        ASSERT_TRUE(engine->load_project_with_error(path).has_value()) << seed;
        const json::Value built_under_lock = state_value(*engine);
        const std::vector<std::string> events_under_lock = events();
        ASSERT_TRUE(matches_a_list_built_from_scratch(engine->show())) << seed;

        ProjectFileForLoad read = read_project_for_load(path);
        ASSERT_TRUE(read.has_value());
        prepare_project_for_load(*read, path, take_load_preparation(*engine));
        // The readiness events are written before the lock too; with no
        // file known to fail, every one the load raises.
        std::size_t written = 0;
        for (const LoadReadiness::Change& change : read->readiness.changes) written += change.announcement_size > 0;
        // One line each, in one text queued as one item.
        const std::string& lines = read->readiness.announcements;
        EXPECT_EQ(written, lines.empty() ? 0 : static_cast<std::size_t>(std::ranges::count(lines, '\n')) + 1) << seed;
        if (seed % 2 == 1) {
            EXPECT_GT(written, 0u) << seed;
            EXPECT_EQ(written, count_prefix(events_under_lock, "cue_readiness_changed")) << seed;
        }
        ReplacedShow replaced;
        ASSERT_TRUE(finish_project_load(*engine, path, std::move(read), &replaced).has_value()) << seed;
        EXPECT_TRUE(matches_a_list_built_from_scratch(engine->show())) << seed;
        const json::Value built_before = state_value(*engine);
        EXPECT_EQ(json::to_text(built_before), json::to_text(built_under_lock)) << seed;
        EXPECT_EQ(events(), events_under_lock) << seed;

        // The installed index goes on following edits of the loaded list.
        ASSERT_TRUE(testing_view(*engine).delete_many_cues({CueId("c3"), CueId("c0")}).has_value());
        EXPECT_TRUE(matches_a_list_built_from_scratch(engine->show())) << seed;
    }
}

// The workstation's bindings file of the project is read before the engine
// lock and only installed under it. Whatever the file holds (nothing, a
// binding, text that is no bindings file, a newer version, a folder in its
// place), the prepared load installs what the one-call load does, with the
// same state and events: a file that cannot be used leaves the main bus
// bound to the default device (not required), never the old show's binding.
// What the prepared load installs is the file as it was when the load was
// prepared. A file that cannot be used is left as it is for the version
// that wrote it; a missing one is written with the default binding.
TEST_F(ListRows, ALoadInstallsTheBindingsFileAsTheOneCallLoadDoes) {
    const std::filesystem::path folder = dir.path() / "bindings";
    Result<audio::AudioBindingStore> store = audio::AudioBindingStore::open(folder);
    ASSERT_TRUE(store.has_value());
    engine->outputs().audio().use_binding_store(*store);
    const audio::OutputDeviceInfo& device = h.devices->inventory.devices.at(0);
    const audio::AudioOutputBinding bound = audio::AudioOutputBinding::make("master", device, 0, 2);
    audio::AudioOutputBinding other = audio::AudioOutputBinding::make("master", device, 1, 1);
    other.enabled = false;
    audio::AudioOutputBinding defaulted = bound;
    defaulted.required = false;

    enum class File { none, binding, not_json, newer, folder };
    struct Case {
        const char* name;
        File file;
        bool installed;  // the file's binding, or the default device's
    };
    const Case cases[] = {
        {"no file", File::none, false},
        {"a binding", File::binding, true},
        {"not a bindings file", File::not_json, false},
        {"a newer version", File::newer, false},
        {"a folder in its place", File::folder, false},
    };
    std::mt19937 rng(3);
    const std::string path = saved_show(random_show(rng, 30), "Bound Show.json");
    const std::filesystem::path file = store->file_path(path);
    for (const Case& c : cases) {
        std::filesystem::remove_all(file);
        switch (c.file) {
            case File::none:
                break;
            case File::binding:
                ASSERT_TRUE(store->save(path, {{"master", bound}}).has_value());
                break;
            case File::not_json:
                std::ofstream(file) << "{\"schema_version\": 1, \"bindings\": [";
                break;
            case File::newer:
                std::ofstream(file) << R"({"schema_version": 2, "bindings": {}})";
                break;
            case File::folder:
                std::filesystem::create_directories(file);
                break;
        }
        // The old show's binding, which the load must not keep.
        const auto old_binding = [&] { engine->outputs().audio().replace_bindings({{"master", other}}); };

        const std::string before = std::filesystem::is_regular_file(file) ? tiberlin::testing::read_file(file) : "";
        old_binding();
        ASSERT_TRUE(engine->load_project_with_error(path).has_value()) << c.name;
        if (c.file == File::none) {
            EXPECT_EQ(store->load(path).value_or(audio::AudioBindingMap{}), (audio::AudioBindingMap{{"master", defaulted}}))
                << c.name;
        } else if (c.file == File::folder) {
            EXPECT_TRUE(std::filesystem::is_directory(file)) << c.name;
        } else {
            EXPECT_EQ(tiberlin::testing::read_file(file), before) << c.name;
        }
        const audio::AudioBindingMap one_call = engine->outputs().audio().bindings();
        const json::Value state_one_call = state_value(*engine);
        const std::vector<std::string> events_one_call = events();
        const audio::AudioBindingMap expected{{"master", c.installed ? bound : defaulted}};
        EXPECT_EQ(one_call, expected) << c.name;

        old_binding();
        ProjectFileForLoad read = read_project_for_load(path);
        ASSERT_TRUE(read.has_value());
        prepare_project_for_load(*read, path, take_load_preparation(*engine));
        // Changed after the read: the load installs what it read.
        std::filesystem::remove_all(file);
        ASSERT_TRUE(store->save(path, {{"master", other}}).has_value());
        ReplacedShow replaced;
        ASSERT_TRUE(finish_project_load(*engine, path, std::move(read), &replaced).has_value()) << c.name;
        EXPECT_EQ(engine->outputs().audio().bindings(), one_call) << c.name;
        EXPECT_EQ(json::to_text(state_value(*engine)), json::to_text(state_one_call)) << c.name;
        EXPECT_EQ(events(), events_one_call) << c.name;
    }
}

// A batch a slice at a time, as the request layer runs it: cues created at
// the front, in the middle, inside a group and at the end; deleted from the
// front, the middle (a group with its subtree) and the end; pasted.
TEST_F(ListRows, BatchEditsLeaveTheRowsAndIndexOfTheListBuiltFromScratch) {
    struct Case {
        const char* name;
        enum { create, remove, paste } kind;
        std::optional<std::string> before, after, parent;  // for create and paste
        std::vector<std::string> doomed;                   // for remove
        std::size_t count = 0;
    };
    const std::vector<Case> cases = {
        {"create at the front", Case::create, "c0", {}, {}, {}, 600},
        {"create in the middle", Case::create, {}, "c20", {}, {}, 300},
        {"create inside a group", Case::create, {}, "c12", "c12", {}, 260},
        {"create at the end", Case::create, {}, {}, {}, {}, 520},
        {"create after a cue repeated", Case::create, {}, "c1", {}, {}, 30},
        {"delete at the front", Case::remove, {}, {}, {}, {"c0", "c1", "c2"}},
        {"delete a group in the middle", Case::remove, {}, {}, {}, {"c24", "c30"}},
        {"delete at the end", Case::remove, {}, {}, {}, {"loop-b", "c1"}},
        {"paste at the front", Case::paste, "c0", {}, {}, {}, 300},
        {"paste in the middle", Case::paste, {}, "c36", {}, {}, 40},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(7);
        load(random_show(rng, 80));
        ASSERT_TRUE(matches_a_list_built_from_scratch(engine->show())) << c.name;
        if (c.kind == Case::create) {
            std::vector<CueCreateItem> items(c.count);
            for (std::size_t i = 0; i < items.size(); ++i) {
                items[i].name = "New " + std::to_string(i);
                items[i].cue_type = kEveryType[i % std::size(kEveryType)];
                // Some join the group, or nest in the item made before them.
                if (c.parent && i % 3 == 0) items[i].parent_id = CueId(*c.parent);
            }
            if (c.before) items.front().insert_before_id = CueId(*c.before);
            if (c.after) items.front().insert_after_id = CueId(*c.after);
            Result<CueCreateBatch> batch = CueCreateBatch::begin(*engine, std::move(items));
            ASSERT_TRUE(batch.has_value());
            while (!batch->done()) {
                batch->apply(*engine, kBatchSliceItems);
                ASSERT_TRUE(matches_a_list_built_from_scratch(engine->show())) << c.name;
            }
            EXPECT_EQ(batch->finish(*engine).size(), c.count) << c.name;
        } else if (c.kind == Case::remove) {
            std::vector<CueId> ids;
            for (const std::string& id : c.doomed) ids.emplace_back(id);
            Result<CueDeleteBatch> batch = CueDeleteBatch::begin_many(*engine, ids);
            ASSERT_TRUE(batch.has_value());
            while (!batch->done()) {
                batch->apply(*engine, 2);
                ASSERT_TRUE(matches_a_list_built_from_scratch(engine->show())) << c.name;
            }
            batch->finish(*engine);
        } else {
            std::vector<cue::Cue> clipboard;
            for (std::size_t i = 0; i < c.count; ++i) {
                clipboard.push_back(make_cue("clip" + std::to_string(i), kEveryType[i % std::size(kEveryType)]));
                if (i % 4 == 1) clipboard.back().parent_id = CueId("clip" + std::to_string(i - 1));
            }
            const std::string target = c.before ? *c.before : *c.after;
            Result<CueCopyBatch> batch =
                CueCopyBatch::begin_paste(*engine, std::move(clipboard), CueId(target),
                                          c.before ? cue::MovePosition::before : cue::MovePosition::after);
            ASSERT_TRUE(batch.has_value());
            batch->build();
            while (!batch->done()) {
                batch->apply(*engine, kBatchSliceItems);
                ASSERT_TRUE(matches_a_list_built_from_scratch(engine->show())) << c.name;
            }
            batch->finish(*engine);
        }
        EXPECT_TRUE(matches_a_list_built_from_scratch(engine->show())) << c.name;
        // Undone, the list is the show as it was, with its rows.
        ASSERT_TRUE(engine->undo().has_value()) << c.name;
        EXPECT_TRUE(matches_a_list_built_from_scratch(engine->show())) << c.name;
    }
}

// Single edits through the engine on a show whose records lie in many
// chunks, each edit on the list the one before left (the chunks drift from
// the load's layout): creating at the front, in the middle, at the end and
// into a group, applying a template, grouping siblings and a selection that
// holds a group with one of its children, ungrouping, moving, pasting and
// duplicating. After each the rows and index are those of a list built from
// scratch; undone one at a time, so is every list on the way back. On a
// plain show the rows follow most of these edits in place.
TEST_F(ListRows, SingleEditsLeaveTheRowsAndIndexOfTheListBuiltFromScratch) {
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "a plain show" : "a show with orphans, a cycle and a repeat");
        single_edits_match_a_build(plain);
        if (HasFatalFailure()) return;
    }
}

void ListRows::single_edits_match_a_build(bool plain) {
    // A library of its own: the seeded ids of the first pass come again.
    h.templates_path = dir.path() / (plain ? "plain-templates.json" : "templates.json");
    engine = h.make();
    outbox = Outbox::attach(*engine);
    std::mt19937 rng(11);
    load(random_show(rng, 160, plain));
    const auto made = engine->create_cue_template_from_cue(CueId("c2"), "T", std::nullopt, std::nullopt, {});
    ASSERT_TRUE(made) << made.error();
    const std::string template_id = made->id;
    const cue::CueList& list = engine->show().cue_list();
    // Top-level cues from a position on; a top-level group with children.
    const auto top_level = [&](std::size_t from, std::size_t count) {
        std::vector<CueId> out;
        for (std::size_t p = from; p < list.size() && out.size() < count; ++p) {
            if (!list.cues()[p].parent_id) out.push_back(list.cues()[p].id);
        }
        return out;
    };
    const auto top_group_with_child = [&](std::size_t from) -> std::pair<CueId, CueId> {
        for (std::size_t p = from; p < list.size(); ++p) {
            const cue::Cue& c = list.cues()[p];
            if (c.cue_type != CueType::group || c.parent_id) continue;
            const std::vector<CueId> below = list.descendant_ids(c.id);
            if (!below.empty()) return {c.id, below.front()};
        }
        return {CueId("none"), CueId("none")};
    };
    const auto create = [&](const char* before, const char* after, const char* parent) {
        CueCreateItem item;
        item.name = "New";
        item.cue_type = CueType::memo;
        if (before) item.insert_before_id = CueId(before);
        if (after) item.insert_after_id = CueId(after);
        if (parent) item.parent_id = CueId(parent);
        (void)engine->cue_create_advanced_with_group_mode(item);
    };
    std::optional<CueId> grouped;
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"create at the front", [&] { create("c0", nullptr, nullptr); }},
        {"create in the middle", [&] { create(nullptr, "c80", nullptr); }},
        {"create at the end", [&] { create(nullptr, nullptr, nullptr); }},
        {"create into a group", [&] { create(nullptr, "c24", "c24"); }},
        {"apply a template in the middle", [&] { ASSERT_TRUE(engine->apply_cue_template(template_id, CueId("c81"))); }},
        {"apply a template at the end",
         [&] {
             const CueId last = plain ? list.cues()[list.size() - 1].id : CueId("loop-b");
             ASSERT_TRUE(engine->apply_cue_template(template_id, last));
         }},
        {"group siblings at the front",
         [&] {
             auto g = engine->group_from_selection(top_level(0, 2), "Front");
             ASSERT_TRUE(g) << g.error();
         }},
        {"group a group, its child and a sibling",
         [&] {
             const auto [group, child] = top_group_with_child(list.size() / 2);
             const std::vector<CueId> after = top_level(list.position_of(group) + 1, 1);
             ASSERT_FALSE(after.empty());
             auto g = engine->group_from_selection({child, after.front(), group}, "Nested");
             ASSERT_TRUE(g) << g.error();
             grouped = g->id;
         }},
        {"ungroup the group made", [&] { ASSERT_TRUE(engine->ungroup_cue(*grouped)); }},
        {"ungroup a group of the show",
         [&] { ASSERT_TRUE(engine->ungroup_cue(top_group_with_child(list.size() / 4).first)); }},
        {"move a group into a group far before it",
         [&] {
             const CueId moved = top_group_with_child(list.size() / 2).first;
             const CueId target = top_group_with_child(0).first;
             ASSERT_TRUE(engine->cue_move_structural(moved, target, cue::MovePosition::inside));
         }},
        {"move a child after a cue near the end",
         [&] {
             const CueId child = top_group_with_child(list.size() / 3).second;
             ASSERT_TRUE(engine->cue_move_structural(child, list.cues()[list.size() - 2].id, cue::MovePosition::after));
         }},
        {"move two cues up", [&] { ASSERT_TRUE(engine->move_many_cues(top_level(list.size() / 2, 2), "up")); }},
        {"move cues before the first",
         [&] {
             ASSERT_TRUE(engine->move_many_cues_to_target(top_level(list.size() / 3, 3), list.cues()[0].id,
                                                          cue::MovePosition::before));
         }},
        {"paste a group with its children",
         [&] {
             const CueId group = top_group_with_child(list.size() / 2).first;
             std::vector<cue::Cue> clipboard;
             for (const CueId& id : list.subtree_ids_in_flat_order(group)) clipboard.push_back(*list.find(id));
             ASSERT_TRUE(
                 testing_view(*engine).paste_cues(std::move(clipboard), list.cues()[10].id, cue::MovePosition::after));
         }},
        {"duplicate a group", [&] { ASSERT_TRUE(engine->duplicate_cue_subtree(top_group_with_child(0).first)); }},
        {"duplicate cues and a group",
         [&] {
             std::vector<CueId> ids = top_level(list.size() / 4, 3);
             ids.push_back(top_group_with_child(list.size() / 2).first);
             ASSERT_TRUE(testing_view(*engine).duplicate_many_cues(ids));
         }},
    };
    std::size_t done = 0;
    for (const auto& [name, step] : steps) {
        step();
        ASSERT_FALSE(HasFatalFailure()) << name;
        ASSERT_TRUE(matches_a_list_built_from_scratch(engine->show())) << name;
        // The published rows are the show's, followed in place or built.
        ASSERT_TRUE(*engine->published_state().cue_tree == engine->show().rows()) << "published: " << name;
        ++done;
    }
    for (; done > 0; --done) {
        ASSERT_TRUE(engine->undo().has_value()) << steps[done - 1].first;
        ASSERT_TRUE(matches_a_list_built_from_scratch(engine->show())) << "undone: " << steps[done - 1].first;
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
