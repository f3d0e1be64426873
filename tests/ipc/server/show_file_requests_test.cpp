// project.save and engine.autosave through the real method table: the text
// and the files are written with the engine lock free, and what happens to
// the show meanwhile is neither lost nor marked saved. project.new and
// project.load free the show they replace with the lock free.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "audio/bus.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/media/analysis_text.hpp"
#include "core/engine/show/show_file_writes.hpp"
#include "cue/list.hpp"
#include "cue/record.hpp"
#include "cue/records.hpp"
#include "e2e/replies.hpp"
#include "ipc/server/request_lines.hpp"
#include "json/json.hpp"
#include "project/autosave/autosave_manager.hpp"
#include "project/schema/project_file.hpp"
#include "support/alloc_counter.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"
#include "support/media_work_view.hpp"

namespace tiberlin::ipc::server {
namespace {

namespace fs = std::filesystem;
using core::testing::Harness;
using core::testing::make_cue;
using core::testing::TempDir;
using tiberlin::testing::read_file;

constexpr std::size_t kLargeShow = 2'000;
constexpr std::chrono::seconds kSaveLockPatience{10};

class ShowFileRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.config_dir = dir.path() / "config";
        harness.autosave_dir = dir.path() / "autosave";
        // Every write step asks here; a test sets `during_write` to act then.
        harness.show_file_write_fault = [this](util::AtomicWriteStep step) {
            if (during_write) during_write(step);
            return 0;
        };
        auto made = harness.make();
        engine = made.get();
        handle = make_engine_handle(std::move(made));
    }

    std::string call(std::uint64_t id, const std::string& method, const std::string& params = "") {
        return testing::call_line(handle, id, method, params);
    }
    std::string save_params(const fs::path& path) const { return R"({"path":")" + path.string() + "\"}"; }

    // Whether another thread can take the engine lock. Only this test's
    // threads take it, so a refusal means the request holds it (the wait
    // only keeps a failing test from hanging).
    bool engine_lock_free() {
        bool free = false;
        std::thread([&] { free = handle->try_lock_for(kSaveLockPatience).has_value(); }).join();
        return free;
    }
    // Runs `edit` on the locked engine from another thread, as the tick or
    // a relink would while the request writes.
    void edit_meanwhile(const std::function<void(core::Engine&)>& edit) {
        std::thread([&] {
            auto guard = handle->try_lock_for(kSaveLockPatience);
            ASSERT_TRUE(guard.has_value()) << "the request holds the engine lock while it writes";
            edit(***guard);
        }).join();
    }

    void add_cues(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            engine->show().edit_cue_list().push_back(make_cue("c" + std::to_string(i), cue::CueType::wait, "Cue"));
        }
        engine->show().mark_dirty();
        engine->sync_state();
    }
    // A journaled edit, as the editing requests make one.
    static void journaled_edit(core::Engine& e, const std::string& id) {
        auto before = testing_view(e).project_snapshot();
        e.show().edit_cue_list().push_back(make_cue(id, cue::CueType::wait, "Edit"));
        testing_view(e).record_mutation("cue.create", "Create 'Edit'", {cue::CueId(id)}, std::move(before));
    }

    fs::path latest() const { return *harness.autosave_dir / project::kAutosaveLatestName; }
    fs::path previous() const { return *harness.autosave_dir / project::kAutosavePreviousName; }

    TempDir dir;
    Harness harness;
    std::function<void(util::AtomicWriteStep)> during_write;
    core::Engine* engine = nullptr;
    EngineHandle handle;
};

TEST_F(ShowFileRequestsTest, FilesAreRenderedAndWrittenWithTheEngineLockFree) {
    add_cues(kLargeShow);
    const fs::path target = dir.path() / "shows" / "large.json";
    struct Case {
        const char* method;
        std::string params;
        std::string reply;
        fs::path written;
    };
    const Case cases[] = {
        {"engine.autosave", "", e2e::reply(1, R"({"path":")" + latest().string() + R"(","saved":true})"), latest()},
        {"project.save", save_params(target), e2e::reply(1, "null"), target},
    };
    for (const Case& c : cases) {
        std::vector<util::AtomicWriteStep> steps;
        bool always_free = true;
        during_write = [&](util::AtomicWriteStep step) {
            steps.push_back(step);
            always_free = always_free && engine_lock_free();
        };
        EXPECT_EQ(call(1, c.method, c.params), c.reply) << c.method;
        during_write = nullptr;
        // The text was complete before the first step: rendered unlocked too.
        ASSERT_FALSE(steps.empty()) << c.method;
        EXPECT_EQ(steps.front(), util::AtomicWriteStep::CreateTemp) << c.method;
        EXPECT_TRUE(always_free) << c.method;
        EXPECT_GT(read_file(c.written).size(), kLargeShow * 100) << c.method;
    }
    EXPECT_FALSE(engine->show().project_dirty());
    EXPECT_EQ(engine->published_state().current_project_path, target.string());
}

// The replaced show's waveforms and analysis results leave the engine with
// the request and are freed once, with the lock free.
TEST_F(ShowFileRequestsTest, AReplacedShowIsFreedOnceWithTheEngineLockFree) {
    const fs::path saved = dir.path() / "other.json";
    ASSERT_EQ(call(1, "project.save", save_params(saved)), e2e::reply(1, "null"));
    const std::string sound = (dir.path() / "old.wav").string();
    struct Case {
        const char* method;
        std::string params;
    };
    const Case cases[] = {{"project.new", R"({"name":"Next"})"}, {"project.load", save_params(saved)}};
    core::MediaWork& media = testing_view(*engine).media();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        int freed = 0;
        bool freed_unlocked = false;
        core::MediaWorkTestView::cache_entry(media, sound).peaks = {0.5f};
        std::shared_ptr<const core::AnalysisText> text(new core::AnalysisText{}, [&](const core::AnalysisText* gone) {
            ++freed;
            freed_unlocked = engine_lock_free();
            delete gone;
        });
        core::MediaWorkTestView::sent_analyses(media)[sound] = core::EmittedAnalysis(std::move(text), {});

        const std::string reply = call(2, c.method, c.params);
        EXPECT_NE(reply.find(R"("result":)"), std::string::npos) << reply;
        EXPECT_EQ(freed, 1);
        EXPECT_TRUE(freed_unlocked);
        EXPECT_FALSE(media.has_waveform(sound));
        EXPECT_FALSE(core::MediaWorkTestView::sent_analyses(media).contains(sound));
    }
}

// Every request that replaces the show lets go of the old show's cue records
// (the list, the rows and, but for a restore, the history) once, with the
// lock free: a restored autosave keeps the undo history and frees the rest.
TEST_F(ShowFileRequestsTest, TheReplacedCueRecordsAreFreedOnceWithTheEngineLockFree) {
    add_cues(3);
    const fs::path saved = dir.path() / "other.json";
    ASSERT_EQ(call(1, "project.save", save_params(saved)), e2e::reply(1, "null"));
    // Written after the save (which retires the show's earlier autosaves),
    // so recovery offers both generations.
    engine->show().mark_dirty();
    ASSERT_EQ(call(2, "engine.autosave"), e2e::reply(2, R"({"path":")" + latest().string() + R"(","saved":true})"));
    fs::copy_file(latest(), previous());
    struct Case {
        const char* method;
        std::string params;
    };
    const Case cases[] = {
        {"project.new", R"({"name":"Next"})"},
        {"project.load", save_params(saved)},
        {"recovery.restore_latest", ""},
        {"recovery.restore_previous", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        int freed = 0;
        bool freed_unlocked = false;
        cue::CueRecordPtr record(new cue::CueRecord(make_cue("old", cue::CueType::wait, "Old")),
                                 [&](const cue::CueRecord* gone) {
                                     ++freed;
                                     freed_unlocked = engine_lock_free();
                                     delete gone;
                                 });
        engine->show().edit_cue_list().assign(cue::CueRecords({std::move(record)}));
        engine->sync_state();

        const std::string reply = call(3, c.method, c.params);
        EXPECT_NE(reply.find(R"("result":)"), std::string::npos) << reply;
        EXPECT_EQ(freed, 1);
        EXPECT_TRUE(freed_unlocked);
        EXPECT_EQ(engine->show().cue_list().position_of(cue::CueId("old")), cue::CueList::npos);
    }
}

// What the lock holds for is a view: the published state shares the cue
// list, and a save's or autosave's view shares the show's cue records. Its
// cost is a small part of the text that is written from it.
TEST_F(ShowFileRequestsTest, ViewsTakenUnderTheLockShareTheShowsRecords) {
    add_cues(kLargeShow);
    const std::size_t text_bytes = core::engine_state_to_json(engine->published_state()).size();
    ASSERT_GT(text_bytes, kLargeShow * 100);

    struct Case {
        const char* name;
        std::function<void()> take;
    };
    const Case cases[] = {
        {"get_state",
         [&] {
             const core::EngineState state = engine->state_for_reply();
             EXPECT_EQ(&*state.cue_list, &*engine->published_state().cue_list);
         }},
        {"save",
         [&] {
             auto view = core::take_project_save_view(*engine, (dir.path() / "v.json").string());
             ASSERT_TRUE(view.has_value());
             EXPECT_EQ(&view->file.cue_list[kLargeShow - 1], &engine->show().cue_list().cues()[kLargeShow - 1]);
         }},
        {"autosave",
         [&] {
             auto view = core::take_autosave_view(*engine);
             ASSERT_TRUE(view.has_value() && view->has_value());
             EXPECT_EQ(&(*view)->file.project.cue_list[0], &engine->show().cue_list().cues()[0]);
         }},
    };
    for (const Case& c : cases) {
        tiberlin::testing::ThreadAllocations allocations;
        c.take();
        EXPECT_LT(allocations.bytes(), text_bytes / 8) << c.name;
    }
}

// An edit that lands while the file is written is not in the file: the show
// stays dirty, and no point of the undo history claims to match the file.
TEST_F(ShowFileRequestsTest, AnEditLandingDuringTheWriteKeepsTheShowDirty) {
    struct Case {
        const char* name;
        std::function<void(core::Engine&)> edit;
    };
    const Case cases[] = {
        {"bus volume", [](core::Engine& e) { ASSERT_TRUE(e.set_bus_volume(std::string(audio::kMasterBusId), 0.25f)); }},
        {"journaled edit", [](core::Engine& e) { journaled_edit(e, "late"); }},
        // Back at the last saved point of the history while the file holds
        // the edit just undone.
        {"undo to the saved position", [](core::Engine& e) { ASSERT_TRUE(e.undo().has_value()); }},
    };
    const fs::path target = dir.path() / "show.json";
    for (const Case& c : cases) {
        ASSERT_EQ(call(1, "project.save", save_params(target)), e2e::reply(1, "null")) << c.name;
        journaled_edit(*engine, std::string("before-") + c.name);
        engine->sync_state();
        const std::size_t cues_at_view = engine->show().cue_list().size();

        bool edited = false;
        during_write = [&](util::AtomicWriteStep step) {
            if (step != util::AtomicWriteStep::Write || edited) return;
            edited = true;
            edit_meanwhile(c.edit);
        };
        EXPECT_EQ(call(2, "project.save", save_params(target)), e2e::reply(2, "null")) << c.name;
        during_write = nullptr;
        ASSERT_TRUE(edited) << c.name;

        EXPECT_TRUE(engine->show().project_dirty()) << c.name;
        EXPECT_TRUE(engine->published_state().project_dirty) << c.name;
        EXPECT_FALSE(engine->show().journal().at_saved_position()) << c.name;
        // The file holds the show as the view saw it.
        auto saved = json::parse(read_file(target));
        ASSERT_TRUE(saved.has_value()) << c.name;
        const auto& cues = *core::testing::member(core::testing::member(*saved, "cue_list"), "cues").as_array();
        EXPECT_EQ(cues.size(), cues_at_view) << c.name;
        // Undo and redo cannot reach a clean show until the next save.
        while (engine->show().journal().can_undo()) ASSERT_TRUE(engine->undo().has_value());
        EXPECT_TRUE(engine->show().project_dirty()) << c.name;
    }
}

// A save with nothing happening meanwhile marks the show saved, as before.
TEST_F(ShowFileRequestsTest, AnUndisturbedSaveMarksTheShowSaved) {
    journaled_edit(*engine, "one");
    EXPECT_EQ(call(1, "project.save", save_params(dir.path() / "show.json")), e2e::reply(1, "null"));
    EXPECT_FALSE(engine->show().project_dirty());
    EXPECT_TRUE(engine->show().journal().at_saved_position());
    ASSERT_TRUE(engine->undo().has_value());
    EXPECT_TRUE(engine->show().project_dirty());
    ASSERT_TRUE(engine->redo().has_value());
    EXPECT_FALSE(engine->show().project_dirty());
}

// Requests that write files at once, from two threads, round after round.
// Each round starts from an edited show saved before under `target`.
TEST_F(ShowFileRequestsTest, RacingSavesAndAutosavesLeaveConsistentFiles) {
    add_cues(50);
    const fs::path target = dir.path() / "race.json";
    ASSERT_EQ(call(1, "project.save", save_params(target)), e2e::reply(1, "null"));

    struct Case {
        const char* name;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"save and autosave", "project.save", "engine.autosave"},
        {"two saves", "project.save", "project.save"},
        {"two autosaves", "engine.autosave", "engine.autosave"},
    };
    constexpr int kRounds = 12;
    for (const Case& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            journaled_edit(*engine, std::string(c.name) + std::to_string(round));
            engine->sync_state();
            std::latch start(2);
            std::string replies[2];
            const char* methods[2] = {c.first, c.second};
            std::vector<std::jthread> threads;
            for (int i = 0; i < 2; ++i) {
                threads.emplace_back([&, i] {
                    const std::string method = methods[i];
                    const std::string params = method == "project.save" ? save_params(target) : "";
                    start.arrive_and_wait();
                    replies[i] = call(static_cast<std::uint64_t>(10 + i), method, params);
                });
            }
            threads.clear();

            const bool saves = std::string(c.first) == "project.save" || std::string(c.second) == "project.save";
            for (int i = 0; i < 2; ++i) {
                const std::uint64_t id = static_cast<std::uint64_t>(10 + i);
                if (std::string(methods[i]) == "project.save") {
                    EXPECT_EQ(replies[i], e2e::reply(id, "null")) << c.name << " round " << round;
                } else {
                    // Not dirty any more when a save came first.
                    const std::string written =
                        e2e::reply(id, R"({"path":")" + latest().string() + R"(","saved":true})");
                    const std::string skipped = e2e::reply(id, R"({"reason":"not_dirty","saved":false})");
                    EXPECT_TRUE(replies[i] == written || (saves && replies[i] == skipped))
                        << c.name << " round " << round << ": " << replies[i];
                }
            }
            EXPECT_FALSE(fs::exists(target.string() + ".tmp")) << c.name;
            if (saves) {
                // The file holds the show, and no autosave of it outlives it.
                EXPECT_FALSE(engine->show().project_dirty()) << c.name << " round " << round;
                EXPECT_EQ(read_file(target), project::write_project_file(testing_view(*engine).project_snapshot()))
                    << c.name << " round " << round;
                EXPECT_FALSE(fs::exists(latest())) << c.name << " round " << round;
                EXPECT_FALSE(fs::exists(previous())) << c.name << " round " << round;
                EXPECT_EQ(engine->published_state().autosave_previous_path, std::nullopt) << c.name;
            } else {
                // Both generations readable, the latest with the show as it is.
                auto manager = project::AutosaveManager::create(*harness.autosave_dir);
                ASSERT_TRUE(manager.has_value());
                auto newest = manager->read_latest();
                ASSERT_TRUE(newest.has_value()) << c.name << " round " << round;
                EXPECT_EQ(newest->project.cue_list.size(), engine->show().cue_list().size()) << c.name;
                EXPECT_TRUE(manager->read_previous().has_value()) << c.name << " round " << round;
                EXPECT_EQ(engine->published_state().autosave_previous_path, previous().string()) << c.name;
                EXPECT_TRUE(engine->show().project_dirty()) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace tiberlin::ipc::server
