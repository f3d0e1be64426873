// engine.undo, engine.redo and the autosave restores through the real method
// table: the list they put in the show, with its index, is built with the
// engine lock free and taken over under it; what happens to the history
// meanwhile decides whether it still may be; and what the front end sees is
// what the engine's own undo and redo give.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/state/engine_state.hpp"
#include "cue/list.hpp"
#include "cue/tree_index.hpp"
#include "cue/types/ltc_output.hpp"
#include "cue/types/target_profiles.hpp"
#include "e2e/replies.hpp"
#include "ipc/server/request_lines.hpp"
#include "json/json.hpp"
#include "project/schema/project_file.hpp"
#include "support/engine_test_view.hpp"
#include "support/ltc_outputs_view.hpp"
#include "support/media_work_view.hpp"
#include "support/show_file_steps.hpp"
#include "timecode/ltc_output.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::ipc::server {
namespace {

namespace fs = std::filesystem;
using core::testing::Harness;
using core::testing::make_cue;
using core::testing::TempDir;

constexpr std::chrono::seconds kLockPatience{10};

// A journaled edit as the editing requests make one: the cue `id` added.
void add_journaled(core::Engine& engine, const std::string& id) {
    auto before = testing_view(engine).project_snapshot();
    engine.show().edit_cue_list().push_back(make_cue(id, cue::CueType::memo, id));
    testing_view(engine).record_mutation("cue.create", "Create '" + id + "'", {cue::CueId(id)}, std::move(before));
    engine.sync_state();
}

std::vector<std::string> names_of(const core::Engine& engine) {
    std::vector<std::string> names;
    for (const cue::Cue& cue : engine.show().cue_list().cues()) names.push_back(cue.name);
    return names;
}

// The members of two states that differ, each with both values.
std::vector<std::string> differing_sections(const json::Value& a, const json::Value& b) {
    std::vector<std::string> differing;
    for (const auto& [key, value] : *a.as_object()) {
        const json::Value* other = b.find(key);
        const std::string theirs = other ? json::dump(*other) : "(none)";
        if (json::dump(value) != theirs) differing.push_back(key + ": " + json::dump(value) + " / " + theirs);
    }
    return differing;
}

// One engine behind the request layer; `meanwhile` runs, on another thread
// holding the lock, once a request has built its list.
class HistoryEngine {
public:
    explicit HistoryEngine(const TempDir& dir) {
        harness.autosave_dir = dir.path() / "autosave";
        harness.snapshot_prepared = [this](const cue::CueList& list) {
            ++prepared;
            built_index = &list.index();
            built_records = list.cues();
            lock_free_while_built = lock_free_while_built && run_meanwhile();
        };
        auto made = harness.make();
        engine = made.get();
        handle = make_engine_handle(std::move(made));
    }

    std::string call(std::uint64_t id, const std::string& method) { return testing::call_line(handle, id, method); }

    // Whether the index the show holds is the one last built off the lock.
    bool holds_built_list() const { return built_index == &engine->show().cue_list().index(); }

    Harness harness;
    core::Engine* engine = nullptr;
    EngineHandle handle;
    std::function<void(core::Engine&)> meanwhile;
    int prepared = 0;
    const cue::TreeIndex* built_index = nullptr;
    // The records of the list last built off the lock.
    cue::CueRecords built_records;
    bool lock_free_while_built = true;

private:
    // False when the request still holds the lock.
    bool run_meanwhile() {
        bool taken = false;
        std::thread([&] {
            auto guard = handle->try_lock_for(kLockPatience);
            taken = guard.has_value();
            if (taken && meanwhile) meanwhile(***guard);
        }).join();
        return taken;
    }
};

// Each request builds its list once, with the lock free, and the show then
// holds that very list (its index was not built again under the lock).
TEST(HistoryRequests, TheListPutBackIsBuiltWithTheEngineLockFree) {
    TempDir dir;
    HistoryEngine h(dir);
    core::Engine& engine = *h.engine;
    engine.show().edit_cue_list().push_back(core::testing::group("g", cue::GroupMode::sequential));
    for (int i = 0; i < 200; ++i) {
        engine.show().edit_cue_list().push_back(
            core::testing::child_of(make_cue("c" + std::to_string(i), cue::CueType::wait), "g"));
    }
    engine.show().mark_dirty();
    ASSERT_TRUE(core::testing::autosave(engine).value());
    add_journaled(engine, "late");
    ASSERT_TRUE(core::testing::autosave(engine).value());

    struct Case {
        const char* method;
        std::size_t cues_after;
    };
    const Case cases[] = {
        {"engine.undo", 201},
        {"engine.redo", 202},
        {"recovery.restore_previous", 201},
        {"recovery.restore_latest", 202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        h.prepared = 0;
        const std::string reply = h.call(1, c.method);
        EXPECT_NE(reply.find(R"("result":)"), std::string::npos) << reply;
        EXPECT_EQ(h.prepared, 1);
        EXPECT_TRUE(h.lock_free_while_built);
        EXPECT_TRUE(h.holds_built_list());
        EXPECT_EQ(engine.show().cue_list().size(), c.cues_after);
        EXPECT_EQ(engine.show().rows().size(), c.cues_after);
    }
}

// The history or the show changed by another holder of the lock while the
// list was built: the request puts back what the history then asks for,
// from the list built only when that is the snapshot it was built from.
TEST(HistoryRequests, AChangeWhileTheListIsBuiltIsNotLost) {
    struct Case {
        const char* name;
        const char* method;
        std::function<void(core::Engine&)> meanwhile;
        std::string reply;
        std::vector<std::string> names;
        bool built_list_taken;
    };
    const auto rename_first = [](core::Engine& e) {
        e.show().edit_cue_list().modify_at(0, [](cue::Cue& cue) { cue.name = "renamed"; });
    };
    const Case cases[] = {
        {"a new edit",
         "engine.undo",
         [](core::Engine& e) { add_journaled(e, "e"); },
         e2e::reply(1, R"({"command":"cue.create","label":"Create 'e'","undo":true})"),
         {"a", "b", "c", "d"},
         false},
        {"an undo",
         "engine.undo",
         [](core::Engine& e) { ASSERT_TRUE(e.undo().has_value()); },
         e2e::reply(1, R"({"command":"cue.create","label":"Create 'c'","undo":true})"),
         {"a", "b"},
         false},
        // A change outside the history (as a readiness change is) leaves the
        // snapshot as it was.
        {"a change of the list alone",
         "engine.undo",
         rename_first,
         e2e::reply(1, R"({"command":"cue.create","label":"Create 'd'","undo":true})"),
         {"a", "b", "c"},
         true},
        {"a redo",
         "engine.redo",
         [](core::Engine& e) { ASSERT_TRUE(e.redo().has_value()); },
         e2e::reply(1, R"({"command":"cue.create","label":"Create 'e'","redo":true})"),
         {"a", "b", "c", "d", "e"},
         false},
        {"a new edit before a redo",
         "engine.redo",
         [](core::Engine& e) { add_journaled(e, "x"); },
         e2e::error(1, -32000, "Nothing to redo"),
         {"a", "b", "c", "x"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        HistoryEngine h(dir);
        core::Engine& engine = *h.engine;
        engine.show().edit_cue_list().assign(
            std::vector<cue::Cue>{make_cue("a", cue::CueType::memo, "a"), make_cue("b", cue::CueType::memo, "b")});
        for (const char* id : {"c", "d", "e"}) add_journaled(engine, id);
        if (std::string(c.method) == "engine.redo") {
            ASSERT_TRUE(engine.undo().has_value());
            ASSERT_TRUE(engine.undo().has_value());
        } else {
            ASSERT_TRUE(engine.undo().has_value());
        }
        h.meanwhile = c.meanwhile;

        EXPECT_EQ(h.call(1, c.method), c.reply);
        EXPECT_EQ(h.prepared, 1);
        EXPECT_TRUE(h.lock_free_while_built);
        EXPECT_EQ(names_of(engine), c.names);
        EXPECT_EQ(h.holds_built_list(), c.built_list_taken);
        EXPECT_EQ(engine.show().rows().size(), c.names.size());
    }
}

// Two engines with the same show and history, one undoing and redoing
// through the requests and one through its own operations, answer and
// announce the same and publish the same state: the readiness of the media
// cues whose files came or went, the health rows of the control cues
// (profiles changed by one edit, cues by another), the rows.
TEST(HistoryRequests, RequestsChangeWhatTheEnginesOwnUndoAndRedoChange) {
    TempDir dir;
    const fs::path image = dir.path() / "still.png";
    const auto make_file = [&] { std::ofstream(image) << "png"; };
    make_file();
    // There: its cue wants a waveform, until one is cached.
    const fs::path tone = dir.path() / "tone.wav";
    std::ofstream(tone) << "wav";
    struct Side {
        explicit Side(const TempDir& d) : engine(d), outbox(core::testing::Outbox::attach(*engine.engine)) {}
        HistoryEngine engine;
        core::testing::Outbox outbox;
    };
    Side requests(dir);
    TempDir other;
    Side own(other);
    const auto edit_both = [&](const std::function<void(core::Engine&)>& edit) {
        for (Side* side : {&requests, &own}) {
            core::Engine& e = *side->engine.engine;
            auto before = testing_view(e).project_snapshot();
            edit(e);
            testing_view(e).record_mutation("cue.update", "Edit", {}, std::move(before));
            e.sync_state();
        }
    };
    cue::Cue osc = make_cue("o1", cue::CueType::osc, "Desk");
    osc.osc_target_profile_id = "desk";
    cue::Cue direct = make_cue("o2", cue::CueType::osc, "Direct");
    cue::Cue timecode = make_cue("t1", cue::CueType::memo, "Timecode");
    timecode.ltc_output.emplace().enabled = true;
    const std::vector<cue::Cue> show = {
        core::testing::media_cue("i1", cue::CueType::image, image.string(), "Still"),
        core::testing::media_cue("a1", cue::CueType::audio, (dir.path() / "gone.wav").string(), "Gone"),
        core::testing::media_cue("a2", cue::CueType::audio, tone.string(), "Tone"),
        osc,
        direct,
        make_cue("m1", cue::CueType::memo, "Memo"),
        timecode};
    for (Side* side : {&requests, &own}) {
        core::Engine& e = *side->engine.engine;
        e.show().edit_cue_list().assign(show);
        e.show().set_osc_target_profiles({cue::OscTargetProfile{"desk", "Desk", "127.0.0.1", 9000}});
        e.sync_state();
    }
    for (Side* side : {&requests, &own}) ASSERT_TRUE(side->engine.engine->update_osc_target_profiles({}));
    constexpr cue::CueLtcRouteMode planned = cue::CueLtcRouteMode::planned_ltc_route;
    edit_both([](core::Engine& e) {
        e.show().edit_cue_list().modify_at(4, [](cue::Cue& cue) {
            cue.osc_port = 0;
            cue.osc_host.clear();
        });
        e.show().edit_cue_list().modify_at(5, [](cue::Cue& cue) { cue.name = "Memo 2"; });
        e.show().edit_cue_list().modify_at(6, [](cue::Cue& cue) { cue.ltc_output->route_mode = planned; });
    });
    for (Side* side : {&requests, &own}) side->outbox.drain();

    struct Step {
        const char* method;
        std::function<void()> before;
    };
    const Step steps[] = {
        {"engine.undo", [] {}},
        {"engine.undo", [&] { fs::remove(image); }},
        {"engine.redo",
         [&] {
             for (Side* side : {&requests, &own}) {
                 core::MediaWork& media = testing_view(*side->engine.engine).media();
                 core::CachedWaveform& cached = core::MediaWorkTestView::cache_entry(media, tone.string());
                 cached.peaks = {0.5f};
                 cached.buckets.resize(1);
                 cached.finished = true;
             }
         }},
        {"engine.redo", make_file},
        {"engine.undo", [] {}},
    };
    constexpr std::size_t npos = std::string::npos;
    int readiness_events = 0;
    std::uint64_t id = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(id) + " " + step.method);
        step.before();
        const std::string answered = requests.engine.call(id, step.method);
        core::Engine& e = *own.engine.engine;
        const Result<json::Value> done = std::string(step.method) == "engine.undo" ? e.undo() : e.redo();
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(answered, e2e::reply(id, json::dump(*done)));
        EXPECT_EQ(requests.engine.prepared, static_cast<int>(id));
        std::vector<std::string> seen[2];
        for (int s = 0; s < 2; ++s) {
            for (const json::Value& event : (s == 0 ? requests : own).outbox.drain())
                seen[s].push_back(json::dump(event));
        }
        EXPECT_EQ(seen[0], seen[1]);
        for (const std::string& event : seen[0]) readiness_events += event.find("cue_readiness_changed") != npos;
        // The LTC assignments the requests' side followed are the show's.
        const timecode::CueLtcAssignmentCounts counts =
            timecode::count_cue_ltc_assignments(requests.engine.engine->show().cue_list());
        const timecode::CueLtcAssignmentCounts& kept =
            core::LtcOutputsTestView::assignment_counts(requests.engine.engine->outputs().ltc());
        EXPECT_EQ(std::tie(kept.enabled, kept.planned, kept.incomplete),
                  std::tie(counts.enabled, counts.planned, counts.incomplete));
        // The engine's own side builds every health row again: the rows
        // the requests' side kept must be those.
        e.outputs().control().mark_health_stale();
        e.sync_state();
        EXPECT_EQ(
            differing_sections(core::testing::state_value(*requests.engine.engine), core::testing::state_value(e)),
            std::vector<std::string>{});
        ++id;
    }
    // The image's going and coming back were announced, and the audio cue
    // took the waveform cached meanwhile.
    EXPECT_GE(readiness_events, 2);
    EXPECT_EQ(requests.engine.engine->show().cue_list().find(cue::CueId("a2"))->readiness, cue::MediaReadiness::ready);
}

// What the waveform cache and the decode failures know of a file.
enum class FileKnown { nothing, full, preview, failure };

void set_file_known(core::Engine& engine, const std::string& path, FileKnown known) {
    core::MediaWork& media = testing_view(engine).media();
    core::MediaWorkTestView::cache_drop(media, path);
    core::MediaWorkTestView::failures(media).erase(path);
    if (known == FileKnown::full) core::MediaWorkTestView::cache_entry(media, path).finished = true;
    if (known == FileKnown::preview) core::MediaWorkTestView::cache_entry(media, path).peaks = {0.5f};
    if (known == FileKnown::failure) {
        const util::FileStamp stamp = *util::file_stamp(path);
        core::MediaWorkTestView::failures(media)[path] =
            core::FailedMediaFile{stamp.modified_seconds, stamp.modified_nanos, stamp.size, "no audio stream"};
    }
}

// Where a restored cue's record came from: the show's own cue (the show
// held that very cue, the readiness included), a copy made under the lock,
// or neither (the snapshot's, or a copy made off the lock).
enum class TakenRecord { other, shown, copied };

// An edit made right after a load, its audio cues still loading, is undone
// and redone once their waveforms are in. The readiness the cues take, what
// is announced and the waveforms asked for are what the engine's own undo
// and redo give, with verdicts that changed while the list was built; the
// lock copies only the cues whose verdict it did not find settled, and a
// cue the show holds as it is settled keeps the show's record.
TEST(HistoryRequests, UndoAndRedoBackToAudioCuesStillLoading) {
    using R = cue::MediaReadiness;
    using K = FileKnown;
    using T = TakenRecord;
    struct Case {
        const char* id;
        R held;  // by the show's cue when the undo begins
        FileKnown known;
        FileKnown meanwhile;  // once the undo has built its list
        R after;
        bool announced;
        bool requested;
        TakenRecord on_undo, on_redo;
    };
    const Case cases[] = {
        {"full", R::ready, K::full, K::full, R::ready, false, false, T::shown, T::shown},
        // A preview is no waveform once the undo or redo has dropped the job
        // that would finish it: the file is asked for again.
        {"preview", R::preview_ready, K::preview, K::preview, R::loading, false, true, T::copied, T::other},
        {"broken", R::failed, K::failure, K::failure, R::failed, true, false, T::copied, T::copied},
        // The undo leaves the snapshot's record, which the redo's shares.
        {"fresh", R::loading, K::nothing, K::nothing, R::loading, false, true, T::other, T::shown},
        {"dropped", R::ready, K::full, K::nothing, R::loading, false, true, T::copied, T::other},
        {"completed", R::preview_ready, K::preview, K::full, R::ready, false, false, T::copied, T::shown},
        {"failed meanwhile", R::ready, K::full, K::failure, R::failed, true, false, T::copied, T::copied},
        // Renamed by the edit: the show's cue is not the snapshot's.
        {"renamed", R::ready, K::full, K::full, R::ready, false, false, T::other, T::other},
    };
    const std::size_t renamed = std::size(cases) - 1;
    TempDir dir;
    std::vector<cue::Cue> show;
    for (const Case& c : cases) {
        const fs::path file = dir.path() / (std::string(c.id) + ".wav");
        std::ofstream(file) << "wav";
        show.push_back(core::testing::media_cue(c.id, cue::CueType::audio, file.string(), c.id));
        show.back().readiness = R::loading;
    }
    show.push_back(make_cue("m1", cue::CueType::memo, "Memo"));
    const auto path_of = [&](const Case& c) { return (dir.path() / (std::string(c.id) + ".wav")).string(); };

    struct Side {
        explicit Side(const TempDir& d) : engine(d), outbox(core::testing::Outbox::attach(*engine.engine)) {}
        HistoryEngine engine;
        core::testing::Outbox outbox;
    };
    TempDir scratch[2];
    Side requests(scratch[0]);
    Side own(scratch[1]);
    for (Side* side : {&requests, &own}) {
        core::Engine& e = *side->engine.engine;
        e.show().edit_cue_list().assign(show);
        auto before = testing_view(e).project_snapshot();
        e.show().edit_cue_list().push_back(make_cue("late", cue::CueType::memo, "late"));
        e.show().edit_cue_list().modify_at(renamed, [](cue::Cue& cue) { cue.name = "Renamed"; });
        testing_view(e).record_mutation("cue.update", "Edit", {}, std::move(before));
        // The waveforms come in.
        for (std::size_t p = 0; p < std::size(cases); ++p) {
            set_file_known(e, path_of(cases[p]), cases[p].known);
            e.show().edit_cue_list().modify_at(p, [&](cue::Cue& cue) { cue.readiness = cases[p].held; });
        }
        side->outbox.drain();
    }
    const auto meanwhile = [&](core::Engine& e) {
        for (const Case& c : cases) set_file_known(e, path_of(c), c.meanwhile);
    };

    for (const bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo" : "redo");
        const char* method = undo ? "engine.undo" : "engine.redo";
        core::Engine& r = *requests.engine.engine;
        const cue::CueRecords shown = r.show().cue_list().cues();
        requests.engine.meanwhile = meanwhile;
        const std::string answered = requests.engine.call(1, method);
        core::Engine& e = *own.engine.engine;
        meanwhile(e);
        const Result<json::Value> done = undo ? e.undo() : e.redo();
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(answered, e2e::reply(1, json::dump(*done)));
        ASSERT_TRUE(requests.engine.holds_built_list());

        std::vector<std::string> seen[2];
        for (int s = 0; s < 2; ++s) {
            for (const json::Value& event : (s == 0 ? requests : own).outbox.drain())
                seen[s].push_back(json::dump(event));
        }
        EXPECT_EQ(seen[0], seen[1]);
        std::vector<std::string> announced, expected_announced, requested;
        for (const std::string& event : seen[0]) {
            const json::Value read = json::parse(event).value();
            if (read.find("type") && *read.find("type") == json::Value("cue_readiness_changed"))
                announced.push_back(json::dump(*read.find("cue_id")) + " " + json::dump(*read.find("readiness")));
        }
        const cue::CueRecords& now = r.show().cue_list().cues();
        for (std::size_t p = 0; p < std::size(cases); ++p) {
            const Case& c = cases[p];
            SCOPED_TRACE(c.id);
            EXPECT_EQ(now[p].readiness, c.after);
            EXPECT_EQ(e.show().cue_list().cues()[p].readiness, c.after);
            if (c.announced) {
                expected_announced.push_back(json::dump(json::Value(c.id)) + " " + json::dump(json::to_value(c.after)));
            }
            if (c.requested) requested.push_back(path_of(c));
            TakenRecord taken = TakenRecord::other;
            if (now.record(p) == shown.record(p)) taken = TakenRecord::shown;
            if (now.record(p) != requests.engine.built_records.record(p)) taken = TakenRecord::copied;
            EXPECT_EQ(taken, undo ? c.on_undo : c.on_redo);
        }
        EXPECT_EQ(now[renamed].name, undo ? "renamed" : "Renamed");
        // Announced from the snapshot's readiness, loading: a cue turning
        // ready says nothing, though the list built off the lock held it so.
        EXPECT_EQ(announced, expected_announced);
        // The undo asked for the waveforms; the redo found them asked for.
        EXPECT_EQ(core::MediaWorkTestView::job_paths(testing_view(r).media()), requested);
        EXPECT_EQ(core::MediaWorkTestView::job_paths(testing_view(e).media()), requested);
    }
}

}  // namespace
}  // namespace tiberlin::ipc::server
