// The requests whose file work is done with the engine lock free, through
// the real method table: preflight.check runs its checks on a view of the
// engine and hands its outcome back; recovery.* reads and deletes the
// autosave files, the template library's and the audio bindings' edits
// and the LTC input's binding write their files, cue.create and
// cue.update measure and look at the media files they name, and previews
// and seeks open their sound files, with the lock free. The replies are
// those the engine's own operations give.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/beat_grid_suggestion.hpp"
#include "analysis/first_beat_suggestion.hpp"
#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "audio/routed_devio_backend.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/tempo_jobs.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/binding_files.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/outputs/voice_track_rows.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/cue_media_duration.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/validation/show_validation.hpp"
#include "core/engine/validation/validation_diagnostic.hpp"
#include "core/journal/mutation_journal.hpp"
#include "core/state/views.hpp"
#include "cue/list.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "cue/types/timecode_trigger.hpp"
#include "diagnostics/log_setup.hpp"
#include "diagnostics/logging.hpp"
#include "e2e/replies.hpp"
#include "ipc/server/request_lines.hpp"
#include "ipc/types/json_rpc.hpp"
#include "json/describe.hpp"
#include "json/json.hpp"
#include "preflight/preflight_issue.hpp"
#include "project/autosave/autosave_manager.hpp"
#include "support/engine_test_view.hpp"
#include "support/file_looks.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "support/playback_view.hpp"
#include "support/show_file_steps.hpp"
#include "support/virtual_audio_rig.hpp"
#include "template/library_file.hpp"
#include "template/template_record.hpp"
#include "timecode/ltc_input/binding.hpp"
#include "timecode/ltc_input_config.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/ltc_output_readiness_summary.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_runtime_policy.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::ipc::server {
namespace {

namespace fs = std::filesystem;
using core::testing::Harness;
using core::testing::make_cue;
using core::testing::TempDir;

// The log lines holding `part`, each with whether the engine lock was free
// as it was written.
class LockFreeLines final : public spdlog::sinks::base_sink<std::mutex> {
public:
    LockFreeLines(std::string part, std::function<bool()> lock_free)
        : part_(std::move(part)), lock_free_(std::move(lock_free)) {}
    std::vector<bool> lines() {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (std::string_view(msg.payload.data(), msg.payload.size()).find(part_) != std::string_view::npos)
            lines_.push_back(lock_free_());
    }
    void flush_() override {}

private:
    std::string part_;
    std::function<bool()> lock_free_;
    std::vector<bool> lines_;
};

class UnlockedFileWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lines these tests watch tell where the lock stands as they are
        // written, not once their holder lets go.
        diagnostics::set_lines_holding(false);
        harness.autosave_dir = dir.path() / "autosave";
        // A library of this test's own: the ids are the same in every run.
        harness.templates_path = dir.path() / "templates.json";
        auto made = harness.make();
        engine = made.get();
        handle = make_engine_handle(std::move(made));
    }

    void TearDown() override { diagnostics::set_lines_holding(true); }

    std::string call(std::uint64_t id, const std::string& method, const std::string& params = "") {
        return testing::call_line(handle, id, method, params);
    }
    static std::string reply(std::uint64_t id, const json::Value& value) {
        return to_line(JsonRpcResponse::success(id, value));
    }

    // Whether another thread can take the lock of `engine`. Only this test's
    // threads take it, so a refusal means the request holds it (the wait
    // only keeps a failing test from hanging).
    static bool lock_free(const EngineHandle& engine) {
        bool free = false;
        std::thread([&] { free = engine->try_lock_for(std::chrono::seconds(10)).has_value(); }).join();
        return free;
    }
    bool engine_lock_free() { return lock_free(handle); }
    // The same without a wait, for tests that expect looks under the lock too.
    bool engine_lock_free_now() {
        bool free = false;
        std::thread([&] { free = handle->try_lock_for(std::chrono::seconds(0)).has_value(); }).join();
        return free;
    }

    void show_of(std::vector<cue::Cue> cues) {
        engine->show().edit_cue_list().assign(std::move(cues));
        engine->show().mark_dirty();
        engine->sync_state();
    }

    bool ltc_preflight_passing() {
        engine->sync_state();
        return engine->outputs().ltc().readiness()->preflight_passing;
    }

    // Two generations written, and a third left as an interrupted write:
    // reading the folder completes it first, and logs that it did.
    void autosaves_with_an_interrupted_write() {
        for (const char* id : {"g1", "g2", "g3"}) {
            engine->show().edit_cue_list().push_back(make_cue(id, cue::CueType::memo, id));
            engine->show().mark_dirty();
            ASSERT_TRUE(core::testing::autosave(*engine).value());
        }
        auto manager = project::AutosaveManager::create(*harness.autosave_dir);
        ASSERT_TRUE(manager.has_value());
        fs::rename(manager->latest_path(), manager->temporary_path());
    }

    TempDir dir;
    Harness harness;
    core::Engine* engine = nullptr;
    EngineHandle handle;
};

std::set<std::string> issue_codes(const json::Value& result) {
    std::set<std::string> codes;
    for (const char* list : {"errors", "warnings"}) {
        for (const json::Value& issue : *result.find(list)->as_array()) codes.insert(*issue.find("code")->as_string());
    }
    return codes;
}

// Each step of the run finds what the view carried to it: the cues and
// their files, the cached file lengths, the buses against the devices, the
// live LTC input, the backend's failure and the show's profiles.
TEST_F(UnlockedFileWorkTest, PreflightFindsWhatEveryStepLooksAtAndHandsBackItsOutcome) {
    cue::Cue missing = make_cue("a1", cue::CueType::audio, "Gone");
    missing.file_path = (dir.path() / "gone.wav").string();
    cue::Cue late = make_cue("a2", cue::CueType::audio, "Late");
    late.file_path = (dir.path() / "late.wav").string();
    late.start_offset_ms = 2000;
    cue::Cue clip = make_cue("v1", cue::CueType::video, "Clip");
    clip.video_path = (dir.path() / "clip.xyz").string();
    cue::Cue osc = make_cue("o1", cue::CueType::osc, "Desk");
    osc.osc_target_profile_id = "no-such-profile";
    show_of({missing, late, clip, osc});
    core::CachedWaveform cached;
    cached.metrics.decoded_duration_ms = 1500;
    core::MediaWorkTestView::cache_entry(core::testing_view(*engine).media(), late.file_path.value()) = cached;
    audio::AudioBus bus = audio::AudioBus::make("master", "Master");
    bus.output_device_id = "No Such Device";
    ASSERT_TRUE(engine->update_audio_buses({bus}));
    timecode::TimecodeConfig config = engine->show().timecode_config();
    config.mode = timecode::TimecodeMode::external_ltc;
    ASSERT_TRUE(engine->timecode_configure_full(config));

    const std::string answered = call(1, "preflight.check");
    const auto parsed = json::parse(answered);
    ASSERT_TRUE(parsed.has_value()) << answered;
    const std::set<std::string> codes = issue_codes(*parsed->find("result"));
    for (const char* code :
         {"media.audio_file_missing", "audio.start_offset_exceeds_duration", "video.unsupported_extension",
          "output.osc_profile_missing", "audio_bus.assigned_device_missing", "audio.backend_failed",
          "timecode.external_ltc_readiness"}) {
        EXPECT_TRUE(codes.contains(code)) << code << " in " << answered;
    }
    // The same run as the engine's own, reply byte for byte.
    EXPECT_EQ(answered, reply(1, json::to_value(engine->preflight_check())));
    EXPECT_FALSE(ltc_preflight_passing());

    // A passing run's outcome is handed back too.
    show_of({make_cue("m1", cue::CueType::memo)});
    ASSERT_TRUE(engine->update_audio_buses({audio::AudioBus::make("master", "Master")}));
    config.mode = timecode::TimecodeMode::internal;
    ASSERT_TRUE(engine->timecode_configure_full(config));
    const auto passing = json::parse(call(2, "preflight.check"));
    ASSERT_TRUE(passing.has_value());
    EXPECT_TRUE(passing->find("result")->find("errors")->as_array()->empty());
    EXPECT_TRUE(ltc_preflight_passing());
}

// Arming LTC triggers under a policy that asks for a passing preflight runs
// it as preflight.check does: a failing show keeps them off and says why, a
// passing one arms them, and either outcome reaches the LTC readiness.
TEST_F(UnlockedFileWorkTest, ArmingLtcTriggersTakesThePreflightsOutcome) {
    timecode::TimecodeConfig config = engine->show().timecode_config();
    config.mode = timecode::TimecodeMode::external_ltc;
    config.runtime_policy = {.triggers_enabled = true,
                             .require_preflight_pass = true,
                             .allow_internal_clock = true,
                             .allow_external_ltc = true,
                             .allow_external_mtc = true};
    ASSERT_TRUE(engine->timecode_configure_full(config));
    cue::Cue missing = make_cue("a1", cue::CueType::audio, "Gone");
    missing.file_path = (dir.path() / "gone.wav").string();
    struct Case {
        std::vector<cue::Cue> show;
        bool armed;
    };
    const Case cases[] = {{{missing}, false}, {{make_cue("m1", cue::CueType::memo)}, true}};
    core::testing::Outbox outbox = core::testing::Outbox::attach(*engine);
    for (const Case& c : cases) {
        show_of(c.show);
        outbox.drain();
        EXPECT_EQ(call(1, "timecode.triggers.set_enabled", R"({"enabled":true})"), e2e::reply(1, "null"));
        engine->sync_state();
        EXPECT_EQ(engine->published_state().timecode_triggers_enabled, c.armed);
        EXPECT_EQ(ltc_preflight_passing(), c.armed);
        std::size_t blocked = 0;
        for (const json::Value& event : outbox.drain()) {
            if (*event.find("type")->as_string() == "timecode_trigger_enable_blocked") {
                EXPECT_EQ(*event.find("reason")->as_string(), "Preflight must pass before arming LTC cue triggers");
                ++blocked;
            }
        }
        EXPECT_EQ(blocked, c.armed ? 0u : 1u);
    }
}

// The status and the restores read whole shows from the folder: the
// interrupted write they complete first is completed with the lock free.
// The replies are the engine's own.
TEST_F(UnlockedFileWorkTest, AutosavesAreReadWithTheEngineLockFree) {
    const auto sink =
        std::make_shared<LockFreeLines>("completed the interrupted autosave", [this] { return engine_lock_free(); });
    diagnostics::attach_sink(sink);
    struct Case {
        const char* method;
        std::function<std::string()> expected;
    };
    const Case cases[] = {
        {"recovery.get_status", [this] { return reply(1, core::testing::recovery_get_status(*engine)); }},
        {"recovery.restore_latest", [] { return e2e::reply(1, R"({"from":"latest","restored":true})"); }},
    };
    for (const Case& c : cases) {
        autosaves_with_an_interrupted_write();
        const std::size_t logged = sink->lines().size();
        const std::string answered = call(1, c.method);
        EXPECT_EQ(answered, c.expected()) << c.method;
        EXPECT_EQ(sink->lines(), std::vector<bool>(logged + 1, true)) << c.method;
    }
    diagnostics::detach_sink(sink);

    // The restored show is the interrupted write's, and stays unsaved.
    const cue::CueRecords& cues = engine->show().cue_list().cues();
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues[cues.size() - 1].id.text, "g3");
    EXPECT_TRUE(engine->show().project_dirty());
}

TEST_F(UnlockedFileWorkTest, RestoreAndDiscardAnswerAsTheEngineDoes) {
    // Nothing written yet: the refusals are the engine's texts.
    EXPECT_EQ(call(1, "recovery.restore_latest"), e2e::error(1, -32000, "No latest autosave found"));
    EXPECT_EQ(call(2, "recovery.restore_previous"), e2e::error(2, -32000, "No previous autosave found"));

    show_of({make_cue("p1", cue::CueType::memo, "Previous")});
    ASSERT_TRUE(core::testing::autosave(*engine).value());
    show_of({make_cue("l1", cue::CueType::memo, "Latest")});
    ASSERT_TRUE(core::testing::autosave(*engine).value());
    show_of({});
    EXPECT_EQ(call(3, "recovery.restore_previous"), e2e::reply(3, R"({"from":"previous","restored":true})"));
    ASSERT_EQ(engine->show().cue_list().cues().size(), 1u);
    EXPECT_EQ(engine->show().cue_list().cues()[0].id.text, "p1");
    EXPECT_TRUE(engine->published_state().autosave_previous_path.has_value());

    // The files go, and the state stops naming the previous one.
    EXPECT_EQ(call(4, "recovery.discard"), e2e::reply(4, R"({"discarded":true})"));
    EXPECT_TRUE(fs::is_empty(*harness.autosave_dir));
    EXPECT_FALSE(engine->published_state().autosave_previous_path.has_value());
    EXPECT_EQ(call(5, "recovery.get_status"),
              e2e::reply(5, R"({"available":false,"has_latest":false,"has_previous":false,"latest":null,)"
                            R"("previous":null})"));
}

// Each request that changes the autosave folder looks for the previous
// generation after its file work, with the lock free; the state then names
// the file as it is.
TEST_F(UnlockedFileWorkTest, ThePreviousAutosaveIsLookedForWithTheEngineLockFree) {
    std::vector<bool> looks;  // whether the lock was free at each look
    const tiberlin::testing::FileLooks watch([&](std::string_view path) {
        if (path.ends_with("autosave-previous.lumatrel")) looks.push_back(engine_lock_free());
    });
    const std::string show_path = (dir.path() / "show.lumatrel").string();
    struct Case {
        const char* method;
        std::string params;
        bool previous_after;
    };
    const Case cases[] = {
        {"engine.autosave", "", false},  // the first generation has none before it
        {"engine.autosave", "", true},
        // A save retires the autosaves this engine wrote of the show it saves.
        {"project.save", R"({"path":")" + show_path + R"("})", false},
        {"recovery.discard", "", false},
    };
    std::uint64_t id = 0;
    for (const Case& c : cases) {
        show_of({make_cue("m" + std::to_string(id), cue::CueType::memo)});
        const std::size_t before = looks.size();
        const std::string answered = call(++id, c.method, c.params);
        EXPECT_EQ(answered.find("\"error\""), std::string::npos) << c.method << ": " << answered;
        EXPECT_GT(looks.size(), before) << c.method;
        EXPECT_EQ(looks, std::vector<bool>(looks.size(), true)) << c.method;
        EXPECT_EQ(engine->published_state().autosave_previous_path.has_value(), c.previous_after) << c.method;
    }
}

// waveform.get looks at the cue's file (its version, whether it opens) with
// the lock free, and answers from that look: a cached waveform of the file
// as it is, a file that is not there, a file to analyse.
TEST_F(UnlockedFileWorkTest, WaveformGetLooksAtTheCuesFileWithTheEngineLockFree) {
    const std::string gone = (dir.path() / "gone.wav").string();
    const std::string cached = (dir.path() / "cached.wav").string();
    const std::string fresh = (dir.path() / "fresh.wav").string();
    for (const std::string& path : {cached, fresh}) std::ofstream(path) << "RIFF";
    struct Case {
        const char* cue_id;
        std::string path;
        const char* status;
    };
    const Case cases[] = {{"a1", gone, "failed"}, {"a2", cached, "preview"}, {"a3", fresh, "loading"}};
    std::vector<cue::Cue> cues;
    for (const Case& c : cases) {
        cues.push_back(make_cue(c.cue_id, cue::CueType::audio));
        cues.back().file_path = c.path;
    }
    show_of(cues);
    const util::FileStamp stamp = *util::file_stamp(cached);
    core::CachedWaveform entry;
    entry.file_modified_seconds = stamp.modified_seconds;
    entry.file_modified_nanos = stamp.modified_nanos;
    entry.file_size = stamp.size;
    core::MediaWorkTestView::cache_entry(core::testing_view(*engine).media(), cached) = entry;

    std::vector<bool> looks;  // whether the lock was free at each look at a cue's file
    const tiberlin::testing::FileLooks watch([&](std::string_view path) {
        if (path.starts_with(dir.path().string())) looks.push_back(engine_lock_free());
    });
    std::uint64_t id = 0;
    for (const Case& c : cases) {
        const std::size_t before = looks.size();
        const auto answered = json::parse(call(++id, "waveform.get", R"({"cue_id":")" + std::string(c.cue_id) + "\"}"));
        ASSERT_TRUE(answered.has_value()) << c.cue_id;
        EXPECT_EQ(*answered->find("result")->find("status")->as_string(), c.status) << c.cue_id;
        EXPECT_GT(looks.size(), before) << c.cue_id;
        EXPECT_EQ(looks, std::vector<bool>(looks.size(), true)) << c.cue_id;
    }
}

// beat_grid.analyze and beat_grid.suggest_first_beat read the cue's file
// version with the lock free; a suggestion stored for that version answers.
TEST_F(UnlockedFileWorkTest, StoredTempoSuggestionsAnswerFromALookWithTheEngineLockFree) {
    const std::string sound = (dir.path() / "sound.wav").string();
    std::ofstream(sound) << "RIFF";
    cue::Cue cue = make_cue("a1", cue::CueType::audio);
    cue.file_path = sound;
    show_of({cue});
    const auto version = core::tempo_file_version(sound);
    ASSERT_TRUE(version.has_value());
    core::MediaWork& media = core::testing_view(*engine).media();
    analysis::BeatGridSuggestion grid;
    grid.bpm = 120;
    core::MediaWorkTestView::beat_grid_results(media)[sound] =
        core::StoredBeatGrid{grid, version->size, version->modified_ms, std::nullopt};
    core::MediaWorkTestView::first_beat_results(media)[sound] =
        core::StoredFirstBeat{analysis::FirstBeatSuggestion{}, version->size, version->modified_ms, 120.0};

    std::vector<bool> looks;  // whether the lock was free at each look at the file
    const tiberlin::testing::FileLooks watch([&](std::string_view path) {
        if (path == sound) looks.push_back(engine_lock_free());
    });
    const std::pair<const char*, const char*> requests[] = {
        {"beat_grid.analyze", R"({"cue_id":"a1"})"},
        {"beat_grid.suggest_first_beat", R"({"cue_id":"a1","bpm":120})"},
    };
    std::uint64_t id = 0;
    for (const auto& [method, params] : requests) {
        const std::size_t before = looks.size();
        ++id;
        EXPECT_EQ(call(id, method, params), e2e::reply(id, R"({"status":"completed"})")) << method;
        EXPECT_GT(looks.size(), before) << method;
        EXPECT_EQ(looks, std::vector<bool>(looks.size(), true)) << method;
    }
}

// Cue edits and relinks look at a media file they name (its length,
// whether it opens, an audio file's version for its waveform)
// before they take the engine lock, and the edit takes those looks: it
// makes none of its own with the lock held. An update that names no file
// looks at its cue's own with the lock let go. Each cue then has the
// readiness its file gives it: a file that is there and opens, a file that
// is not there, a waveform known, a decode failure known for the file as it
// is.
TEST_F(UnlockedFileWorkTest, CueEditsLookAtANewMediaFileWithTheEngineLockFree) {
    tiberlin::testing::MediaFixtures fx("edit-looks");
    const std::vector<std::int16_t> silence(2 * 4800, 0);
    const std::string sound = fx.wav_s16("sound.wav", 48000, 2, silence).string();
    const std::string cached = fx.wav_s16("cached.wav", 48000, 2, silence).string();
    const std::string broken = fx.bytes("broken.wav", "not a sound").string();
    const std::string picture = fx.bytes("picture.png", "png").string();
    const std::string clip = fx.bytes("clip.mp4", "mp4").string();
    const std::string gone = fx.path("gone.wav").string();
    show_of({make_cue("a1", cue::CueType::audio), make_cue("v1", cue::CueType::video),
             make_cue("v2", cue::CueType::video), make_cue("i1", cue::CueType::image)});
    core::MediaWork& media = core::testing_view(*engine).media();
    core::MediaWorkTestView::cache_entry(media, cached) = core::CachedWaveform{};
    const util::FileStamp stamp = *util::file_stamp(broken);
    core::MediaWorkTestView::failures(media)[broken] =
        core::FailedMediaFile{stamp.modified_seconds, stamp.modified_nanos, stamp.size, "no audio stream"};

    std::vector<bool> looks;  // whether the lock was free at each look at a fixture
    const tiberlin::testing::FileLooks watch([&](std::string_view path) {
        if (path.starts_with(fx.dir().string())) looks.push_back(engine_lock_free_now());
    });
    const auto with = [](const char* member, const std::string& path) {
        return std::string(",\"") + member + "\":" + json::dump(json::Value(path));
    };
    struct Case {
        const char* method;
        std::string params;  // after the id or the kind
        const char* cue_id;  // of an update; a created cue is read from the reply
        cue::MediaReadiness readiness;
    };
    using enum cue::MediaReadiness;
    const Case cases[] = {
        {"cue.create", R"("cue_type":"audio")" + with("file_path", sound), nullptr, loading},
        {"cue.create", R"("cue_type":"audio")" + with("file_path", gone), nullptr, missing},
        {"cue.create", R"("cue_type":"audio")" + with("file_path", broken), nullptr, failed},
        {"cue.create", R"("cue_type":"image")" + with("file_path", picture), nullptr, ready},
        {"cue.update", R"("id":"a1")" + with("file_path", sound), "a1", loading},
        {"cue.update", R"("id":"a1","notes":"its own file")", "a1", loading},  // names no file
        {"cue.update", R"("id":"a1")" + with("file_path", cached), "a1", ready},
        {"cue.update", R"("id":"a1")" + with("file_path", broken), "a1", failed},
        {"cue.update", R"("id":"a1")" + with("file_path", gone), "a1", missing},
        {"cue.update", R"("id":"a1","name":"renamed")", "a1", missing},
        {"cue.relink_media_many", R"("updates":[{"cue_id":"a1","field":"file_path")" + with("path", broken) + R"(}])",
         "a1", failed},
        {"media.relink_intelligent", R"("cue_id":"a1","field":"file_path")" + with("path", gone), "a1", missing},
        {"cue.update", R"("id":"v1")" + with("video_path", clip), "v1", ready},
        {"cue.update", R"("id":"v1")" + with("video_path", gone), "v1", missing},
        {"cue.update", R"("id":"v2")" + with("file_path", sound), "v2", unloaded},  // a video cue's is its video's
        {"cue.update", R"("id":"i1")" + with("image_path", picture), "i1", ready},
        // The first item's cue; the others name the same file or another.
        {"cue.create_many",
         R"("items":[{"cue_type":"audio")" + with("file_path", broken) + R"(},{"cue_type":"audio")" +
             with("file_path", broken) + R"(},{"cue_type":"image")" + with("file_path", picture) + "}]",
         nullptr, failed},
    };
    std::uint64_t id = 0;
    for (const Case& c : cases) {
        const std::string label = std::string(c.method) + " " + c.params;
        looks.clear();
        const auto answered = json::parse(call(++id, c.method, "{" + c.params + "}"));
        ASSERT_TRUE(answered.has_value()) << label;
        const json::Value* result = answered->find("result");
        ASSERT_NE(result, nullptr) << label;
        const json::Value& created = result->is_array() ? result->as_array()->front() : *result;
        const std::string cue_id = c.cue_id ? c.cue_id : *created.find("id")->as_string();
        const cue::Cue* cue = engine->show().cue_list().find(cue::CueId(cue_id));
        ASSERT_NE(cue, nullptr) << label;
        EXPECT_EQ(cue->readiness, c.readiness) << label;
        EXPECT_FALSE(looks.empty()) << label;
        EXPECT_EQ(looks, std::vector<bool>(looks.size(), true)) << label;
    }
}

// The search for missing media relinks what it finds with the files looked
// at before it takes the engine lock, the relinked cue's readiness too.
TEST_F(UnlockedFileWorkTest, MissingMediaFoundIsLookedAtWithTheEngineLockFree) {
    tiberlin::testing::MediaFixtures fx("found-looks");
    const std::filesystem::path found = fx.path("Audio") / "found.wav";
    std::filesystem::create_directories(found.parent_path());
    std::ofstream(found) << "not a sound";
    const util::FileStamp stamp = *util::file_stamp(found.string());
    core::MediaWorkTestView::failures(core::testing_view(*engine).media())[found.string()] =
        core::FailedMediaFile{stamp.modified_seconds, stamp.modified_nanos, stamp.size, "no audio stream"};
    engine->show().set_project_path((fx.dir() / "Gala.json").string());
    cue::Cue cue = make_cue("a1", cue::CueType::audio);
    cue.file_path = "/gone-away/found.wav";
    show_of({cue});

    std::vector<bool> looks;  // whether the lock was free at each look at the found file
    const tiberlin::testing::FileLooks watch([&](std::string_view path) {
        if (path == found.string()) looks.push_back(engine_lock_free_now());
    });
    EXPECT_EQ(call(1, "media.resolve_missing_media"),
              reply(1, *json::parse(R"({"ambiguous":0,"missing":0,"resolved":1})")));
    const cue::Cue* relinked = engine->show().cue_list().find(cue::CueId("a1"));
    ASSERT_NE(relinked, nullptr);
    EXPECT_EQ(relinked->file_path, found.string());
    EXPECT_EQ(relinked->readiness, cue::MediaReadiness::failed);
    EXPECT_FALSE(looks.empty());
    EXPECT_EQ(looks, std::vector<bool>(looks.size(), true));
}

// Template applies look at the media files of the cues they make with the
// engine lock let go once (the files are read from the library under it),
// and each new cue's readiness takes those looks: an audio file that opens,
// one that is not there, one whose decode failed as it is, a group's audio
// and video children. Each apply is one undo step. A capture of show cues
// as a template and a preview classify the files as there or not with the
// lock free too.
TEST_F(UnlockedFileWorkTest, TemplateAppliesAndPreviewsLookAtTheirFilesWithTheEngineLockFree) {
    tiberlin::testing::MediaFixtures fx("template-looks");
    const std::vector<std::int16_t> silence(2 * 4800, 0);
    const std::string sound = fx.wav_s16("sound.wav", 48000, 2, silence).string();
    const std::string broken = fx.bytes("broken.wav", "not a sound").string();
    const std::string clip = fx.bytes("clip.mp4", "mp4").string();
    const std::string gone = fx.path("gone.wav").string();
    const util::FileStamp stamp = *util::file_stamp(broken);
    core::MediaWorkTestView::failures(core::testing_view(*engine).media())[broken] =
        core::FailedMediaFile{stamp.modified_seconds, stamp.modified_nanos, stamp.size, "no audio stream"};
    const auto audio = [](const char* id, const std::string& path) {
        cue::Cue made = make_cue(id, cue::CueType::audio);
        made.file_path = path;
        return made;
    };
    cue::Cue video = make_cue("gv", cue::CueType::video);
    video.video_path = clip;
    show_of({make_cue("m1", cue::CueType::memo), audio("a1", sound), audio("a2", gone), audio("a3", broken),
             core::testing::group("g1", cue::GroupMode::scene), core::testing::child_of(audio("ga", sound), "g1"),
             core::testing::child_of(video, "g1")});
    std::vector<bool> looks;  // whether the lock was free at each look at a fixture
    const tiberlin::testing::FileLooks watch([&](std::string_view path) {
        if (path.starts_with(fx.dir().string())) looks.push_back(engine_lock_free_now());
    });
    // The names of the media items of a template or a preview not there.
    const auto unresolved_media = [](const std::string& answered) {
        std::vector<std::string> names;
        const auto parsed = json::parse(answered);
        const json::Value* summary =
            parsed && parsed->find("result") ? parsed->find("result")->find("dependency_summary") : nullptr;
        const json::Value* items = summary ? summary->find("items") : nullptr;
        EXPECT_TRUE(items && items->is_array()) << answered;
        if (!items || !items->is_array()) return names;
        for (const json::Value& item : *items->as_array()) {
            if (*item.find("kind")->as_string() == "media" && *item.find("classification")->as_string() == "unresolved")
                names.push_back(*item.find("name")->as_string());
        }
        return names;
    };

    // A capture classifies its cues' files with the lock free as well.
    const auto template_of = [&](const char* method, const char* cue_id, std::vector<std::string> unresolved) {
        looks.clear();
        const std::string answered = call(1, method, R"({"cue_id":")" + std::string(cue_id) + "\"}");
        EXPECT_EQ(unresolved_media(answered), unresolved) << method << " " << cue_id;
        EXPECT_FALSE(looks.empty()) << method << " " << cue_id;
        EXPECT_EQ(looks, std::vector<bool>(looks.size(), true)) << method << " " << cue_id;
        const auto made = json::parse(answered);
        return made && made->find("result") ? *made->find("result")->find("id")->as_string() : std::string();
    };
    const std::string sound_template = template_of("template.create_cue_from_cue", "a1", {});
    const std::string gone_template = template_of("template.create_cue_from_cue", "a2", {"gone.wav"});
    const std::string broken_template = template_of("template.create_cue_from_cue", "a3", {});
    const std::string group_template = template_of("template.create_group_from_cue", "g1", {});

    struct Case {
        const char* method;
        const std::string& template_id;
        std::vector<std::optional<cue::MediaReadiness>> readiness;  // of each new cue; none for a group's root
        std::vector<std::string> unresolved;                        // the preview's media items not there
    };
    using enum cue::MediaReadiness;
    const Case cases[] = {
        {"cue", sound_template, {loading}, {}},
        {"cue", gone_template, {missing}, {"gone.wav"}},
        {"cue", broken_template, {failed}, {}},
        {"group", group_template, {std::nullopt, loading, ready}, {}},
    };
    std::uint64_t id = 1;
    for (const Case& c : cases) {
        const std::string params = R"({"template_id":")" + c.template_id + R"(","cue_id":"m1"})";
        const std::string label = std::string(c.method) + " " + c.template_id;

        looks.clear();
        const std::string previewed = call(++id, std::string("template.preview_apply_") + c.method, params);
        EXPECT_EQ(unresolved_media(previewed), c.unresolved) << label;
        EXPECT_FALSE(looks.empty()) << label;
        EXPECT_EQ(looks, std::vector<bool>(looks.size(), true)) << label;

        looks.clear();
        const std::uint64_t steps = engine->show().journal().status().count;
        const auto applied = json::parse(call(++id, std::string("template.apply_") + c.method, params));
        ASSERT_TRUE(applied.has_value()) << label;
        const json::Value* result = applied->find("result");
        ASSERT_NE(result, nullptr) << label;
        std::vector<std::string> ids;
        if (result->is_array()) {
            for (const json::Value& made : *result->as_array()) ids.push_back(*made.as_string());
        } else {
            ids.push_back(*result->as_string());
        }
        ASSERT_EQ(ids.size(), c.readiness.size()) << label;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const cue::Cue* made = engine->show().cue_list().find(cue::CueId(ids[i]));
            ASSERT_NE(made, nullptr) << label;
            if (c.readiness[i]) {
                EXPECT_EQ(made->readiness, *c.readiness[i]) << label << " " << i;
            }
        }
        EXPECT_EQ(engine->show().journal().status().count, steps + 1) << label;
        EXPECT_FALSE(looks.empty()) << label;
        EXPECT_EQ(looks, std::vector<bool>(looks.size(), true)) << label;
    }
}

// The lengths measured before the lock reach the cue: an audio cue takes
// its file's, a video cue its video's, a file without one leaves the cue's
// own, and an offset given with a file is checked against that file's length.
TEST_F(UnlockedFileWorkTest, CueUpdateTakesTheLengthsMeasuredBeforeTheLock) {
    tiberlin::testing::MediaFixtures fx("update-lengths");
    const std::string long_file = fx.tone_wav().string();  // 2.5 s
    const std::vector<std::int16_t> silence(2 * 48000, 0);
    const std::string short_file = fx.wav_s16("one.wav", 48000, 2, silence).string();  // 1 s
    const std::string video = fx.video_with_sound().string();
    const std::uint64_t video_ms = core::cue_edit::media_length_ms(video).value();
    const std::string gone = fx.path("gone.wav").string();
    show_of({make_cue("a1", cue::CueType::audio), make_cue("v1", cue::CueType::video)});
    const auto with = [](const char* member, const std::string& path, const char* more = "") {
        return std::string(",\"") + member + "\":" + json::dump(json::Value(path)) + more;
    };
    struct Case {
        const char* cue_id;
        std::string members;
        std::optional<std::string> refusal;
        std::uint64_t duration_ms, offset_ms;
    };
    // In order, on the cue as the case before left it.
    const Case cases[] = {
        {"a1", with("file_path", short_file), {}, 1000, 0},
        {"a1", with("file_path", long_file, R"(,"start_offset_ms":2000)"), {}, 2500, 2000},
        {"a1", with("file_path", gone, R"(,"start_offset_ms":2600)"), "Start offset must be less than duration", 2500,
         2000},
        {"a1", with("file_path", gone), {}, 2500, 2000},
        {"a1", with("file_path", short_file, R"(,"start_offset_ms":1500)"), {}, 1000, 0},
        {"v1", with("video_path", video), {}, video_ms, 0},
    };
    std::uint64_t id = 0;
    for (const Case& c : cases) {
        ++id;
        const std::string answered =
            call(id, "cue.update", R"({"id":")" + std::string(c.cue_id) + "\"" + c.members + "}");
        EXPECT_EQ(answered, c.refusal ? e2e::error(id, -32000, *c.refusal) : e2e::reply(id, "null")) << c.members;
        const cue::Cue* cue = engine->show().cue_list().find(cue::CueId(c.cue_id));
        ASSERT_NE(cue, nullptr);
        EXPECT_EQ(cue->duration_ms, c.duration_ms) << c.members;
        EXPECT_EQ(cue->start_offset_ms, c.offset_ms) << c.members;
    }
}

// Every edit of the template library writes the file (synced to disk) once
// the lock is let go: a write that fails logs it then, and the edit stands.
TEST_F(UnlockedFileWorkTest, TemplateLibraryEditsWriteTheFileWithTheEngineLockFree) {
    Harness h;
    // Its folder is a file: every write fails and says so.
    h.templates_path = dir.path() / "plain" / "templates.json";
    { std::ofstream(dir.path() / "plain") << "x"; }
    auto made = h.make();
    core::Engine* edited = made.get();
    const EngineHandle library_handle = make_engine_handle(std::move(made));
    edited->show().edit_cue_list().assign(std::vector<cue::Cue>{make_cue("m1", cue::CueType::memo, "Memo"),
                                                                core::testing::group("g1", cue::GroupMode::scene)});
    const auto sink =
        std::make_shared<LockFreeLines>("Failed to save template library", [&] { return lock_free(library_handle); });
    diagnostics::attach_sink(sink);
    const auto request = [&](std::uint64_t id, const std::string& method, const std::string& params) {
        const std::string answered = testing::call_line(library_handle, id, method, params);
        EXPECT_EQ(answered.find("\"error\""), std::string::npos) << method << ": " << answered;
        const auto parsed = json::parse(answered);
        return parsed ? *parsed->find("result") : json::Value();
    };
    const std::size_t defaults = request(1, "template.create_default", "{}").find("templates")->as_array()->size();
    const json::Value cue_template = request(2, "template.create_cue_from_cue", R"({"cue_id":"m1"})");
    request(3, "template.create_group_from_cue", R"({"cue_id":"g1"})");
    request(4, "template.create_property_preset_from_cue", R"({"cue_id":"m1","field_names":["notes"]})");
    const std::string id = R"({"id":")" + *cue_template.find("id")->as_string() + "\"";
    request(5, "template.rename", id + R"(,"name":"Renamed"})");
    request(6, "template.delete", id + "}");
    diagnostics::detach_sink(sink);
    EXPECT_EQ(sink->lines(), std::vector<bool>(6, true));
    // The edits stand in memory: the defaults, the group and the preset.
    EXPECT_EQ(edited->template_library().templates.size(), defaults + 2);

    // A library at a file takes the last edit's library.
    const fs::path file = dir.path() / "templates.json";
    Harness writing;
    writing.templates_path = file;
    const EngineHandle written = make_engine_handle(writing.make());
    const std::string answered = testing::call_line(written, 7, "template.create_default");
    const templates::TemplateLibrary library = lock_engine(written)->template_library();
    EXPECT_EQ(answered, reply(7, json::to_value(library)));
    EXPECT_EQ(tiberlin::testing::read_file(file), templates::write_template_library(library));
}

// The binding edits write this workstation's bindings file once the lock is
// let go: an edit made while the engine leaves its file writes leaves its
// write to the lock holder's AfterUnlock, and each request leaves its own,
// written before it answers. Two edits in
// a row leave the second's bindings on disk; a write that fails logs it, and
// the edit stands. The replies are the engine's.
TEST_F(UnlockedFileWorkTest, BindingEditsWriteTheBindingsFileOnceTheLockIsLetGo) {
    Harness h;
    h.config_dir = dir.path() / "config";
    h.with_backend();
    auto made = h.make();
    core::Engine* edited = made.get();
    const EngineHandle bindings_handle = make_engine_handle(std::move(made));
    const std::optional<audio::AudioBindingStore> store = edited->outputs().audio().binding_store();
    ASSERT_TRUE(store.has_value());
    const fs::path file = store->file_path(std::nullopt);
    const auto request = [&](std::uint64_t id, const std::string& method, const std::string& params) {
        return testing::call_line(bindings_handle, id, method, params);
    };
    // The reply to a binding of the master bus is its resolution as the
    // engine then gives it.
    const auto bind = [&](std::uint64_t id, const std::string& params) {
        const std::string answered = request(id, "audio.bindings.set", params);
        for (const audio::ResolvedAudioBinding& resolved : lock_engine(bindings_handle)->resolve_audio_bindings_now()) {
            if (resolved.bus_id == audio::kMasterBusId) {
                EXPECT_EQ(answered, reply(id, json::to_value(resolved)));
            }
        }
    };
    const std::string bind_both = R"({"bus_id":"master","device_name":"Virtual Out","first_channel":0,)"
                                  R"("channel_count":2})";
    const std::string bind_second = R"({"bus_id":"master","device_name":"Virtual Out","first_channel":1,)"
                                    R"("channel_count":1,"delay_ms":5})";
    const std::string unbind = R"({"bus_id":"master"})";
    const auto on_disk = [&] { return store->load(std::nullopt).value(); };
    const auto in_memory = [&] { return lock_engine(bindings_handle)->outputs().audio().bindings(); };

    {
        // A request that left its write to a holder after it would leave
        // the file behind its edit here.
        edited->leave_file_writes(true);
        bind(1, bind_both);
        bind(2, bind_second);
        ASSERT_TRUE(on_disk().contains("master"));
        EXPECT_EQ(on_disk().at("master").first_channel, 1);
        EXPECT_EQ(on_disk(), in_memory());
        EXPECT_EQ(request(3, "audio.bindings.remove", unbind), e2e::reply(3, "null"));
        EXPECT_FALSE(on_disk().contains("master"));
        bind(4, bind_both);
        EXPECT_EQ(on_disk(), in_memory());

        // An edit made while writes are left is on disk only once its
        // holder's AfterUnlock is done, the last edit's bindings.
        edited->leave_file_writes(true);
        ASSERT_TRUE(edited->set_audio_binding("master", "Virtual Out", 1, 1, true, 0.0f, true, std::nullopt));
        ASSERT_TRUE(edited->remove_audio_binding("master"));
        edited->leave_file_writes(false);
        EXPECT_EQ(on_disk().at("master").first_channel, 0);
        edited->take_after_unlock().finish();
        EXPECT_EQ(on_disk(), in_memory());
        EXPECT_FALSE(on_disk().contains("master"));
    }

    // A folder in the file's place: every write fails and says so, with the
    // lock free.
    fs::remove(file);
    fs::create_directories(file / "taken");
    const auto sink =
        std::make_shared<LockFreeLines>("Failed to save audio bindings", [&] { return lock_free(bindings_handle); });
    diagnostics::attach_sink(sink);
    bind(5, bind_second);
    EXPECT_EQ(in_memory().at("master").first_channel, 1);
    EXPECT_EQ(request(6, "audio.bindings.remove", unbind), e2e::reply(6, "null"));
    EXPECT_FALSE(in_memory().contains("master"));
    diagnostics::detach_sink(sink);
    EXPECT_EQ(sink->lines(), std::vector<bool>(2, true));
}

// ltc.input.configure checks under the lock, writes the binding file with it
// let go and applies the binding once it is written: the refusals come in
// their order and write nothing, and two bindings in a row leave the second
// on disk and in force.
TEST_F(UnlockedFileWorkTest, LtcInputBindingRefusalsKeepTheirOrderAndTheLastBindingIsWritten) {
    const std::string far_channel = R"({"enabled":true,"channel":300})";
    // No configuration folder here: the channel is refused first, then the folder.
    EXPECT_EQ(call(1, "ltc.input.configure", far_channel), e2e::error(1, -32000, "LTC input channel is out of range"));
    EXPECT_EQ(call(2, "ltc.input.configure", "{}"),
              e2e::error(2, -32000, "Lumatrel configuration directory unavailable"));
    ASSERT_EQ(call(3, "engine.set_show_lock", R"({"locked":true})"), e2e::reply(3, "null"));
    EXPECT_EQ(call(4, "ltc.input.configure", far_channel), e2e::error(4, -32000, "Show is locked"));

    Harness h;
    h.config_dir = dir.path() / "config";
    const EngineHandle configured = make_engine_handle(h.make());
    const fs::path file = *h.config_dir / "ltc-input.json";
    EXPECT_EQ(testing::call_line(configured, 5, "ltc.input.configure", far_channel),
              e2e::error(5, -32000, "LTC input channel is out of range"));
    EXPECT_FALSE(fs::exists(file));
    const std::string first = testing::call_line(configured, 6, "ltc.input.configure",
                                                 R"({"enabled":true,"device_name_label":"Rack","channel":2})");
    const std::string second = testing::call_line(configured, 7, "ltc.input.configure", R"({"channel":4})");
    const timecode::LtcInputConfig in_force = lock_engine(configured)->ltc_input_status().config;
    // The reply is the one-call configure's.
    Harness one_call;
    one_call.config_dir = dir.path() / "one_call";
    EXPECT_EQ(second, reply(7, json::to_value(core::testing::ltc_input_configure(*one_call.make(), in_force).value())));
    EXPECT_NE(first.find(R"("device_name_label":"Rack")"), std::string::npos) << first;
    EXPECT_EQ(in_force.channel, 4);
    EXPECT_FALSE(in_force.enabled);
    EXPECT_EQ(timecode::ltc_input::load_config_at(file).value(), in_force);
}

// An engine that plays on a virtual device, for the tests that listen to
// what a request set sounding.
struct PlayingEngine {
    PlayingEngine() {
        harness.devices->add("Virtual Out", 2, true);
        core::EngineEnvironment env = harness.environment();
        env.audio_backend_factory = [host = rig.host()](const std::optional<std::string>& name) {
            return audio::open_routed_devio_backend(host, name);
        };
        handle = make_engine_handle(std::make_unique<core::Engine>(std::move(env)));
    }
    // Whether another thread could take the engine lock right now.
    bool lock_free() const {
        bool free = false;
        std::thread([&] { free = handle->try_lock_for(std::chrono::seconds(0)).has_value(); }).join();
        return free;
    }

    tiberlin::testing::VirtualAudioRig rig{
        R"([{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true,"record":"out.wav"}])"};
    Harness harness;
    EngineHandle handle;
};

// Two seconds of mono whose every sample tells its frame.
constexpr float kFrameStep = 1.0f / 131072;
std::vector<float> frame_ramp() {
    std::vector<float> ramp(96'000);
    for (std::size_t frame = 0; frame < ramp.size(); ++frame) ramp[frame] = static_cast<float>(frame) * kFrameStep;
    return ramp;
}

// A preview's start and seek, and a playing show cue's seek and scrub, open
// their file with the lock let go and play from where they were asked to:
// the engine takes the stream opened ahead. A start on a device not open
// yet opens under the lock, as one that fails ahead opens again there to
// say why.
TEST_F(UnlockedFileWorkTest, PreviewsAndSeeksOpenTheirFileWithTheEngineLockFree) {
    PlayingEngine playing;
    tiberlin::testing::VirtualAudioRig& rig = playing.rig;
    const EngineHandle& played = playing.handle;

    std::vector<float> ramp = frame_ramp();
    tiberlin::testing::MediaFixtures fx("ahead-opens");
    cue::Cue cue = make_cue("a1", cue::CueType::audio);
    cue.file_path = fx.wav_float("ramp.wav", 48000, 1, ramp).string();
    cue.duration_ms = 2000;
    cue::Cue gone = make_cue("a2", cue::CueType::audio);
    gone.file_path = fx.path("gone.wav").string();
    // The same a half higher.
    for (float& sample : ramp) sample += 0.5f;
    cue::Cue moved = cue;
    moved.file_path = fx.wav_float("higher.wav", 48000, 1, ramp).string();
    const auto show = [&](const cue::Cue& first) {
        auto engine = lock_engine(played);
        engine->show().edit_cue_list().assign({first, gone});
        engine->sync_state();
    };
    show(cue);

    std::vector<bool> looks;          // whether the lock was free at each look at a fixture
    std::function<void()> meanwhile;  // done at the first look with the lock free, as a tick might
    const tiberlin::testing::FileLooks watch([&](std::string_view path) {
        if (path.starts_with(fx.dir().string())) {
            const bool free = playing.lock_free();
            looks.push_back(free);
            if (free && meanwhile) std::exchange(meanwhile, nullptr)();
        }
    });
    struct Case {
        const char* method;
        std::string params;
        std::vector<bool> looks;  // at each look, whether the lock was free
        // The voice's position after the request; none for a refusal.
        std::optional<std::uint64_t> from;
    };
    std::uint64_t id = 0;
    const auto run = [&](const Case& c, std::function<void()> changed = {}, float base = 0) {
        const std::string label = std::string(c.method) + " " + c.params;
        looks.clear();
        meanwhile = std::move(changed);
        ++id;
        const std::string answered = testing::call_line(played, id, c.method, c.params);
        EXPECT_EQ(answered,
                  c.from ? e2e::reply(id, "null")
                         : e2e::error(id, -32000, "Preview play failed: Cannot open audio: No such file or directory"))
            << label;
        EXPECT_EQ(looks, c.looks) << label;
        if (!c.from) return;
        const std::vector<float> out = rig.pump(480);
        ASSERT_EQ(out.size(), 960u) << label;
        const std::uint64_t first = *c.from * 48;
        for (std::size_t frame = 0; frame < 480; ++frame)
            ASSERT_EQ(out[2 * frame], static_cast<float>(first + frame) * kFrameStep + base)
                << label << " frame " << frame;
    };
    const Case previews[] = {
        // Nothing has opened the route's device yet: its rate is not known.
        {"cue.preview_start", R"({"id":"a1"})", {false}, 0},
        {"cue.preview_start", R"({"id":"a1","start_offset_ms":500})", {true}, 500},
        {"cue.preview_seek", R"({"id":"a1","position_ms":1000})", {true}, 1000},
        {"cue.preview_seek_or_set_cursor", R"({"id":"a1","position_ms":1200})", {true}, 1200},
        // The open that failed ahead says why: the file is not tried again.
        {"cue.preview_start", R"({"id":"a2"})", {true}, std::nullopt},
    };
    for (const Case& c : previews) run(c);
    // The cue's file changed while its stream was opened ahead: the start
    // plays the file the cue now has.
    run(
        {"cue.preview_start", R"({"id":"a1","start_offset_ms":800})", {true, false}, 800}, [&] { show(moved); }, 0.5f);
    show(cue);

    {
        // The show cue the seeks move; its GO opens its file under the lock.
        auto engine = lock_engine(played);
        ASSERT_TRUE(engine->preview_stop());
        ASSERT_TRUE(core::testing_view(*engine).go_cue_id(cue::CueId("a1")));
    }
    (void)rig.pump(480);
    const Case seeks[] = {
        {"cue.seek", R"({"id":"a1","position_ms":1500})", {true}, 1500},
        {"cue.scrub", R"({"id":"a1","position_ms":300})", {true}, 300},
        {"cue.preview_seek_or_set_cursor", R"({"id":"a1","position_ms":700})", {true}, 700},
    };
    for (const Case& c : seeks) run(c);
}

// The voice tracks a preview starts, and those a seek moves, are looked at,
// measured and opened with the lock let go as their cue's file is: each
// plays from where it joins its cue. A track whose file is not there is
// refused as before, from the look made ahead.
TEST_F(UnlockedFileWorkTest, VoiceTracksOfPreviewsAndSeeksAreOpenedWithTheEngineLockFree) {
    PlayingEngine playing;
    tiberlin::testing::VirtualAudioRig& rig = playing.rig;
    const EngineHandle& played = playing.handle;

    // The cue's own file is silent; its tracks' tell their frame, so what
    // sounds is where the tracks play from.
    const std::vector<float> ramp = frame_ramp();
    tiberlin::testing::MediaFixtures fx("ahead-tracks");
    cue::Cue cue = make_cue("a1", cue::CueType::audio);
    cue.file_path = fx.wav_float("silence.wav", 48000, 1, std::vector<float>(96'000, 0.0f)).string();
    cue.duration_ms = 2000;
    const auto track = [&](std::string id, cue::ActorVoiceTrackMode mode, std::string path) {
        cue::ActorVoiceTrack t;
        t.id = std::move(id);
        t.file_path = std::move(path);
        t.mode = mode;
        return t;
    };
    const std::string ramp_path = fx.wav_float("ramp.wav", 48000, 1, ramp).string();
    cue.actor_voice_tracks = {track("rehearsal", cue::ActorVoiceTrackMode::rehearsal_only, ramp_path),
                              track("show", cue::ActorVoiceTrackMode::show_enabled, ramp_path)};
    cue::Cue missing = cue;
    missing.id = cue::CueId("a2");
    missing.actor_voice_tracks = {track("gone", cue::ActorVoiceTrackMode::rehearsal_only, fx.path("gone.wav"))};
    {
        auto engine = lock_engine(played);
        engine->show().edit_cue_list().assign({cue, missing});
        engine->sync_state();
    }

    std::vector<bool> looks;  // whether the lock was free at each look at a fixture
    const tiberlin::testing::FileLooks watch([&](std::string_view path) {
        if (path.starts_with(fx.dir().string())) looks.push_back(playing.lock_free());
    });
    const auto rows = [&] {
        std::vector<std::string> out;
        auto engine = lock_engine(played);
        for (const core::ActorVoiceTrackRuntime& row : engine->outputs().audio().voice_tracks().rows())
            out.push_back(row.cue_id.text + "/" + row.track_id + " " + json::debug_name(row.status) + " " +
                          std::to_string(row.playhead_ms) + (row.error_message ? " " + *row.error_message : ""));
        return out;
    };
    struct Case {
        const char* method;
        std::string params;
        bool lock_free;                     // at every look
        std::optional<std::uint64_t> from;  // where the tracks sound from; none: silence
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        // Nothing has opened the route's device yet: the files are looked at
        // under the lock, as before.
        {"cue.preview_start", R"({"id":"a1"})", false, 0, {"a1/rehearsal Running 0"}},
        {"cue.preview_start", R"({"id":"a1","start_offset_ms":500})", true, 500, {"a1/rehearsal Running 500"}},
        {"cue.preview_seek", R"({"id":"a1","position_ms":1000})", true, 1000, {"a1/rehearsal Running 1000"}},
        {"cue.preview_start",
         R"({"id":"a2"})",
         true,
         std::nullopt,
         {"a2/gone Error 0 Support file not found: " + fx.path("gone.wav").string()}},
    };
    std::uint64_t id = 0;
    const auto run = [&](const Case& c) {
        const std::string label = std::string(c.method) + " " + c.params;
        looks.clear();
        ++id;
        EXPECT_EQ(testing::call_line(played, id, c.method, c.params), e2e::reply(id, "null")) << label;
        ASSERT_FALSE(looks.empty()) << label;
        EXPECT_EQ(looks, std::vector<bool>(looks.size(), c.lock_free)) << label;
        EXPECT_EQ(rows(), c.rows) << label;
        const std::vector<float> out = rig.pump(480);
        ASSERT_EQ(out.size(), 960u) << label;
        for (std::size_t frame = 0; frame < 480; ++frame) {
            const float wanted = c.from ? static_cast<float>(*c.from * 48 + frame) * kFrameStep : 0.0f;
            ASSERT_EQ(out[2 * frame], wanted) << label << " frame " << frame;
        }
    };
    for (const Case& c : cases) run(c);

    {
        // The show cue the seek moves; its GO opens its files under the lock.
        auto engine = lock_engine(played);
        ASSERT_TRUE(engine->preview_stop());
        ASSERT_TRUE(core::testing_view(*engine).go_cue_id(cue::CueId("a1")));
    }
    (void)rig.pump(480);
    run({"cue.seek",
         R"({"id":"a1","position_ms":1500})",
         true,
         1500,
         {"a2/gone Error 0 Support file not found: " + fx.path("gone.wav").string(), "a1/show Running 1500"}});
}

// A cue fired by its timecode trigger, mid-show on the tick, finds its
// stream opened ahead with the lock free: the tick that fires it looks at
// no file, and the device plays the cue from its start.
TEST_F(UnlockedFileWorkTest, ATimecodeTriggeredCueStartsWithNoFileLookUnderTheLock) {
    PlayingEngine playing;
    tiberlin::testing::VirtualAudioRig& rig = playing.rig;
    const EngineHandle& played = playing.handle;

    tiberlin::testing::MediaFixtures fx("timecode-ahead");
    cue::Cue cue = make_cue("a1", cue::CueType::audio);
    cue.file_path = fx.wav_float("ramp.wav", 48000, 1, frame_ramp()).string();
    cue.duration_ms = 2000;
    cue.start_offset_ms = 500;
    cue.timecode_trigger = cue::TimecodeTrigger{true, "00:00:02:00", cue::TimecodeTriggerPolicy::fire_once};
    {
        auto engine = lock_engine(played);
        engine->show().edit_cue_list().assign({cue});
        engine->sync_state();
        // A preview opens the route's device: its rate is known from here on.
        ASSERT_TRUE(engine->preview_start(cue::CueId("a1"), std::nullopt));
        ASSERT_TRUE(engine->preview_stop());
        timecode::TimecodeConfig config;
        config.mode = timecode::TimecodeMode::internal;
        config.start_timecode = "00:00:00:00";
        config.runtime_policy = {true, true, true, true, true};
        ASSERT_TRUE(engine->timecode_configure_full(config));
        engine->timecode_triggers_set_enabled(true);
        ASSERT_TRUE(engine->timecode_start());
    }
    (void)rig.pump(480);
    const auto tick_after = [&](std::uint64_t ms) {
        playing.harness.clock->advance(std::chrono::milliseconds(ms));
        auto engine = lock_engine(played);
        core::testing_view(*engine).process_timers();
        return core::testing_view(*engine).media().has_preloads_in_flight();
    };
    // The ticks ahead of the trigger ask for its stream, made off the lock.
    for (int i = 0; i < 5000 && tick_after(0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(tick_after(0));

    std::vector<std::string> looked;
    {
        const tiberlin::testing::FileLooks watch([&](std::string_view path) {
            if (path.starts_with(fx.dir().string())) looked.emplace_back(path);
        });
        (void)tick_after(2100);
    }
    EXPECT_EQ(looked, std::vector<std::string>{});
    {
        auto engine = lock_engine(played);
        EXPECT_TRUE(core::testing_view(*engine).playback().timers().has(cue::CueId("a1")));
    }
    const std::vector<float> out = rig.pump(480);
    ASSERT_EQ(out.size(), 960u);
    for (std::size_t frame = 0; frame < 480; ++frame)
        ASSERT_EQ(out[2 * frame], static_cast<float>(500 * 48 + frame) * kFrameStep) << "frame " << frame;
}

// engine.validate_show opens every media cue's file with the lock free, the
// missing one and the one that is no sound alike, and answers what the
// check gives on the show's records.
TEST_F(UnlockedFileWorkTest, ShowValidationOpensTheMediaFilesWithTheEngineLockFree) {
    const fs::path words = dir.path() / "words.wav";
    std::ofstream(words) << "these are words, not sound";
    const fs::path gone = dir.path() / "gone.wav";
    cue::Cue spoken = make_cue("a1", cue::CueType::audio);
    spoken.file_path = words.string();
    cue::Cue missing = make_cue("a2", cue::CueType::audio);
    missing.file_path = gone.string();
    show_of({spoken, missing, make_cue("m1", cue::CueType::memo)});

    std::vector<std::string> looked;
    std::vector<bool> looks;  // whether the lock was free at each look at a cue's file
    const tiberlin::testing::FileLooks watch([&](std::string_view path) {
        if (path != words.string() && path != gone.string()) return;
        looked.emplace_back(path);
        looks.push_back(engine_lock_free_now());
    });
    const std::string answer = call(1, "engine.validate_show");
    const std::vector<core::ValidationDiagnostic> expected = core::validate_show_cues(engine->show().cue_list().cues());
    EXPECT_EQ(expected.size(), 2u);
    EXPECT_EQ(answer, reply(1, json::to_value(expected)));
    EXPECT_NE(std::find(looked.begin(), looked.end(), words.string()), looked.end());
    EXPECT_NE(std::find(looked.begin(), looked.end(), gone.string()), looked.end());
    EXPECT_EQ(looks, std::vector<bool>(looks.size(), true));
}

}  // namespace
}  // namespace tiberlin::ipc::server
