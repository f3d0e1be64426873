/*
 * Checks what an engine publishes about itself: rows for timers and waits, health of control cues,
 * cue tree, devices, variables, autosave, visuals and sender statuses. A test sets up the
 * harness's fakes, builds the engine, plants runtime state directly through the test views, moves
 * a hand-driven clock and calls sync_state() or a tick. It then reads published_state() or the
 * JSON made from it. Sources outside the engine, namely MIDI ports and the autosave file, are
 * looked at on watch threads, so those tests wait for the look to end before a refresh applies it.
 * Several tests compare state kept up through edits with that of a second engine built from
 * scratch.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "audio/bus.hpp"
#include "audio/meter_reading.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/device_watch.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/state/cue_rows.hpp"
#include "core/state/engine_status.hpp"
#include "core/state/views.hpp"
#include "cue/list.hpp"
#include "cue/types/ltc_output.hpp"
#include "cue/types/visual_transition.hpp"
#include "json/describe.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/control_senders_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/file_looks.hpp"
#include "support/ltc_outputs_view.hpp"
#include "support/playback_view.hpp"
#include "support/publication_view.hpp"
#include "support/show_document_view.hpp"
#include "timecode/ltc_output.hpp"
#include "timecode/ltc_timecode.hpp"
#include "variables/conditions.hpp"
#include "variables/logs.hpp"
#include "variables/state.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

// Holds one harness and one engine per test. The engine is not made in the constructor, because a
// test first changes the harness (MIDI endpoints, backend, devices, autosave folder) and only then
// calls build(), which makes the engine from it. Calling a helper that reads the engine before
// build() would dereference a null pointer.
class StateSync : public ::testing::Test {
protected:
    // Declared before the engine so that it is destroyed after it: members go in reverse order,
    // and the engine works with the harness's clock and fakes until its own end.
    Harness h;
    std::unique_ptr<Engine> engine;

    void build() { engine = h.make(); }
    // Reads the harness's clock, which the tests move with advance(), so that expected times can
    // be exact numbers instead of ranges.
    util::MonoTime now() const { return h.clock->now_mono(); }

    // Lets the MIDI output watch finish the listing under way, if any.
    void wait_for_midi_listing() { ControlSendersTestView::wait_for_midi_listing(engine->outputs().control()); }
    // The watch's listing done, then applied by a refresh.
    void sync_after_midi_listing() {
        // The wait has to come first: a refresh made while the listing still runs would have no
        // result to apply, and the rows would show the earlier list.
        wait_for_midi_listing();
        engine->sync_state();
    }
    // The file watch's look done, then applied by the tick's outside watch
    // (which, not due yet, asks for no other look) and a refresh.
    void sync_after_file_look() {
        // Same order as for the MIDI listing, with one step more: a finished look is taken in by
        // the outside watch, and the refresh after it publishes what was taken in.
        PublicationTestView::wait_for_file_look(testing_view(*engine).publication());
        testing_view(*engine).watch_outside_sources();
        engine->sync_state();
    }

    // Finds the first runtime row of a cue by scanning the published rows, or null when the cue
    // has none. The pointer leads into the published state, so tests ask for it again after
    // another sync_state(). Where a test uses the result without a null check, a missing row ends
    // in a crash and not in a failed expectation.
    const CueRuntimeState* row(std::string_view id) const {
        for (const auto& r : engine->published_state().cue_runtime) {
            if (r.cue_id == id) return &r;
        }
        return nullptr;
    }
    // Looks in the published list of running ids, which is separate from the status in a cue's
    // row. Tests check both, since a cue can have a row without being listed here: a pre-waiting,
    // paused or completed one has.
    bool running(std::string_view id) const {
        for (const auto& r : engine->published_state().running_cue_ids) {
            if (r == id) return true;
        }
        return false;
    }
};

// Four timers start at the same instant in different phases, and one refresh 3000 ms later must
// measure each against the length that belongs to its phase. The three numbers given to timer_at
// are the pre-wait, the run and the post-wait in milliseconds.
TEST_F(StateSync, TimerRowsMeasureTheCurrentPhase) {
    build();
    const util::MonoTime start = now();
    testing_view(*engine).playback().timers().start_run(cue::CueId("run"),
                                                        timer_at(start, CuePhase::running, 0, 5000, 0));
    // The gain is set on the timer the playback holds, after the run has started, and must come
    // out as the row's current_volume.
    PlaybackTestView::timer(testing_view(*engine).playback(), cue::CueId("run")).current_gain = 0.5f;
    testing_view(*engine).playback().timers().start_run(cue::CueId("pre"),
                                                        timer_at(start, CuePhase::pre_waiting, 2000, 5000, 0));
    testing_view(*engine).playback().timers().start_run(cue::CueId("fade"),
                                                        timer_at(start, CuePhase::fading_out, 0, 5000, 0));
    testing_view(*engine).playback().timers().start_run(cue::CueId("done"),
                                                        timer_at(start, CuePhase::completed, 0, 5000, 0));
    // Fired in the order m2, m1, while the row is expected to list m1, m2: the published ids are
    // sorted, so the text of the state does not depend on the firing order.
    testing_view(*engine).playback().mark_marker_fired(cue::CueId("run"), "m2");
    testing_view(*engine).playback().mark_marker_fired(cue::CueId("run"), "m1");
    h.clock->advance(std::chrono::milliseconds(3000));
    engine->sync_state();

    const auto* run = row("run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->status, cue::CueStatus::running);
    EXPECT_EQ(run->elapsed_ms, 3000u);
    EXPECT_EQ(run->remaining_ms, 2000u);
    EXPECT_EQ(run->playhead_ms, 3000u);  // no backend: the elapsed time
    EXPECT_EQ(run->current_volume, 0.5f);
    EXPECT_EQ(run->fired_marker_ids, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_FALSE(run->waiting_for_cue_id.has_value());

    // 3000 ms have passed of a 2000 ms pre-wait, so the difference would be negative and is held
    // at 0. Measured against the 5000 ms run instead, it would read 2000, so this also shows which
    // length is used.
    EXPECT_EQ(row("pre")->remaining_ms, 0u);  // never below 0
    EXPECT_EQ(row("pre")->status, cue::CueStatus::pre_waiting);
    // Only 3000 of the 5000 ms have passed on the clock, yet a completed cue has nothing left: the
    // phase decides here, not the subtraction.
    EXPECT_EQ(row("done")->remaining_ms, 0u);
    EXPECT_EQ(row("done")->status, cue::CueStatus::completed);

    // A cue fading out still counts as running; one in its pre-wait or already completed does not,
    // though both have rows.
    EXPECT_TRUE(running("run"));
    EXPECT_TRUE(running("fade"));
    EXPECT_FALSE(running("pre"));
    EXPECT_FALSE(running("done"));
}

// A paused timer is measured in the phase it was paused in, up to the moment of the pause and
// without earlier pauses. Here that is 700 - 100 = 600 ms elapsed, and 1000 - 600 = 400 ms left of
// the post-wait.
TEST_F(StateSync, PausedInPostWaitCountsDownThePostWaitAndStopsGrowing) {
    build();
    const util::MonoTime start = now();
    CueTimer t = timer_at(start, CuePhase::paused, 0, 4000, 1000);
    // Tells the refresh which length to count down. With the running phase here, the remaining
    // time would be taken from the 4000 ms run and not from the 1000 ms post-wait.
    t.previous_phase = CuePhase::post_waiting;
    t.total_paused = std::chrono::milliseconds(100);
    h.clock->advance(std::chrono::milliseconds(700));
    t.paused_at = now();
    testing_view(*engine).playback().timers().start_run(cue::CueId("p"), t);

    engine->sync_state();
    EXPECT_EQ(row("p")->elapsed_ms, 600u);
    EXPECT_EQ(row("p")->remaining_ms, 400u);
    EXPECT_EQ(row("p")->status, cue::CueStatus::paused);
    EXPECT_EQ(engine->published_state().paused_cue_ids, std::vector<cue::CueId>{cue::CueId("p")});

    // Five seconds more on the clock must change nothing, because the measuring ends at paused_at.
    // Measured up to the present, the elapsed time would read 5600.
    h.clock->advance(std::chrono::seconds(5));
    engine->sync_state();
    EXPECT_EQ(row("p")->elapsed_ms, 600u);
    EXPECT_FALSE(running("p"));
}

TEST_F(StateSync, BackendPositionIsThePlayhead) {
    // The backend is added before build(), since the engine is made with what the harness holds at
    // that time. The position, meter and energy are keyed by cue id, so they must use the id the
    // timer is started under.
    h.with_backend().positions["run"] = 12345;
    h.backend_view->meters["run"] = audio::MeterReading{0.5f, 0.6f, 0.4f, std::nullopt};
    h.backend_view->energy["run"] = 0.25f;
    build();
    // The clock does not move between the start and the refresh, so the timer alone would give a
    // playhead of 0. The value 12345 can therefore come from the backend only, and it must reach
    // both the runtime row and the timing row.
    testing_view(*engine).playback().timers().start_run(cue::CueId("run"),
                                                        timer_at(now(), CuePhase::running, 0, 60000, 0));
    engine->sync_state();
    EXPECT_EQ(row("run")->playhead_ms, 12345u);
    EXPECT_EQ(engine->published_state().cue_timing_snapshots.at(0).playhead_ms, 12345u);
    EXPECT_EQ(engine->published_state().audio_meters.size(), 1u);
    const json::Value state = state_value(*engine);
    // 0.25 has an exact binary form, so the float is written as it stands and the text can be
    // compared whole.
    EXPECT_EQ(json::dump(member(state, "cue_energy")), R"({"run":0.25})");
    EXPECT_EQ(member(state, "audio_backend_name"), json::Value("fake"));
}

TEST_F(StateSync, WithoutBackendMetersAreOmittedAndEnergyIsEmpty) {
    build();
    // Entries are planted in the published state itself, as if a backend had left them there. The
    // refresh must clear them: it may not leave the maps alone just because there is no backend to
    // read from.
    EngineState& planted = PublicationTestView::state(testing_view(*engine).publication());
    planted.audio_meters["stale"] = audio::MeterReading{};
    planted.cue_energy["stale"] = 1.0f;
    engine->sync_state();
    const json::Value state = state_value(*engine);
    // The two maps differ when there is nothing to show: the meters' key is missing from the
    // document, while the energy's key stays with an empty object. A reader of the JSON has to
    // cope with both forms.
    EXPECT_EQ(state.find("audio_meters"), nullptr);
    EXPECT_EQ(json::dump(member(state, "cue_energy")), "{}");
    EXPECT_EQ(member(state, "audio_backend_name"), json::Value(""));
}

// A cue can be active without a timer: waiting for a called cue, for an acknowledgement or for a
// condition. Each gets a row built from the wait itself. The first two carry a start time and show
// 1500 ms elapsed; the condition wait is given none and stays at 0.
TEST_F(StateSync, WaitsWithoutTimersGetRowsOfTheirOwn) {
    build();
    const util::MonoTime start = now();
    testing_view(*engine).playback().wait_for_call(cue::CueId("call"), WaitingCall{cue::CueId("target"), start});
    testing_view(*engine).playback().await_acknowledgement(cue::CueId("memo"), start);
    testing_view(*engine).playback().wait_on_condition(cue::CueId("held"), ConditionWaitKind::start);
    // A cue with a timer and a condition wait keeps only its timer row.
    testing_view(*engine).playback().wait_on_condition(cue::CueId("timed"), ConditionWaitKind::continue_);
    testing_view(*engine).playback().timers().start_run(cue::CueId("timed"),
                                                        timer_at(start, CuePhase::post_waiting, 0, 0, 5000));
    h.clock->advance(std::chrono::milliseconds(1500));
    engine->sync_state();

    const auto* call = row("call");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->status, cue::CueStatus::running);
    EXPECT_EQ(call->elapsed_ms, 1500u);
    EXPECT_EQ(call->remaining_ms, 0u);
    EXPECT_EQ(call->current_volume, 0.0f);
    // The row names the cue that is waited for, and this is what sets a call apart from the memo
    // below, whose status and elapsed time are the same.
    EXPECT_EQ(call->waiting_for_cue_id, cue::CueId("target"));
    EXPECT_TRUE(running("call"));

    const auto* memo = row("memo");
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->status, cue::CueStatus::running);
    EXPECT_EQ(memo->elapsed_ms, 1500u);
    EXPECT_FALSE(memo->waiting_for_cue_id.has_value());
    EXPECT_TRUE(running("memo"));

    const auto* held = row("held");
    ASSERT_NE(held, nullptr);
    // Waiting on a start condition is a status of its own and not running, so the cue has a row
    // but is missing from the running ids.
    EXPECT_EQ(held->status, cue::CueStatus::condition_waiting);
    EXPECT_EQ(held->elapsed_ms, 0u);
    EXPECT_EQ(held->playhead_ms, 0u);
    EXPECT_FALSE(running("held"));

    // Adds up the comparisons, each true counting as 1. A lookup through row() would stop at the
    // first match and miss a second row made from the condition wait.
    int timed_rows = 0;
    for (const auto& r : engine->published_state().cue_runtime) timed_rows += r.cue_id == "timed";
    EXPECT_EQ(timed_rows, 1);
    EXPECT_EQ(row("timed")->status, cue::CueStatus::post_waiting);
}

TEST_F(StateSync, WaitingConditionIsSummarisedByItsKind) {
    build();
    cue::Cue held = make_cue("held", cue::CueType::audio);
    variables::CueCondition condition;
    condition.operator_ = variables::LogicalOperator::or_;
    held.wait_until_condition = condition;
    engine->show().edit_cue_list().assign({held});

    // The kind of wait picks which of the cue's conditions is summarised. Here it is wait_until,
    // which the cue has, so the summary is that condition's debug text.
    testing_view(*engine).playback().wait_on_condition(cue::CueId("held"), ConditionWaitKind::wait_until);
    engine->sync_state();
    ASSERT_TRUE(engine->published_state().current_wait_condition.has_value());
    EXPECT_EQ(engine->published_state().current_wait_condition->cue_id, cue::CueId("held"));
    EXPECT_EQ(engine->published_state().current_wait_condition->kind, "wait until condition");
    EXPECT_EQ(engine->published_state().current_wait_condition->summary, variables::debug_text(condition));

    // The cue has no start condition: the summary names none.
    testing_view(*engine).playback().wait_on_condition(cue::CueId("held"), ConditionWaitKind::start);
    engine->sync_state();
    EXPECT_EQ(engine->published_state().current_wait_condition->kind, "start condition");
    EXPECT_EQ(engine->published_state().current_wait_condition->summary, "condition");

    // With no wait left the key disappears from the document; it is not written as null.
    testing_view(*engine).playback().clear_condition_waits();
    engine->sync_state();
    EXPECT_EQ(state_value(*engine).find("current_wait_condition"), nullptr);
}

// One cue with the health row expected for it. Severity is kept as the text the JSON uses, and the
// message must match to the letter. The description only serves the failure trace.
struct HealthCase {
    const char* description;
    cue::Cue cue;
    std::string severity;
    std::string message;
};

// Puts one cue per situation in a single list and compares the rows by position. Rows come in the
// order of the list with the cues that control nothing left out, so the row at i belongs to the
// case at i.
TEST_F(StateSync, ExternalCueHealthExplainsEachControlCue) {
    h.midi->endpoints = {{"port-a", "Port A"}};
    // The fake validator gives this answer for OSC, so its text in a row shows that the validator
    // was reached. The cases o1 and o2 expect another message: a target that has no address or
    // names a missing profile is turned down before the validator is asked.
    h.validation->osc_error = "OSC port must be > 0";
    build();
    // One profile of each kind exists, so the id "gone" used below matches none. The MIDI profile
    // points at port-a, the one port in the fake list, and so m4 is well configured without naming
    // a port itself.
    engine->show().set_osc_target_profiles({{"osc-p", "Desk", "10.0.0.2", 8000}});
    engine->show().set_midi_output_profiles({{"midi-p", "Synth", "port-a", std::nullopt}});
    engine->show().set_http_endpoint_profiles({{"http-p", "Server", "http://h/", {}}});

    auto osc = [](std::string id, std::string host, std::uint16_t port, std::optional<std::string> profile) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::osc);
        c.osc_host = std::move(host);
        c.osc_port = port;
        c.osc_target_profile_id = std::move(profile);
        return c;
    };
    auto midi = [](std::string id, std::optional<std::string> output, std::optional<std::string> profile) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::midi);
        c.midi_output_id = std::move(output);
        c.midi_output_profile_id = std::move(profile);
        return c;
    };
    auto http = [](std::string id, std::optional<std::string> profile) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::http);
        c.http_endpoint_profile_id = std::move(profile);
        c.http_path = "/go";
        return c;
    };
    const HealthCase cases[] = {
        {"osc, no profile, empty host and port 0", osc("o1", "", 0, std::nullopt), "error",
         "Selected OSC target profile not found"},
        {"osc, missing profile", osc("o2", "1.2.3.4", 9000, "gone"), "error", "Selected OSC target profile not found"},
        {"osc, host with port 0: the validator decides", osc("o3", "1.2.3.4", 0, std::nullopt), "error",
         "OSC port must be > 0"},
        {"midi, missing profile", midi("m1", "port-a", "gone"), "error", "Selected MIDI output profile not found"},
        {"midi, nothing selected", midi("m2", std::nullopt, std::nullopt), "error", "No MIDI output selected"},
        {"midi, output not connected", midi("m3", "port-b", std::nullopt), "error", "Selected MIDI output unavailable"},
        {"midi, through a profile", midi("m4", std::nullopt, "midi-p"), "ok", "MIDI output configured"},
        {"http, missing profile", http("h1", "gone"), "error", "Selected HTTP endpoint profile not found"},
        {"http, through a profile", http("h2", "http-p"), "ok", "HTTP request configured"},
    };
    engine->show().edit_cue_list().clear();
    engine->show().edit_cue_list().push_back(make_cue("audio", cue::CueType::audio));
    for (const auto& c : cases) engine->show().edit_cue_list().push_back(c.cue);
    // Empties the fake's record of validated addresses, so that the check at the end counts only
    // what the refreshes below cause.
    h.validation->http_urls.clear();
    engine->sync_state();
    // The MIDI cues' rows are built again once the MIDI outputs are listed;
    // the others are not (the HTTP cue is validated once).
    sync_after_midi_listing();

    const auto& rows = engine->published_state().external_cue_health;
    // Fatal on purpose: the loop below indexes both the rows and the cases, and a different number
    // of rows would read past the end of one of them.
    ASSERT_EQ(rows.size(), std::size(cases));  // the audio cue has no row
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].description);
        EXPECT_EQ(rows[i].cue_id, cases[i].cue.id);
        EXPECT_EQ(json::spelling(rows[i].severity), cases[i].severity);
        EXPECT_EQ(rows[i].message, cases[i].message);
        EXPECT_EQ(rows[i].cue_type, json::spelling(cases[i].cue.cue_type));
    }
    EXPECT_EQ(h.validation->http_urls, std::vector<std::string>{"http://h/go"});
}

// A profile list is read by the rows of its kind of cue alone; the buses by
// none. An edit of one builds those rows again and leaves the rest.
TEST_F(StateSync, ASettingsEditBuildsAgainOnlyTheHealthRowsThatReadIt) {
    build();
    engine->show().set_http_endpoint_profiles({{"http-p", "Server", "http://h/", {}}});
    cue::Cue web = make_cue("h", cue::CueType::http);
    web.http_endpoint_profile_id = "http-p";
    web.http_path = "/go";
    cue::Cue desk = make_cue("o", cue::CueType::osc);
    // Names a profile that does not exist yet. The row starts as an error, so adding the profile
    // later changes its message visibly.
    desk.osc_target_profile_id = "osc-p";
    engine->show().edit_cue_list().push_back(web);
    engine->show().edit_cue_list().push_back(desk);
    engine->sync_state();
    ASSERT_EQ(engine->published_state().external_cue_health.size(), 2u);
    EXPECT_EQ(engine->published_state().external_cue_health[1].message, "Selected OSC target profile not found");

    // The validator's record serves as a counter of HTTP row builds. Emptied here, it must stay
    // empty through the bus edit and the OSC profile edit, and then hold exactly one address after
    // the HTTP profile edit.
    h.validation->http_urls.clear();
    std::vector<audio::AudioBus> buses = engine->show().audio_buses();
    ASSERT_FALSE(buses.empty());
    buses[0].name += " renamed";
    ASSERT_TRUE(engine->update_audio_buses(std::move(buses)).has_value());
    // No sync_state() follows these updates: the state read right after them already shows the new
    // message, so such an update publishes its own result.
    ASSERT_TRUE(engine->update_osc_target_profiles({{"osc-p", "Desk", "10.0.0.2", 8000}}).has_value());
    EXPECT_TRUE(h.validation->http_urls.empty());
    EXPECT_EQ(engine->published_state().external_cue_health[1].message, "OSC target configured");

    ASSERT_TRUE(engine->update_http_endpoint_profiles({{"http-p", "Server", "http://other/", {}}}).has_value());
    EXPECT_EQ(h.validation->http_urls, std::vector<std::string>{"http://other/go"});
}

// Send results are recorded apart from the cue and appear in last_result as "failure: " or
// "success: " followed by the detail. The message next to it speaks of the configuration, and a
// failed send leaves it as it was.
TEST_F(StateSync, HealthRowsCarryTheLastSendResult) {
    build();
    cue::Cue c = make_cue("o", cue::CueType::osc);
    engine->show().edit_cue_list().assign({c, make_cue("p", cue::CueType::osc)});
    engine->record_external_send_result(cue::CueId("o"), false, "x");
    engine->sync_state();

    const json::Value health = member(state_value(*engine), "external_cue_health");
    ASSERT_EQ(health.as_array()->size(), 2u);
    EXPECT_EQ(member((*health.as_array())[0], "last_result"), json::Value("failure: x"));
    EXPECT_EQ(member((*health.as_array())[0], "message"), json::Value("OSC target configured"));
    // Never sent: null, not missing.
    EXPECT_TRUE(member((*health.as_array())[1], "last_result").is_null());

    // A second result for the same cue replaces the first; the row keeps only the latest.
    engine->record_external_send_result(cue::CueId("o"), true, "12 bytes");
    engine->sync_state();
    EXPECT_EQ(engine->published_state().external_cue_health[0].last_result, "success: 12 bytes");
}

// The health rows ask the platform for the MIDI outputs only when what
// they are built from changed, or when the tick's watch finds the outputs
// changed: never on a refresh that changed nothing.
TEST_F(StateSync, HealthRowsFollowEditsAndTheMidiWatchWithoutListingOnEveryRefresh) {
    h.midi->endpoints = {{"port-a", "Port A"}};
    build();
    cue::Cue by_port = make_cue("m", cue::CueType::midi);
    by_port.midi_output_id = "port-a";
    cue::Cue by_profile = make_cue("p", cue::CueType::midi);
    by_profile.midi_output_profile_id = "synth";
    engine->show().edit_cue_list().assign({by_port, by_profile});
    // Building the rows of cues that name an output needs the list of ports, so this refresh asks
    // for it. The helper after it waits for the listing and applies it, which makes the one
    // listing counted below.
    engine->sync_state();
    sync_after_midi_listing();
    const auto messages = [&] {
        std::vector<std::string> out;
        for (const auto& r : engine->published_state().external_cue_health) out.push_back(r.message);
        return out;
    };
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"MIDI output configured", "Selected MIDI output profile not found"}));
    EXPECT_EQ(h.midi->listings, 1);

    // Nor does a refresh ask the device layer anything.
    const int inventory_reads = h.devices->inventory_reads;
    const int probes = h.devices->probes;
    for (int i = 0; i < 100; ++i) engine->sync_state();
    EXPECT_EQ(h.midi->listings, 1);
    EXPECT_EQ(h.devices->inventory_reads, inventory_reads);
    EXPECT_EQ(h.devices->probes, probes);

    // An edit of a MIDI cue, then of the profiles, rebuilds the rows from
    // the outputs as listed.
    CueUpdate to_port_b;
    // port-b is not among the endpoints yet. The cue's message must turn to unavailable using the
    // list already held, so the listing count stays at 1 through this edit, the profile edit and
    // the undo.
    to_port_b.midi_output_id = FieldChange<std::string>::set("port-b");
    ASSERT_TRUE(engine->cue_update_full_with_conditions(cue::CueId("m"), to_port_b).has_value());
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Selected MIDI output unavailable", "Selected MIDI output profile not found"}));
    ASSERT_TRUE(engine->update_midi_output_profiles({{"synth", "Synth", "port-a", std::nullopt}}).has_value());
    EXPECT_EQ(messages(), (std::vector<std::string>{"Selected MIDI output unavailable", "MIDI output configured"}));
    // Takes back the latest edit, the profile list, and leaves the cue on port-b. Only the second
    // message returns to its earlier text.
    ASSERT_TRUE(engine->undo().has_value());
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Selected MIDI output unavailable", "Selected MIDI output profile not found"}));
    EXPECT_EQ(h.midi->listings, 1);

    // A port that appears is seen by the watch, at most once a second.
    h.midi->endpoints.push_back({"port-b", "Port B"});
    // The clock has not moved since the first listing, but that one was asked for by a refresh, so
    // the watch's own first request goes through at once and brings the count to 2.
    testing_view(*engine).watch_outside_sources();
    sync_after_midi_listing();
    EXPECT_EQ(h.midi->listings, 2);
    EXPECT_EQ(messages()[0], "MIDI output configured");
    // Tests the limit from both sides: 999 ms after the watch's last request nothing is asked, and
    // 1 ms later, at exactly 1000, the third listing is made.
    h.clock->advance(std::chrono::milliseconds(999));
    testing_view(*engine).watch_outside_sources();
    wait_for_midi_listing();
    EXPECT_EQ(h.midi->listings, 2);
    h.clock->advance(std::chrono::milliseconds(1));
    testing_view(*engine).watch_outside_sources();
    wait_for_midi_listing();
    EXPECT_EQ(h.midi->listings, 3);

    // Without a MIDI cue that names an output nothing is listed at all.
    ASSERT_TRUE(testing_view(*engine).delete_many_cues({cue::CueId("m"), cue::CueId("p")}).has_value());
    h.clock->advance(std::chrono::seconds(5));
    testing_view(*engine).watch_outside_sources();
    for (int i = 0; i < 10; ++i) engine->sync_state();
    EXPECT_EQ(h.midi->listings, 3);
    EXPECT_TRUE(engine->published_state().external_cue_health.empty());
}

// The MIDI outputs are listed on the watch's own thread: neither a refresh
// nor the tick (both under the engine lock in the running engine) calls the
// lister, and the rows come out as a listing in place would have made them.
TEST_F(StateSync, MidiOutputsAreListedOffTheTickAndTheRowsFollowTheList) {
    h.midi->endpoints = {{"port-a", "Port A"}};
    build();
    cue::Cue by_port = make_cue("m", cue::CueType::midi);
    // The cue names a port that is missing from the list at first, so its message changes as soon
    // as a newer listing is applied.
    by_port.midi_output_id = "port-b";
    engine->show().edit_cue_list().assign({by_port});
    const auto message = [&] { return engine->published_state().external_cue_health.at(0).message; };

    engine->sync_state();
    sync_after_midi_listing();
    EXPECT_EQ(message(), "Selected MIDI output unavailable");
    ASSERT_EQ(h.midi->listings, 1);

    // Port B appears: the tick's watch asks for a listing once a second and
    // a later tick applies it.
    h.midi->endpoints.push_back({"port-b", "Port B"});
    // A listing asked for in one tick can be applied in a later one at the earliest. The wait in
    // each round makes sure that a result is ready, and the tick after the loop takes in the last
    // one.
    for (int second = 0; second < 3; ++second) {
        h.clock->advance(std::chrono::seconds(1));
        testing_view(*engine).process_timers();
        wait_for_midi_listing();
    }
    testing_view(*engine).process_timers();
    EXPECT_EQ(message(), "MIDI output configured");
    // A lower bound and not an exact count: what matters is that new listings were made, not how
    // many the three seconds brought.
    EXPECT_GE(h.midi->listings, 2);
    for (const std::thread::id& thread : h.midi->listing_threads) EXPECT_NE(thread, std::this_thread::get_id());

    // A cue that wants the list again after nobody did gets a fresh listing,
    // not the one left over from before.
    engine->show().edit_cue_list().assign({make_cue("a", cue::CueType::audio)});
    engine->sync_state();
    h.clock->advance(std::chrono::seconds(1));
    testing_view(*engine).process_timers();
    wait_for_midi_listing();
    // port-b vanishes while nobody watches. If the returning cue were judged by the old list, the
    // message below would read as configured instead of unavailable.
    h.midi->endpoints = {{"port-a", "Port A"}};
    engine->show().edit_cue_list().assign({by_port});
    engine->sync_state();
    sync_after_midi_listing();
    EXPECT_EQ(message(), "Selected MIDI output unavailable");
    for (const std::thread::id& thread : h.midi->listing_threads) EXPECT_NE(thread, std::this_thread::get_id());
}

// Rows kept across an edit that touched no control cue must be the rows a
// full build gives, whatever the edit replaced, added or moved.
TEST_F(StateSync, HealthRowsKeptAcrossEditsAreTheRowsAFullBuildGives) {
    // Applies the edits one after another to the same list and compares with a new engine after
    // each. The edits add up, so an index refers to the list as the earlier edits left it; the
    // move comes late enough not to shift the indexes used before it.
    build();
    std::vector<cue::Cue> cues;
    // More cues than one chunk of the list holds, control cues on both sides.
    for (int i = 0; i < 150; ++i) {
        // True for 5, 42, 79 and 116, which gives four control cues in a list of 150.
        const bool control = i % 37 == 5;
        cues.push_back(make_cue("c" + std::to_string(i), control ? cue::CueType::osc : cue::CueType::memo));
    }
    engine->show().edit_cue_list().assign(std::move(cues));
    engine->sync_state();
    const auto to_osc = [](cue::Cue& c) {
        c.cue_type = cue::CueType::osc;
        c.osc_host = "10.0.0.5";
        c.osc_port = 8000;
    };
    const std::vector<std::pair<std::string, std::function<void()>>> edits{
        {"rename a plain cue",
         [&] { engine->show().edit_cue_list().modify_at(100, [](cue::Cue& c) { c.name = "New"; }); }},
        {"plain cue becomes a control cue", [&] { engine->show().edit_cue_list().modify_at(70, to_osc); }},
        {"control cue becomes plain",
         [&] { engine->show().edit_cue_list().modify_at(5, [](cue::Cue& c) { c.cue_type = cue::CueType::memo; }); }},
        {"rename a control cue",
         [&] { engine->show().edit_cue_list().modify_at(42, [](cue::Cue& c) { c.osc_port = 0; }); }},
        {"move a plain cue",
         [&] {
             // A fatal assertion inside a lambda leaves only the lambda. If the move failed, the
             // test would be marked as failed but would still go on to the comparison.
             ASSERT_TRUE(engine->show()
                             .edit_cue_list()
                             .move_cue_structural(cue::CueId("c1"), cue::CueId("c140"), cue::MovePosition::after)
                             .has_value());
         }},
        {"add a control cue", [&] { engine->show().edit_cue_list().push_back(make_cue("late", cue::CueType::http)); }},
    };
    // Turns rows into "id: message" strings, so that a failed comparison prints something readable
    // and covers the order, the cues and the messages at once.
    const auto ids = [](const std::vector<ExternalCueHealthEntry>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.cue_id.text + ": " + r.message);
        return out;
    };
    // Makes a second engine from the same harness and gives it a copy of the present cues. It has
    // no earlier rows to keep, so what it publishes is a build from nothing.
    const auto full_build = [&] {
        auto fresh = h.make();
        fresh->show().edit_cue_list().assign(engine->show().cue_list().cues().to_cues());
        fresh->sync_state();
        return ids(fresh->published_state().external_cue_health);
    };
    for (const auto& [name, edit] : edits) {
        edit();
        engine->sync_state();
        EXPECT_EQ(ids(engine->published_state().external_cue_health), full_build()) << name;
    }
    // Four control cues at first, plus c70, minus c5, plus "late" makes 5. Without this count the
    // comparisons would also hold if both engines published no rows at all.
    EXPECT_EQ(engine->published_state().external_cue_health.size(), 5u);
}

// What follows the edits instead of reading every cue (the health rows, the
// ports MIDI cues send to, the LTC assignment counts) equals what a build
// from scratch gives, after each of many random edits: single cues and runs
// inserted, removed, changed and moved anywhere, and send results recorded.
TEST_F(StateSync, WhatFollowsEditsEqualsABuildFromScratchAfterRandomEdits) {
    build();
    // The reference engine. It gets the same profiles as the engine under test, because the rows
    // depend on them as well as on the cues; otherwise the two would differ for reasons that have
    // nothing to do with the edits.
    auto scratch = h.make();
    for (Engine* e : {engine.get(), scratch.get()}) {
        e->environment().midi_outputs.reset();  // no listing to wait for
        e->show().set_midi_output_profiles({{"midi-p", "Synth", "port-b", std::nullopt}});
        e->show().set_osc_target_profiles({{"osc-p", "Desk", "10.0.0.2", 8000}});
    }
    // The seed is fixed so that a failing step can be run again. The numbers drawn from the
    // distribution may differ between standard libraries, so a step number is only comparable
    // within one of them.
    std::mt19937 random(20261214);
    // Draws from 0 to n - 1. The argument must be above 0, since 0 - 1 wraps round to the largest
    // size_t and the result would be useless as an index.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::size_t made = 0;
    // Gives a cue a random kind with random settings, for new cues and for existing ones alike.
    // Fields of an earlier kind mostly stay, and only the plain case drops the LTC output. A
    // reshaped cue can thus be an OSC cue that still carries an LTC assignment, and the counts
    // kept through edits have to cope with that.
    const auto shape = [&](cue::Cue& c) {
        switch (pick(6)) {
            case 0:
                c.cue_type = cue::CueType::osc;
                c.osc_host = pick(2) ? "10.0.0.5" : "";
                c.osc_port = pick(2) ? 8000 : 0;
                if (pick(3) == 0) c.osc_target_profile_id = "osc-p";
                break;
            case 1:
                c.cue_type = cue::CueType::midi;
                // One in three names a profile, which half the time does not exist. Of the others
                // three in four name a port, and the rest set nothing. So the port uses are fed
                // through profiles, directly and not at all.
                if (pick(3) == 0) {
                    c.midi_output_profile_id = pick(2) ? "midi-p" : "gone";
                } else if (pick(4) != 0) {
                    c.midi_output_id = pick(2) ? "port-a" : "port-c";
                }
                break;
            case 2:
                c.cue_type = cue::CueType::http;
                break;
            case 3: {
                c.cue_type = cue::CueType::audio;
                cue::CueLtcOutputAssignment ltc;
                // Enabled in three of four cases, with each of the other parts filled in half the
                // time, so that enabled, planned and partly filled assignments all turn up for the
                // counts to follow.
                ltc.enabled = pick(4) != 0;
                if (pick(2)) ltc.route_mode = cue::CueLtcRouteMode::planned_ltc_route;
                if (pick(2)) ltc.start_timecode = timecode::LtcTimecode{};
                if (pick(2)) ltc.frame_rate = timecode::LtcFrameRate::fps25;
                if (pick(2)) ltc.duration_ms = 1000;
                c.ltc_output = ltc;
                break;
            }
            // Covers 4 and 5, so a third of the draws give a plain cue. These are the cues between
            // the control cues that make a row's place differ from its cue's place.
            default:
                c.cue_type = cue::CueType::memo;
                c.ltc_output.reset();
                break;
        }
    };
    const auto fresh = [&] {
        // The counter never goes back, so a new cue cannot take the id of one removed earlier, and
        // a send result recorded for the old cue cannot turn up at the new one.
        cue::Cue c = make_cue("n" + std::to_string(made++), cue::CueType::memo);
        shape(c);
        return c;
    };
    std::vector<cue::Cue> first;
    for (int i = 0; i < 300; ++i) first.push_back(fresh());
    engine->show().edit_cue_list().assign(std::move(first));

    // The edits below go through this one reference, without another call to edit_cue_list(). A
    // refresh has to notice them from the list itself.
    cue::CueList& list = engine->show().edit_cue_list();
    // Needs a list that is not empty. Any two draws may give the same cue, which the steps below
    // allow for.
    const auto any_id = [&] { return list.cues()[pick(list.size())].id; };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        switch (pick(6)) {
            case 0: {
                std::vector<cue::Cue> run;
                // Adds 1 to 80 cues at any place, the end included because of the size + 1 below.
                // The run length is drawn once, in the loop's initialiser; drawn in the condition,
                // it would change with every round.
                for (std::size_t k = 0, n = 1 + pick(80); k < n; ++k) run.push_back(fresh());
                list.insert(pick(list.size() + 1), std::move(run));
                break;
            }
            case 1:
                // At most three cues go at a time, so a list of 21 or more keeps at least 18. No
                // other step removes cues, so the random picks always have something to choose
                // from.
                if (list.size() > 20) {
                    std::vector<cue::CueId> doomed;
                    for (std::size_t k = 0, n = 1 + pick(3); k < n; ++k) doomed.push_back(any_id());
                    list.remove_first_with_ids(doomed);
                }
                break;
            case 2:
                for (std::size_t k = 0, n = 1 + pick(4); k < n; ++k) list.modify_at(pick(list.size()), shape);
                break;
            case 3: {
                const cue::CueId moved = any_id();
                const cue::CueId target = any_id();
                // Moving a cue after itself is left out. The result of other moves is ignored on
                // purpose: both engines are compared over whatever list comes out, moved or not.
                if (moved != target) (void)list.move_cue_structural(moved, target, cue::MovePosition::after);
                break;
            }
            case 4:
                // The cue may be one that sends nothing. Its result is recorded all the same and
                // may matter later, when a step turns that cue into a control cue.
                engine->record_external_send_result(any_id(), pick(2) != 0, "sent " + std::to_string(step));
                break;
            default:
                break;  // a refresh with nothing changed
        }
        engine->sync_state();
        // Every step is refreshed, but only steps 0, 7, 14 and so on up to 399 are compared, 58 in
        // all. An error made in between is still caught if it lasts until the next comparison, and
        // the test is spared 400 builds from scratch.
        if (step % 7 != 0) continue;

        scratch->show().edit_cue_list().assign(list.cues());
        // Send results live with the playback and not in the cue list, so copying the cues does
        // not bring them along. Without this step the last_result of the rows would differ.
        PlaybackTestView::copy_send_results(testing_view(*engine).playback(), testing_view(*scratch).playback());
        // Makes the reference engine build all its rows again. Otherwise it could keep rows from
        // the previous comparison, and the test would compare one kept state with another.
        scratch->outputs().control().mark_health_stale();
        scratch->sync_state();
        const auto& kept = engine->published_state().external_cue_health;
        const auto& built = scratch->published_state().external_cue_health;
        ASSERT_EQ(kept.size(), built.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].cue_id, built[i].cue_id) << i;
            EXPECT_EQ(kept[i].message, built[i].message) << i;
            EXPECT_EQ(kept[i].last_result, built[i].last_result) << i;
        }
        EXPECT_EQ(ControlSendersTestView::midi_port_uses(engine->outputs().control()),
                  ControlSendersTestView::midi_port_uses(scratch->outputs().control()));
        // Counted straight from the list, which makes this check independent of how either engine
        // follows its edits.
        const timecode::CueLtcAssignmentCounts counts = timecode::count_cue_ltc_assignments(list);
        const timecode::CueLtcAssignmentCounts& kept_counts =
            LtcOutputsTestView::assignment_counts(engine->outputs().ltc());
        EXPECT_EQ(kept_counts.enabled, counts.enabled);
        EXPECT_EQ(kept_counts.planned, counts.planned);
        EXPECT_EQ(kept_counts.incomplete, counts.incomplete);
    }
    // The show kept growing: many cues, of every kind, were compared.
    EXPECT_GT(list.size(), 1000u);
    // The comparison of the port uses would also pass with two empty results; this shows that
    // there was something to compare.
    EXPECT_FALSE(ControlSendersTestView::midi_port_uses(engine->outputs().control()).empty());
}

// A refresh after sends only replaces the rows of the cues that sent in the
// published rows; whatever came with the sends before the same refresh, the
// rows are those a build of every row gives.
TEST_F(StateSync, RowsReplacedAfterSendsAreTheRowsAFullBuildGives) {
    build();
    auto scratch = h.make();
    std::vector<cue::Cue> cues;
    // Control cues spread among plain ones, so a row's place among the rows
    // is not its cue's place in the list.
    for (int i = 0; i < 40; ++i) {
        // OSC at 0, 9, 18, 27 and 36, HTTP at 3, 10, 17, 24, 31 and 38. With the cue "last" that
        // makes 12 rows. Cue c24, for instance, stands at 24 in the list but has row 6, so
        // replacing a row by the cue's list position would hit the wrong one.
        const cue::CueType type = i % 9 == 0 ? cue::CueType::osc : i % 7 == 3 ? cue::CueType::http : cue::CueType::memo;
        cues.push_back(make_cue("c" + std::to_string(i), type));
    }
    cues.push_back(make_cue("last", cue::CueType::osc));
    engine->show().edit_cue_list().assign(std::move(cues));
    engine->sync_state();
    // Returns a function and records nothing yet. The table below is built in full before any case
    // runs, so a send made here at once would reach the first refresh together with all the
    // others.
    const auto send = [&](std::string id, bool ok) {
        return
            [this, id = std::move(id), ok] { engine->record_external_send_result(cue::CueId(id), ok, id + " sent"); };
    };
    // Runs two steps in order with no sync_state() of the test's own between them. Nested, it
    // joins three.
    const auto both = [](std::function<void()> a, std::function<void()> b) {
        return [a = std::move(a), b = std::move(b)] {
            a();
            b();
        };
    };
    cue::CueList& list = engine->show().edit_cue_list();
    // The cases run on one engine and build on each other. Those that change the list after a send
    // matter most: once c1 gains a row or c0 loses its own, the places of all later rows shift by
    // one, and a row found by its old place would be the wrong one.
    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"one send", send("c9", false)},
        {"the first and the last row", both(send("last", true), send("c0", true))},
        {"several, out of order", both(send("c24", true), both(send("c10", false), send("c17", true)))},
        {"the same cue twice", both(send("c18", false), send("c18", true))},
        {"a send and a row that comes",
         both(send("c27", false), [&] { list.modify_at(1, [](cue::Cue& c) { c.cue_type = cue::CueType::http; }); })},
        {"a send and a row that goes",
         both(send("c36", true), [&] { list.modify_at(0, [](cue::Cue& c) { c.cue_type = cue::CueType::memo; }); })},
        {"a send to a cue that becomes plain",
         both(send("c31", true), [&] { list.modify_at(31, [](cue::Cue& c) { c.cue_type = cue::CueType::memo; }); })},
        {"a send and the target profiles edited",
         both(send("c9", true),
              [&] {
                  // This update publishes by itself, so the send recorded just before it is taken
                  // in together with the new profiles and not by the loop's refresh.
                  ASSERT_TRUE(engine->update_osc_target_profiles({{"osc-p", "Desk", "10.0.0.2", 8000}}).has_value());
              })},
        {"a send to a cue removed", both(send("c38", true), [&] { list.remove_first_with_ids({cue::CueId("c38")}); })},
        {"a send after the rows were taken whole", send("c10", true)},
    };
    for (const auto& [name, happen] : cases) {
        SCOPED_TRACE(name);
        happen();
        engine->sync_state();

        scratch->show().edit_cue_list().assign(list.cues());
        // One case edits the profiles of the engine under test, so the reference engine must take
        // them over before it is compared.
        scratch->show().set_osc_target_profiles(engine->show().osc_target_profiles());
        PlaybackTestView::copy_send_results(testing_view(*engine).playback(), testing_view(*scratch).playback());
        scratch->outputs().control().mark_health_stale();
        scratch->sync_state();
        // Compares whole rows, so any field that was left out of a replaced row shows up as a
        // difference.
        EXPECT_EQ(engine->published_state().external_cue_health, scratch->published_state().external_cue_health);
    }
}

// Three timers with different starts must be sampled at one instant, 250 + 750 = 1000 ms on the
// engine's clock. They stand for a running cue, one in its pre-wait and one whose cue is not in
// the list.
TEST_F(StateSync, TimingRowsShareOneSamplingInstant) {
    build();
    const util::MonoTime start = now();
    h.clock->advance(std::chrono::milliseconds(250));
    cue::Cue audio = make_cue("a", cue::CueType::audio);
    audio.duration_ms = 9000;
    audio.audio_loop = true;
    engine->show().edit_cue_list().assign({audio, make_cue("w", cue::CueType::wait)});

    CueTimer pre = timer_at(now(), CuePhase::pre_waiting, 1000, 9000, 0);
    CueTimer running = timer_at(start, CuePhase::running, 0, 9000, 0);
    // The actual start lies 100 ms after the scheduled one. The expected playhead is still 1000
    // and not 900: it is measured from the start of the phase, while the actual start is only
    // reported.
    running.actual_start = start + std::chrono::milliseconds(100);
    CueTimer open = timer_at(start, CuePhase::running, 0, 0, 0);
    // Marks the run as having no end of its own. Its row then carries no effective lifetime at
    // all, which is different from a lifetime of 0.
    open.holds_until_stopped = true;
    testing_view(*engine).playback().timers().start_run(cue::CueId("a"), running);
    testing_view(*engine).playback().timers().start_run(cue::CueId("w"), pre);
    testing_view(*engine).playback().timers().start_run(cue::CueId("deleted"), open);
    h.clock->advance(std::chrono::milliseconds(750));
    engine->sync_state();

    const auto& rows = engine->published_state().cue_timing_snapshots;
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.sampled_at_ms, 1000u);
        EXPECT_EQ(r.loop_iteration, 0u);
        EXPECT_EQ(r.playback_rate, 1.0f);
        EXPECT_FALSE(r.completion_source.has_value());
        EXPECT_FALSE(r.latency_ms.has_value());
        EXPECT_EQ(r.timebase, "engine_ms");
    }
    // Returns a copy of the row. When there is none it records a failure and hands back an empty
    // row, so the checks after it go on without touching invalid memory.
    auto find = [&](std::string_view id) {
        for (const auto& r : rows) {
            if (r.cue_id == id) return r;
        }
        ADD_FAILURE() << id;
        return CueTimingSnapshot{};
    };
    const auto a = find("a");
    EXPECT_EQ(a.scheduled_start_ms, 0u);
    EXPECT_EQ(a.actual_start_ms, 100u);
    EXPECT_EQ(a.media_duration_ms, 9000u);
    EXPECT_EQ(a.effective_lifetime_ms, 9000u);
    EXPECT_EQ(a.playhead_ms, 1000u);
    EXPECT_TRUE(a.looped);

    const auto w = find("w");
    EXPECT_EQ(w.scheduled_start_ms, 250u);
    EXPECT_FALSE(w.actual_start_ms.has_value());
    EXPECT_FALSE(w.completed_at_ms.has_value());
    EXPECT_FALSE(w.paused_at_ms.has_value());
    EXPECT_FALSE(w.media_duration_ms.has_value());  // the cue's duration is 0
    // In the pre-wait the lifetime is the wait's 1000 ms and not the 9000 ms run that would follow
    // it.
    EXPECT_EQ(w.effective_lifetime_ms, 1000u);
    EXPECT_EQ(w.phase, CuePhase::pre_waiting);

    const auto gone = find("deleted");
    // The cue is not in the list, so its row is made from the timer alone: the fields that come
    // from the cue, its duration and loop flag, stay empty or false.
    EXPECT_FALSE(gone.media_duration_ms.has_value());
    EXPECT_FALSE(gone.looped);
    EXPECT_FALSE(gone.effective_lifetime_ms.has_value());  // open-ended
}

// Paused at 400 ms with 50 ms of earlier pauses, the playhead reads 400 - 50 = 350 and stays there
// although the clock runs on for 3 seconds. The lifetime is that of the phase before the pause,
// the 5000 ms run.
TEST_F(StateSync, PausedTimingRowStopsAtThePause) {
    build();
    CueTimer t = timer_at(now(), CuePhase::paused, 0, 5000, 0);
    t.previous_phase = CuePhase::running;
    h.clock->advance(std::chrono::milliseconds(400));
    t.paused_at = now();
    t.total_paused = std::chrono::milliseconds(50);
    testing_view(*engine).playback().timers().start_run(cue::CueId("p"), t);
    h.clock->advance(std::chrono::seconds(3));
    engine->sync_state();

    const auto& r = engine->published_state().cue_timing_snapshots.at(0);
    EXPECT_EQ(r.paused_at_ms, 400u);
    EXPECT_EQ(r.playhead_ms, 350u);
    EXPECT_EQ(r.total_paused_ms, 50u);
    EXPECT_EQ(r.status, cue::CueStatus::paused);
    EXPECT_EQ(r.effective_lifetime_ms, 5000u);
    EXPECT_EQ(json::dump(json::to_value(r.phase)), R"("paused")");
}

// The rows' stamp changes when they are built again, which lets the test tell kept rows from
// rebuilt ones even if their contents are equal. A rename keeps the stamp while the published list
// still brings the new name.
TEST_F(StateSync, CueTreeIsRecomputedOnlyWhenTheListShapeChangesOrItIsMarkedDirty) {
    build();
    engine->show().edit_cue_list().assign({make_cue("g", cue::CueType::group), make_cue("c", cue::CueType::memo)});
    engine->show().edit_cue_list().modify_at(1, [](cue::Cue& c) { c.parent_id = cue::CueId("g"); });
    engine->sync_state();
    ASSERT_EQ(engine->published_state().cue_tree.size(), 2u);
    EXPECT_EQ(engine->published_state().cue_tree[1].depth, 1u);
    EXPECT_FALSE(ShowDocumentTestView::rows_stale(engine->show()));
    std::uint64_t rows = engine->show().rows_stamp();

    // A change the rows do not show keeps them as they were built.
    engine->show().edit_cue_list().modify_at(1, [](cue::Cue& c) { c.name = "Renamed"; });
    engine->sync_state();
    EXPECT_EQ(engine->show().rows_stamp(), rows);
    EXPECT_EQ(engine->published_state().cue_list->cues()[1].name, "Renamed");

    // Each entry is a change that must cause a build, with the number of rows expected after it.
    // The stamp is taken anew in every round, so each change has to bring a build of its own. The
    // size stays at 3 after a collapse, because hidden rows are kept and only marked.
    for (const auto& [change, size] : std::vector<std::pair<std::function<void()>, std::size_t>>{
             {[&] { engine->show().edit_cue_list().push_back(make_cue("late", cue::CueType::memo)); }, 3},
             {[&] { engine->show().edit_cue_list().modify_at(0, [](cue::Cue& c) { c.collapsed = true; }); }, 3},
             {[&] { ShowDocumentTestView::mark_rows_stale(engine->show()); }, 3},
         }) {
        change();
        engine->sync_state();
        EXPECT_NE(engine->show().rows_stamp(), rows);
        rows = engine->show().rows_stamp();
        EXPECT_EQ(engine->published_state().cue_tree.size(), size);
    }
    // The child of the collapsed group is still in the tree at its place, but it is no longer
    // visible.
    EXPECT_FALSE(engine->published_state().cue_tree[1].visible);
}

// The tick's refresh never builds the rows: a change whose rows need a build
// is left, with the list, for the next synchronisation or reply, which shows
// what a synchronisation at the tick would have shown.
TEST_F(StateSync, TheTickLeavesARowBuildToTheNextSynchronisationOrReply) {
    build();
    engine->show().edit_cue_list().assign({make_cue("g", cue::CueType::group), make_cue("c", cue::CueType::memo)});
    engine->show().edit_cue_list().modify_at(1, [](cue::Cue& c) { c.parent_id = cue::CueId("g"); });
    engine->sync_state();

    // A change to the list with whether the rows must be built for it. Only a change that needs no
    // build may be published by the tick itself.
    struct Case {
        std::string_view name;
        std::function<void()> change;
        bool needs_build;
    };
    const std::vector<Case> cases{
        {"rename", [&] { engine->show().edit_cue_list().modify_at(1, [](cue::Cue& c) { c.name = "Renamed"; }); },
         false},
        {"append", [&] { engine->show().edit_cue_list().push_back(make_cue("late", cue::CueType::memo)); }, true},
        {"collapse", [&] { engine->show().edit_cue_list().modify_at(0, [](cue::Cue& c) { c.collapsed = true; }); },
         true},
        {"rows marked stale", [&] { ShowDocumentTestView::mark_rows_stale(engine->show()); }, true},
    };
    for (const bool by_reply : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (by_reply ? ", taken by a reply" : ", taken by a synchronisation"));
            const std::uint64_t stamp = engine->show().rows_stamp();
            // Kept so that the published tree can be compared by address later: the same address
            // means that the tick left the rows alone and did not replace them with equal ones.
            const Shared<cue::CueTreeRows> tree = engine->published_state().cue_tree;
            const std::uint64_t published = engine->published_state().cue_list->version();
            c.change();
            const std::uint64_t version = engine->show().cue_list().version();

            testing_view(*engine).process_timers();
            EXPECT_EQ(engine->show().rows_stamp(), stamp);
            // List and rows must belong together. If the rows have to wait, the old list version
            // stays published as well; after a rename, the tick may publish the new version at
            // once.
            EXPECT_EQ(engine->published_state().cue_list->version(), c.needs_build ? published : version);
            EXPECT_EQ(&*engine->published_state().cue_tree, &*tree);
            // A second pass with nothing new leaves them too, and so does a
            // synchronisation one of the tick's stages makes.
            testing_view(*engine).process_timers();
            Playback& playback = testing_view(*engine).playback();
            // Marks the code as running inside the tick, as it is when one of the tick's stages
            // synchronises. The earlier value has to be restored: if the mark stayed, the
            // synchronisation below would leave the rows too, and the check for a build would
            // fail.
            const bool outer = playback.enter_runtime_context();
            engine->sync_state();
            playback.restore_runtime_context(outer);
            EXPECT_EQ(engine->show().rows_stamp(), stamp);
            EXPECT_EQ(&*engine->published_state().cue_tree, &*tree);

            // The comma operator synchronises first and then copies the published state, so both
            // branches give a state taken after the change, one by way of a reply and one by a
            // plain refresh.
            const EngineState shown =
                by_reply ? engine->state_for_reply() : (engine->sync_state(), engine->published_state());
            EXPECT_EQ(engine->show().rows_stamp() != stamp, c.needs_build);
            EXPECT_EQ(shown.cue_list->version(), version);
            EXPECT_EQ(*shown.cue_tree, engine->show().rows());
            EXPECT_EQ(shown.cue_tree->size(), engine->show().cue_list().size());
        }
        // Back to the first shape for the second round.
        engine->show().edit_cue_list().modify_at(0, [](cue::Cue& c) { c.collapsed = false; });
        engine->show().edit_cue_list().remove_all_with_id(cue::CueId("late"));
        engine->sync_state();
    }
    EXPECT_EQ(engine->published_state().cue_tree->size(), 2u);
    EXPECT_TRUE((*engine->published_state().cue_tree)[1].visible);
}

TEST_F(StateSync, AReadyEngineAnswersWithItsSynchronisedStateBeforeAnyTick) {
    h.devices->add("Desk", 2, true);
    build();
    // Neither sync_state() nor a tick is called in this test. The reply alone must bring the ready
    // status and the device list, which the harness was given before the engine was made.
    engine->mark_ready();
    const EngineState state = engine->state_for_reply();
    EXPECT_EQ(state.engine_status, EngineStatus::ready);
    ASSERT_TRUE(state.output_device_config.has_value());
    ASSERT_EQ(state.output_device_config->devices.size(), 1u);
    EXPECT_EQ(state.output_device_config->devices.front().name, "Desk");
}

TEST_F(StateSync, ARefreshAsksNoDeviceAndALookIsTakenInWhole) {
    h.devices->add("Desk", 2, true);
    h.devices->active = audio::AudioOutputInfo{"Desk", 48000, 2};
    build();
    // Counted from here, because the engine has already looked at the devices while it was made.
    // This is also why the output's description is known below without a further look.
    const int reads = h.devices->inventory_reads;
    const int probes = h.devices->probes;
    AudioOutputsTestView::select_device(engine->outputs().audio(), "Desk");
    engine->sync_state();
    engine->sync_state();
    EXPECT_EQ(h.devices->inventory_reads, reads);
    EXPECT_EQ(h.devices->probes, probes);
    EXPECT_EQ(engine->published_state().audio_output_info, (audio::AudioOutputInfo{"Desk", 48000, 2}));

    // A look brings the list and the output's description together.
    testing_view(*engine).look_at_output_devices_now();
    engine->sync_state();
    EXPECT_EQ(h.devices->inventory_reads, reads + 1);
    EXPECT_EQ(h.devices->probes, probes + 1);
    ASSERT_TRUE(engine->published_state().output_device_config.has_value());
    EXPECT_EQ(engine->published_state().output_device_config->selected_device_name, "Desk");

    // An output that cannot be described is shown as none.
    h.devices->active.reset();
    testing_view(*engine).look_at_output_devices_now();
    engine->sync_state();
    EXPECT_EQ(state_value(*engine).find("audio_output_info"), nullptr);

    // A look made for an output no longer selected leaves the description.
    h.devices->active = audio::AudioOutputInfo{"Desk", 48000, 2};
    testing_view(*engine).look_at_output_devices_now();
    // A look can end after another output was selected. This one was made for "Elsewhere" while
    // "Desk" is selected, so its output description must not replace that of Desk.
    DeviceLook stale;
    stale.inventory = h.devices->inventory;
    stale.described_for = "Elsewhere";
    stale.output_info = audio::AudioOutputInfo{"Elsewhere", 44100, 8};
    testing_view(*engine).apply_device_look(std::move(stale));
    engine->sync_state();
    EXPECT_EQ(engine->published_state().audio_output_info, (audio::AudioOutputInfo{"Desk", 48000, 2}));
}

TEST_F(StateSync, VariablesNeverChangedReportTheSynchronisationTime) {
    build();
    variables::RuntimeVariable v;
    v.id = "scene";
    v.name = "Scene";
    v.type = variables::RuntimeVariableType::number();
    v.default_value = variables::RuntimeVariableValue::number(1);
    v.runtime_value = variables::RuntimeVariableValue::number(1);
    // Puts the variable in place directly, so no change is on record for it. The row then gives
    // the time of the refresh, 2500 ms, as the last change, and the operator as its source.
    testing_view(*engine).runtime().put_variable(v);
    h.clock->advance(std::chrono::milliseconds(2500));
    engine->sync_state();

    ASSERT_EQ(engine->published_state().runtime_variables.size(), 1u);
    EXPECT_EQ(engine->published_state().runtime_variables[0].last_changed_at_ms, 2500u);
    EXPECT_TRUE(engine->published_state().runtime_variables[0].is_at_default);
    EXPECT_EQ(engine->published_state().runtime_variables[0].last_change_source,
              variables::VariableChangeSource::operator_);
}

TEST_F(StateSync, FlowAndJumpViewsFollowTheirSources) {
    build();
    engine->show().edit_cue_list().assign({make_cue("t", cue::CueType::audio, "Finale")});
    // Two decisions are logged, and the current one must be the later. The whole log is published
    // next to it and still holds both.
    testing_view(*engine).runtime().log_flow_decision(
        variables::FlowDecisionEntry{1, "a", "skip_next", std::nullopt, "ok"});
    testing_view(*engine).runtime().log_flow_decision(
        variables::FlowDecisionEntry{2, "b", "jump_to_cue", "t", "blocked: self-jump"});
    testing_view(*engine).playback().aim_jump(cue::CueId("t"), std::uint64_t{1500});
    engine->sync_state();

    ASSERT_TRUE(engine->published_state().current_flow_decision.has_value());
    EXPECT_EQ(*engine->published_state().current_flow_decision,
              (FlowDecisionView{"b", "jump_to_cue", "blocked: self-jump", "t"}));
    EXPECT_EQ(*engine->published_state().current_jump_target, (JumpTargetView{cue::CueId("t"), "Finale"}));
    EXPECT_EQ(engine->published_state().flow_decision_log.size(), 2u);

    // No cue has this id, so there is no name to show, and the label falls back to the id itself.
    testing_view(*engine).playback().aim_jump(cue::CueId("gone"), std::uint64_t{0});
    engine->sync_state();
    EXPECT_EQ(engine->published_state().current_jump_target->label, "gone");
}

TEST_F(StateSync, PreviousAutosaveIsShownOnlyWhenItsFileExists) {
    TempDir dir;
    h.autosave_dir = dir.path();
    build();
    engine->sync_state();
    EXPECT_EQ(state_value(*engine).find("autosave_previous_path"), nullptr);
    EXPECT_EQ(state_value(*engine).find("autosave_last_at_ms"), nullptr);

    std::ofstream(dir.path() / "autosave-previous.lumatrel") << "{}";
    // Set at the clock's present reading, with 800 ms to follow. The published 800 is therefore
    // the time since the autosave and not the moment at which it was made.
    ShowDocumentTestView::last_autosave_at(engine->show()) = now();
    h.clock->advance(std::chrono::milliseconds(800));
    // The refresh does not look for the file; the tick's outside watch does.
    engine->sync_state();
    EXPECT_EQ(state_value(*engine).find("autosave_previous_path"), nullptr);
    testing_view(*engine).watch_outside_sources();
    sync_after_file_look();
    EXPECT_EQ(engine->published_state().autosave_previous_path, (dir.path() / "autosave-previous.lumatrel").string());
    EXPECT_EQ(engine->published_state().autosave_last_at_ms, 800u);

    // At most once a second.
    std::filesystem::remove(dir.path() / "autosave-previous.lumatrel");
    // The file is gone, but the watch looked 500 ms ago and is not due. The path stays published
    // until a full second has passed and the next look misses the file.
    h.clock->advance(std::chrono::milliseconds(500));
    testing_view(*engine).watch_outside_sources();
    sync_after_file_look();
    EXPECT_TRUE(engine->published_state().autosave_previous_path.has_value());
    h.clock->advance(std::chrono::milliseconds(500));
    testing_view(*engine).watch_outside_sources();
    sync_after_file_look();
    EXPECT_EQ(state_value(*engine).find("autosave_previous_path"), nullptr);

    // A folder under the usual name is no autosave: the writes step around
    // it, and the file they wrote instead is the one shown.
    std::filesystem::create_directory(dir.path() / "autosave-previous.lumatrel");
    h.clock->advance(std::chrono::seconds(1));
    testing_view(*engine).watch_outside_sources();
    sync_after_file_look();
    EXPECT_EQ(state_value(*engine).find("autosave_previous_path"), nullptr);
    // The folder still holds the usual name, so the numbered file beside it is the one the next
    // look must find.
    std::ofstream(dir.path() / "autosave-previous.1.lumatrel") << "{}";
    h.clock->advance(std::chrono::seconds(1));
    testing_view(*engine).watch_outside_sources();
    sync_after_file_look();
    EXPECT_EQ(engine->published_state().autosave_previous_path,
              (dir.path() / "autosave-previous.1.lumatrel").string());
}

// The tick (under the engine lock in the running engine) never looks at the
// file itself: the watch's thread does, and the tick applies what it found,
// unless a request noted the file after that look was asked for.
TEST_F(StateSync, PreviousAutosaveIsLookedForOnTheWatchThreadAndAnOlderLookGivesWay) {
    TempDir dir;
    h.autosave_dir = dir.path();
    build();
    const std::filesystem::path previous = dir.path() / "autosave-previous.lumatrel";
    std::ofstream(previous) << "{}";
    const auto shown = [&] { return engine->published_state().autosave_previous_path.has_value(); };

    // Declared outside the inner block so that it can be read after the hook is gone.
    std::vector<std::string> looked;  // by the tick's thread, in the autosave folder
    {
        const tiberlin::testing::FileLooks looks([&](std::string_view path) {
            if (path.starts_with(dir.path().string())) looked.emplace_back(path);
        });
        // While the tick holds the watch's wakes, the watch cannot look:
        // the tick goes on without an answer, waiting for none.
        const std::vector<std::shared_ptr<const void>> held = engine->hold_wakes();
        testing_view(*engine).watch_outside_sources();
        testing_view(*engine).watch_outside_sources();
        engine->sync_state();
        EXPECT_FALSE(shown());
    }
    // The streamed text is evaluated only if the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(looked.empty()) << looked.front();
    // The watch looked once the wakes were let go; the file gone since, the
    // tick applies what the watch found rather than what it would find.
    PublicationTestView::wait_for_file_look(testing_view(*engine).publication());
    std::filesystem::remove(previous);
    sync_after_file_look();
    EXPECT_TRUE(shown());

    // A look asked before a request noted the file is older than the note.
    h.clock->advance(std::chrono::seconds(1));
    testing_view(*engine).watch_outside_sources();  // finds no file
    PublicationTestView::wait_for_file_look(testing_view(*engine).publication());
    std::ofstream(previous) << "{}";
    // Notes the file after a look that found none has already ended. When the tick takes in that
    // look, the note is newer and must stand, or the path would vanish although the file is there.
    engine->show().set_previous_autosave_path(previous_autosave_in(dir.path()));
    sync_after_file_look();
    EXPECT_TRUE(shown());
    // The next look finds the file as it is.
    std::filesystem::remove(previous);
    h.clock->advance(std::chrono::seconds(1));
    testing_view(*engine).watch_outside_sources();
    sync_after_file_look();
    EXPECT_FALSE(shown());
}

TEST_F(StateSync, ProjectNameAndPanicFollowTheEngine) {
    build();
    // With an empty name in the project data the name comes from the file: "/shows/Spring
    // Gala.lumatrel" without folder and extension gives "Spring Gala".
    ShowDocumentTestView::project_metadata(engine->show())->name = "";
    engine->show().set_project_path("/shows/Spring Gala.lumatrel");
    testing_view(*engine).playback().latch_panic("PANIC");
    engine->sync_state();
    EXPECT_EQ(engine->published_state().current_project_name, "Spring Gala");
    const json::Value state = state_value(*engine);
    EXPECT_EQ(member(state, "panic_state"), json::Value("PANIC"));
    EXPECT_EQ(member(state, "current_project_path"), json::Value("/shows/Spring Gala.lumatrel"));

    // With neither project data nor a path there is nothing to take a name from, and the fixed
    // text "Untitled Show" is used.
    ShowDocumentTestView::project_metadata(engine->show()).reset();
    engine->show().set_project_path(std::nullopt);
    testing_view(*engine).playback().release_panic();
    engine->sync_state();
    EXPECT_EQ(engine->published_state().current_project_name, "Untitled Show");
    EXPECT_EQ(state_value(*engine).find("panic_state"), nullptr);
}

TEST_F(StateSync, PausedCueFreezesItsVisualTransition) {
    build();
    const util::MonoTime start = now();
    output::ProgramVisualEntry visual;
    visual.cue_id = cue::CueId("img");
    cue::VisualTransitionConfig fade{cue::VisualTransitionType::fade, 1000, cue::VisualTransitionEasing::linear};
    // Entering from 0 over 1000 ms with linear easing, so that a millisecond of unpaused time is
    // exactly one thousandth of the progress.
    visual.transition = cue::VisualTransitionRuntime::start_enter(fade, 0);
    engine->outputs().visual().main_output().visuals.push_back(visual);

    CueTimer t = timer_at(start, CuePhase::paused, 0, 10000, 0);
    t.previous_phase = CuePhase::running;
    t.paused_at = start;
    testing_view(*engine).playback().timers().start_run(cue::CueId("img"), t);
    h.clock->advance(std::chrono::milliseconds(400));
    engine->sync_state();

    const auto& frozen = *engine->outputs().visual().main_output().visuals[0].transition;
    EXPECT_EQ(frozen.progress_permillage, 400);
    EXPECT_EQ(frozen.phase, cue::VisualTransitionPhase::entering);
    // The freeze starts at the refresh that first sees the pause, at 400 ms, and not at the
    // timer's paused_at, which is 0 here. That is why the progress stands at 400 and not at 0.
    EXPECT_EQ(frozen.pause_started_at_ms, 400u);

    // Resumed 600 ms later: the pause is left out, progress goes on from 40 %.
    h.clock->advance(std::chrono::milliseconds(600));
    PlaybackTestView::timer(testing_view(*engine).playback(), cue::CueId("img")).phase = CuePhase::running;
    engine->sync_state();
    const auto& resumed = *engine->outputs().visual().main_output().visuals[0].transition;
    EXPECT_FALSE(resumed.pause_started_at_ms.has_value());
    EXPECT_EQ(resumed.paused_progress_ms, 600u);
    // The clock is at 1000 ms and the question is asked for 1100. Taking off the 600 ms pause
    // leaves 500 of 1000 ms, which is half.
    EXPECT_DOUBLE_EQ(resumed.linear_progress(testing_view(*engine).engine_now_ms() + 100), 0.5);
}

// The video program is worked out from three sources: the main output's mode and source cue, the
// cue's timer, which gives the 1200 ms position, and the audio side, which says whether the
// video's sound is held.
TEST_F(StateSync, VideoProgramFollowsTheMainOutputsPlayingCue) {
    build();
    cue::Cue video = make_cue("v", cue::CueType::video);
    video.video_path = "/media/clip.mov";
    engine->show().edit_cue_list().assign({video});
    auto& main = engine->outputs().visual().main_output();
    main.display_mode = output::OutputDisplayMode::video;
    main.source_cue_id = cue::CueId("v");
    testing_view(*engine).playback().timers().start_run(cue::CueId("v"), timer_at(now(), CuePhase::running, 0, 0, 0));
    engine->outputs().audio().keep_video_sound_for_resume(cue::CueId("v"));
    h.clock->advance(std::chrono::milliseconds(1200));
    engine->sync_state();

    ASSERT_TRUE(engine->published_state().video_program.has_value());
    EXPECT_EQ(engine->published_state().video_program->cue_id, cue::CueId("v"));
    EXPECT_EQ(engine->published_state().video_program->position_ms, 1200u);
    EXPECT_TRUE(engine->published_state().video_program->audio_active);
    EXPECT_FALSE(engine->published_state().video_program->is_paused);

    // The main output still names the cue as its source. Ending the run alone must remove the
    // program, both from the visual outputs and from the published state.
    testing_view(*engine).playback().timers().end_all_runs();
    engine->sync_state();
    EXPECT_FALSE(engine->outputs().visual().video_program().has_value());
    EXPECT_EQ(state_value(*engine).find("video_program"), nullptr);
}

TEST_F(StateSync, SenderStatusesAppearOnlyForSendersThatExist) {
    build();
    OutputSenderSet senders;
    // Only this sender is set; the others in the set stay null. Their keys must then be missing
    // from the document, so a reader can tell a sender that does not exist from one that is idle.
    senders.qlab = std::make_shared<outputs::qlab::QlabSender>();
    engine->outputs().control().install(std::move(senders));
    engine->sync_state();
    const json::Value state = state_value(*engine);
    EXPECT_EQ(member(state, "qlab_status"), json::to_value(engine->outputs().control().qlab()->status()));
    for (const char* absent : {"osc_status", "websocket_status", "ma3_status", "resolume_status"}) {
        EXPECT_EQ(state.find(absent), nullptr) << absent;
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
