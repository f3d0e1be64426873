/*
 * Checks what an engine is like straight after it is built and how a few of its basic operations
 * behave. A case first sets up the harness (devices, backend, configuration folder), then makes
 * the engine, which takes that setup in during construction. Results are read from the state as
 * JSON, from the published state or from the outputs. The later cases cover the show lock,
 * shutdown, cue lookup and the engine's clock, and reach inner parts through test views where
 * there is no public way in.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio/bindings.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/state/engine_status.hpp"
#include "inputs/profiles.hpp"
#include "json/json.hpp"
#include "runtime_events/runtime_event.hpp"
#include "support/capture_sink.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"
#include "support/media_work_view.hpp"
#include "support/playback_view.hpp"
#include "support/test_ids.hpp"
#include "timecode/active_cue_ltc_output.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"

namespace tiberlin::core::testing {
namespace {

namespace fs = std::filesystem;

TEST(EngineConstruction, NewEngineStateIsTheStartingSnapshot) {
    Harness h;
    auto engine = h.make();
    const json::Value state = state_value(*engine);

    EXPECT_EQ(member(state, "engine_status"), json::Value("Starting"));
    EXPECT_EQ(member(state, "current_project_name"), json::Value("Untitled Show"));
    EXPECT_EQ(json::dump(member(state, "audio_buses")),
              R"([{"id":"master","muted":false,"name":"Master","role":"main","volume":1.0}])");
    EXPECT_EQ(json::dump(member(state, "logical_outputs")),
              R"([{"enabled":true,"id":"00000000-0000-0000-0000-000000000001","name":"Main Output"}])");

    // The output is looked up by its id, the same one that the list of logical outputs gives for
    // the main output.
    const json::Value& main = member(member(state, "program_output"), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(member(main, "display_mode"), json::Value("black"));
    EXPECT_EQ(member(main, "video_muted"), json::Value(true));
    EXPECT_TRUE(member(main, "source_cue_id").is_null());
    EXPECT_TRUE(member(main, "image_path").is_null());
    EXPECT_TRUE(member(main, "video_path").is_null());
    // These members must be missing altogether, which is not the same as null: find gives a null
    // pointer only when there is no such key, while source_cue_id above is present with a null
    // value.
    for (const char* absent : {"overlays", "visuals", "video_next_path", "video_next_source_cue_id",
                               "video_next_transition_state", "video_next_transition_type"}) {
        EXPECT_EQ(main.find(absent), nullptr) << absent;
    }

    for (const char* absent :
         {"panic_state", "cue_timing_snapshots", "audio_meters", "video_program", "video_next", "video_transition"}) {
        EXPECT_EQ(state.find(absent), nullptr) << absent;
    }
    EXPECT_TRUE(member(state, "last_error_message").is_null());
    EXPECT_EQ(json::dump(member(state, "cue_runtime")), "[]");

    // No backend could be made: the engine runs silent and says why.
    EXPECT_EQ(json::dump(member(state, "audio_backend_status")), R"({"reason":"no sound card","state":"failed"})");
    EXPECT_EQ(member(state, "audio_backend_name"), json::Value(""));
    EXPECT_EQ(member(state, "video_audio_path"), json::Value("ffmpeg"));
    EXPECT_EQ(member(state, "media_ffmpeg_enabled"), json::Value(true));
    // The session id differs from engine to engine, so it is compared with the published one and
    // then checked for the form of a version 4 UUID.
    EXPECT_EQ(member(state, "session_id"), json::Value(engine->published_state().session_id));
    EXPECT_TRUE(util::is_uuid_v4_text(engine->published_state().session_id));
    EXPECT_EQ(member(member(state, "timecode"), "current_timecode"), json::Value("00:00:00:00"));
    EXPECT_EQ(member(member(state, "version_info"), "ipc_api_version"), json::Value("0.2.0"));
}

TEST(EngineConstruction, SnapshotObjectsListMembersInAscendingOrder) {
    Harness h;
    auto engine = h.make();
    engine->sync_state();
    const std::string text = json::dump(state_value(*engine));
    // As the front end receives them: every object, at every level, by name.
    EXPECT_EQ(text.rfind(R"({"armed_cue_id":null,"audio_backend_name":"","audio_backend_status":)", 0), 0u)
        << text.substr(0, 120);
    // The same order one level down, inside an output: background, blacked_out, display_mode.
    EXPECT_NE(text.find(R"("00000000-0000-0000-0000-000000000001":{"background":"black","blacked_out":false,)"
                        R"("display_mode":"black",)"),
              std::string::npos);
}

TEST(EngineConstruction, BuiltInControllerProfilesAreRegistered) {
    Harness h;
    auto engine = h.make();
    const auto& registry = testing_view(*engine).hardware_profiles();
    // The exact count catches a profile added without being listed here; the loop catches one that
    // was renamed.
    EXPECT_EQ(registry.profiles.size(), 3u);
    for (const char* id : {"ah_sq", "akai_apc_mini_mkii", "soundswitch_control_one"}) {
        EXPECT_NE(registry.profiles.find(id), nullptr) << id;
    }
    EXPECT_TRUE(registry.adapters.empty());
}

TEST(EngineConstruction, WorkingBackendIsShownReady) {
    Harness h;
    // The backend has to be given and named before make(), as the engine reads the name while it
    // is built.
    h.with_backend().name = "routed-devio";
    auto engine = h.make();
    EXPECT_EQ(engine->outputs().audio().backend_failure(), std::nullopt);
    // A ready backend carries no reason member, unlike the failed one of a harness without a
    // backend.
    EXPECT_EQ(json::dump(member(state_value(*engine), "audio_backend_status")), R"({"state":"ready"})");
    EXPECT_EQ(engine->published_state().audio_backend_name, "routed-devio");
}

using tiberlin::testing::read_file;

// One default device and the binding expected for it. An empty channel count is a device that does
// not say how many channels it has.
struct BindingCase {
    const char* description;
    std::optional<std::uint16_t> channels;
    int expected_count;
};

// The binding takes at most two channels: a device with 1 gets 1, one with 8 gets 2, and one that
// gives no count is taken to have 2. The file on disk and the published state are both checked.
TEST(EngineConstruction, DefaultBindingIsWrittenUnderTheConfigurationFolder) {
    const BindingCase cases[] = {
        {"one channel", 1, 1},
        {"no channel count", std::nullopt, 2},
        {"eight channels", 8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Each case has its own folder and harness, so that no case finds the binding file an
        // earlier one wrote.
        TempDir dir;
        Harness h;
        // The folder as the process environment names it.
        const std::string config = (dir.path() / "cfg").string();
        // The lookup answers for one variable and says the rest are unset, so the environment the
        // tests run in has no say in the result.
        h.config_dir = EngineEnvironment::from_environment([&](std::string_view name) -> std::optional<std::string> {
                           if (name == "LUMATREL_CONFIG_DIR") return config;
                           return std::nullopt;
                       }).config_dir;
        // Added first and not the default, so that picking the first device would show up as the
        // wrong label.
        h.devices->add("Other", 2);
        h.devices->add("Desk", c.channels, /*is_default=*/true);
        auto engine = h.make();

        const fs::path file = dir.path() / "cfg" / "audio" / "bindings" / "audio-bindings.json";
        ASSERT_TRUE(fs::exists(file));
        auto saved = json::from_text<audio::AudioBindingsFile>(read_file(file));
        ASSERT_TRUE(saved) << saved.error();
        ASSERT_EQ(saved->bindings.count("master"), 1u);
        const auto& binding = saved->bindings.at("master");
        EXPECT_EQ(binding.device_name_label, "Desk");  // the default device, not the first
        EXPECT_EQ(binding.channel_count, c.expected_count);
        EXPECT_EQ(binding.first_channel, 0);
        EXPECT_TRUE(binding.enabled);
        EXPECT_FALSE(binding.required);

        ASSERT_EQ(engine->published_state().audio_bindings.size(), 1u);
        EXPECT_EQ(engine->published_state().audio_bindings[0].bus_id, "master");
        // Without a channel count the two channels bound cannot be confirmed against the device,
        // so the binding is reported as changed in capability although it was only just made.
        EXPECT_EQ(
            engine->published_state().audio_bindings[0].status,
            c.channels ? audio::AudioBindingStatus::resolved : audio::AudioBindingStatus::channel_capability_changed);
    }
}

// The folders are made even when there is nothing to put in them. The published list still has one
// row, marked unbound, while the engine's own bindings are empty.
TEST(EngineConstruction, NoDeviceMeansNoBindingAndNoFile) {
    TempDir dir;
    Harness h;
    h.config_dir = dir.path();
    auto engine = h.make();
    EXPECT_TRUE(engine->outputs().audio().bindings().empty());
    EXPECT_TRUE(fs::is_directory(dir.path() / "audio" / "bindings"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "audio" / "bindings"));
    ASSERT_EQ(engine->published_state().audio_bindings.size(), 1u);
    EXPECT_EQ(engine->published_state().audio_bindings[0].status, audio::AudioBindingStatus::unbound);
}

// With no folder there is no store to write to, yet the default device is still bound for as long
// as the engine lives.
TEST(EngineConstruction, WithoutConfigurationFolderTheBindingStaysInMemory) {
    Harness h;
    h.devices->add("Desk", 2, true);
    auto engine = h.make();
    EXPECT_FALSE(engine->outputs().audio().binding_store().has_value());
    EXPECT_EQ(engine->outputs().audio().bindings().count("master"), 1u);
}

// Without a folder a new show starts with no bindings: its main bus is
// bound to the default device again, with a warning, so that it plays.
TEST(EngineConstruction, ANewShowWithoutBindingsHasItsMainBusBoundToTheDefaultDevice) {
    Harness h;
    h.devices->add("Side", 2);
    // The default has one channel, so the binding made again must have one as well and not the
    // usual two.
    h.devices->add("Desk", 1, true);
    auto engine = h.make();
    // The capture starts after the engine is built and before the new show, so the warning found
    // below comes from project_new and not from construction.
    const diagnostics::ScopedCapture log;
    ASSERT_TRUE(engine->project_new(std::nullopt));
    ASSERT_EQ(engine->outputs().audio().bindings().count("master"), 1u);
    const audio::AudioOutputBinding& binding = engine->outputs().audio().bindings().at("master");
    EXPECT_EQ(binding.device_name_label, "Desk");
    EXPECT_EQ(binding.channel_count, 1);
    EXPECT_FALSE(binding.required);
    EXPECT_TRUE(log->contains(diagnostics::Level::warn,
                              "Bus 'Master' had no device binding on this workstation; bound to the default output "
                              "device 'Desk'"));
}

// Nothing can be made beneath a plain file, so the engine goes on as if no folder had been given:
// no store, but one binding in memory.
TEST(EngineConstruction, UnusableConfigurationFolderLeavesNoStore) {
    TempDir dir;
    const fs::path blocker = dir.path() / "file";
    std::ofstream(blocker) << "x";
    Harness h;
    h.config_dir = blocker;  // a file where the folder should be
    h.devices->add("Desk", 2, true);
    auto engine = h.make();
    EXPECT_FALSE(engine->outputs().audio().binding_store().has_value());
    EXPECT_EQ(engine->outputs().audio().bindings().size(), 1u);
}

TEST(EngineShowLock, LockingTwiceBumpsTheAdvisoryGenerationOnce) {
    Harness h;
    auto engine = h.make();
    // The work is put straight into the waiting lists, so the lock has something to drop.
    MediaWorkTestView::waiting_beat_grids(testing_view(*engine).media()).push_back({"c1", "/a.wav", 0, std::nullopt});
    MediaWorkTestView::waiting_first_beats(testing_view(*engine).media()).push_back({"c1", "/a.wav", 120.0});

    engine->set_show_lock(true);
    // This one is added while the show is already locked. The first lock dropped c1's grid; the
    // second must leave c2's alone, which gives the one grid counted below.
    MediaWorkTestView::waiting_beat_grids(testing_view(*engine).media()).push_back({"c2", "/b.wav", 0, std::nullopt});
    engine->set_show_lock(true);

    EXPECT_EQ(MediaWorkTestView::advisory_generation(testing_view(*engine).media()), 1u);
    EXPECT_TRUE(engine->show().show_locked());
    EXPECT_TRUE(MediaWorkTestView::waiting_first_beats(testing_view(*engine).media()).empty());
    // Only the transition from unlocked drops what waits.
    EXPECT_EQ(MediaWorkTestView::waiting_beat_grids(testing_view(*engine).media()).size(), 1u);
    EXPECT_TRUE(engine->published_state().show_mode_locked);

    engine->set_show_lock(false);
    EXPECT_FALSE(engine->published_state().show_mode_locked);
    // Unlocking does not bump the generation either; it stays at the 1 that the first lock gave
    // it.
    EXPECT_EQ(MediaWorkTestView::advisory_generation(testing_view(*engine).media()), 1u);
}

// The output is started directly, with no cue playing, so the stop seen here can only come from
// the lock being let go.
TEST(EngineShowLock, UnlockingStopsTheLtcOutputACueOwns) {
    Harness h;
    h.with_backend();
    TestBackend* backend = h.backend_view;
    auto engine = h.make();
    timecode::CueLtcRuntimeStatus running;
    running.state = timecode::CueLtcRuntimeState::running;
    engine->outputs().ltc().start_cue(timecode::ActiveCueLtcOutput{"c1", "_synthetic_ltc", std::nullopt, 5000}, nullptr,
                                      running);
    // Locking by itself leaves a running output alone.
    engine->set_show_lock(true);
    EXPECT_NE(engine->outputs().ltc().cue_output(), nullptr);

    engine->set_show_lock(false);
    EXPECT_EQ(engine->outputs().ltc().cue_output(), nullptr);
    // The backend is told to stop the voice by the name given when the output was started, and is
    // told once.
    EXPECT_EQ(backend->stopped, std::vector<std::string>{"_synthetic_ltc"});
    // The runtime status is kept and set to idle rather than removed, while the published one
    // equals a status built with defaults.
    ASSERT_TRUE(engine->outputs().ltc().cue_runtime().has_value());
    EXPECT_EQ(engine->outputs().ltc().cue_runtime()->state, timecode::CueLtcRuntimeState::idle);
    EXPECT_EQ(engine->published_state().timecode->cue_ltc_runtime_status, timecode::CueLtcRuntimeStatus{});
}

// A stop names the cue it is for and does nothing when another cue owns the output: c2 leaves it
// playing, c1 ends it.
TEST(EngineShowLock, StoppingCueLtcForAnotherCueLeavesItPlaying) {
    Harness h;
    auto engine = h.make();
    engine->outputs().ltc().start_cue(timecode::ActiveCueLtcOutput{"c1", "v", std::nullopt, 5000}, nullptr, {});
    testing_view(*engine).stop_active_cue_ltc_internal(cue::CueId("c2"));
    EXPECT_NE(engine->outputs().ltc().cue_output(), nullptr);
    testing_view(*engine).stop_active_cue_ltc_internal(cue::CueId("c1"));
    EXPECT_EQ(engine->outputs().ltc().cue_output(), nullptr);
}

TEST(EngineShutdown, StatusStaysShuttingDownAndOperationsStillAnswer) {
    Harness h;
    auto engine = h.make();
    Outbox outbox = Outbox::attach(*engine);
    // Both are set beforehand so that the shutdown has something to clear; on a new engine the
    // checks below could pass without it.
    PlaybackTestView::set_mtc_error(testing_view(*engine).playback(), "MTC device disconnected");
    PlaybackTestView::set_mtc_device_label(testing_view(*engine).playback(), "Port 1");

    engine->shutdown();
    EXPECT_EQ(engine->published_state().engine_status, EngineStatus::shutting_down);
    EXPECT_FALSE(testing_view(*engine).playback().mtc_input().last_error().has_value());
    EXPECT_FALSE(testing_view(*engine).playback().mtc_input().device_label().has_value());

    // None of these calls may fail after the shutdown, and neither the lock nor the sync may put
    // the status back to an earlier one.
    engine->set_show_lock(true);
    engine->sync_state();
    testing_view(*engine).emit_runtime_event(runtime_events::RuntimeEventBuilder(
        runtime_events::RuntimeEventType::show_started, runtime_events::RuntimeEventSource::operator_,
        runtime_events::RuntimeEventResult::success));
    EXPECT_EQ(member(state_value(*engine), "engine_status"), json::Value("ShuttingDown"));
    // The count covers everything since the outbox was attached, so an extra event from the
    // shutdown, the lock or the sync would fail here.
    EXPECT_EQ(outbox.drain().size(), 1u);
}

TEST(EngineLookup, GetCueTakesTheFirstOfRepeatedIds) {
    Harness h;
    auto engine = h.make();
    // The whole list is assigned at once, which lets the same id in twice. A lookup goes by list
    // order, so "first" is found and "second" is hidden behind it.
    engine->show().edit_cue_list().assign({make_cue("a", cue::CueType::memo, "first"), make_cue("b", cue::CueType::memo),
                                    make_cue("a", cue::CueType::memo, "second")});
    ASSERT_NE(engine->get_cue(cue::CueId("a")), nullptr);
    EXPECT_EQ(engine->get_cue(cue::CueId("a"))->name, "first");
    EXPECT_EQ(engine->get_cue(cue::CueId("missing")), nullptr);
}

TEST(EngineTime, EngineMillisecondsCountFromTheStart) {
    Harness h;
    auto engine = h.make();
    EXPECT_EQ(testing_view(*engine).engine_now_ms(), 0u);
    // The harness clock moves only when told to. The 999 microseconds are cut off, not rounded up,
    // so 1500.999 ms reads as 1500.
    h.clock->advance(1500ms + 999us);
    EXPECT_EQ(testing_view(*engine).engine_now_ms(), 1500u);
    // A time 5 seconds before the start would be -5000 ms; the count is unsigned, so it is held at
    // 0 instead of wrapping round to a huge value.
    EXPECT_EQ(testing_view(*engine).engine_ms(testing_view(*engine).playback().started_at() - 5s), 0u);
}

}  // namespace
}  // namespace tiberlin::core::testing
