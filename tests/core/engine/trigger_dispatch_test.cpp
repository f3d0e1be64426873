// External triggers in the engine: targets run family by family behind their
// retrigger policies, held-back activations wait for a free target, queued
// inputs pass repeat and echo suppression, matching, learn mode and the gates
// before they run, and controller lights follow their targets.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/variable_edits.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/target_profiles.hpp"
#include "cue/types/timeline_marker.hpp"
#include "inputs/candidate_sink.hpp"
#include "inputs/http.hpp"
#include "inputs/manager.hpp"
#include "inputs/midi.hpp"
#include "outputs/http/http_response.hpp"
#include "outputs/http/request_thread.hpp"
#include "support/engine_test_view.hpp"
#include "support/loopback.hpp"
#include "support/show_document_view.hpp"
#include "support/trigger_intake_view.hpp"
#include "triggers/control_mode.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "triggers/trigger_inbox_candidate.hpp"
#include "triggers/trigger_input_config.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "triggers/trigger_input_protocol.hpp"
#include "triggers/trigger_input_queue_entry.hpp"
#include "triggers/trigger_runtime_event.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using triggers::TriggerEventResult;
using triggers::TriggerMapping;
using Bytes = std::vector<std::uint8_t>;

// Each test loads a small show into the fixture's engine, gives it trigger mappings and then acts
// either directly, by executing one mapping, or through the input queue. The queued path sends
// inputs, runs one process_timers tick and drains the outbox, so the returned events tell what
// became of each input. Effects are read from armed cues, cue timers, bus gains and the MIDI bytes
// a virtual port received. Engine, queue and test clock are shared by the steps of a test, so
// suppression windows, rate limits and remembered lights carry over from one step to the next, and
// a test advances the clock or resets them where that matters.
constexpr std::string_view kApc = "akai_apc_mini_mkii";

// A wait cue plays as a timer on the test clock, so has_timer tells whether it runs and advance
// can end it. Given a parent, it becomes a child of that group.
cue::Cue timed(std::string id, std::uint64_t duration_ms, std::optional<std::string> parent = std::nullopt) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::wait);
    c.duration_ms = duration_ms;
    if (parent) c.parent_id = CueId(*parent);
    return c;
}

// Sets just id, enabled flag and target. That is enough for run and run_policy, which skip
// matching; a mapping meant to answer queued input also needs a source or a logical control id.
TriggerMapping dispatch_mapping(std::string id, triggers::TriggerTarget::Family target) {
    TriggerMapping m;
    m.id = std::move(id);
    m.enabled = true;
    m.target = triggers::TriggerTarget{std::move(target)};
    return m;
}

// The policy is written in each case, so these mappings do not depend on the default of the
// struct.
TriggerMapping cue_go(std::string id, std::string cue_id,
                      triggers::RetriggerPolicy policy = triggers::RetriggerPolicy::allow) {
    TriggerMapping m = dispatch_mapping(std::move(id), triggers::InternalCueTarget{CueId(std::move(cue_id))});
    m.retrigger_policy = policy;
    return m;
}

// The default argument lets an action without data be named by its type alone, as in
// flow_of<Disarm>(), while one with data is deduced from the argument, as in
// flow_of(JumpToCue{...}).
template <class Action>
triggers::TriggerTarget::FlowAction flow_of(Action action = {}) {
    return triggers::TriggerTarget::FlowAction{cue::FlowControl{action}};
}

// The address is what pairs the mapping with an input from osc_candidate, which carries it as
// display_name.
triggers::TriggerSource osc_source(std::string address) {
    return triggers::TriggerSource{triggers::TriggerSource::Osc{"", std::move(address), {}}};
}

// Without an id the candidate gets "inbox-" plus its address, so two inputs on one address share
// an id and can count as copies of each other. Tests that need a second input to run soon after
// the first pass an id of their own.
triggers::TriggerInboxCandidate osc_candidate(std::string address, std::string id = "") {
    triggers::TriggerInboxCandidate c;
    c.candidate_id = id.empty() ? "inbox-" + address : std::move(id);
    c.protocol = triggers::TriggerInputProtocol::osc;
    c.display_name = std::move(address);
    return c;
}

// Puts a trigger queue in front of the engine of EngineTest and adds helpers for the two ways in:
// a tick that takes queued inputs, and direct execution of one mapping.
class TriggerDispatch : public EngineTest {
protected:
    // Opening the queue in the constructor means a derived fixture may override SetUp without
    // calling this one. The 64 places are far more than a test here queues before a tick, so a
    // send that fails is a real error.
    TriggerDispatch() { queue.emplace(testing_view(*engine).trigger_intake().open_queue(64)); }

    // Optional so that the constructor can fill it once the engine exists, and so that a test can
    // replace it with the sender of a newly opened queue.
    std::optional<inputs::TriggerQueueSender> queue;

    // Parses with the controller's profile id, which is what turns raw bytes into logical controls
    // such as pad_1_1 or fader_1. A failed parse marks the test as failed and yields an empty
    // candidate instead of reading a missing value.
    triggers::TriggerInboxCandidate midi(const Bytes& bytes) {
        auto c = inputs::parse_midi_bytes(bytes, "APC mini", std::string(kApc), *h.clock);
        EXPECT_TRUE(c.has_value());
        return c.value_or(triggers::TriggerInboxCandidate{});
    }
    // Queues the inputs and runs one tick; the tick's events are returned.
    std::vector<json::Value> tick_with(std::vector<triggers::TriggerInboxCandidate> inputs) {
        // Each entry gets the same received_at_ms of 1000, a number that shows up again in the
        // monitor's event id. The arrival time keeps its default; tests about arrival build their
        // entries themselves.
        std::vector<triggers::TriggerInputQueueEntry> entries;
        for (auto& c : inputs) entries.push_back(triggers::TriggerInputQueueEntry{.candidate = std::move(c), .received_at_ms = 1000});
        return tick_with_entries(std::move(entries));
    }
    // All inputs are queued before the tick, so one tick sees them together and in order. Draining
    // empties the outbox: the result also holds events left from earlier steps, which is why tests
    // drain first when they count events a previous step could have caused.
    std::vector<json::Value> tick_with_entries(std::vector<triggers::TriggerInputQueueEntry> entries) {
        for (auto& entry : entries) EXPECT_EQ(queue->try_send(std::move(entry)), util::SendStatus::Sent);
        testing_view(*engine).process_timers();
        return outbox.drain();
    }
    // The entries of the monitor events, copied out of the events.
    static std::vector<json::Value> monitors(const std::vector<json::Value>& seen) {
        // The entries must be copies because callers pass temporaries, as in
        // monitors(tick_with(...)), whose events are gone after the call. Every event is expected
        // to have a string type.
        std::vector<json::Value> out;
        for (const auto& e : seen) {
            if (*member(e, "type").as_string() == "trigger_monitor") out.push_back(member(e, "entry"));
        }
        return out;
    }
    static std::string text(const json::Value& object, std::string_view key) {
        const json::Value* v = object.find(key);
        return v && v->is_string() ? *v->as_string() : std::string("<none>");
    }
    static std::vector<std::string> lines(const std::vector<json::Value>& seen) {
        std::vector<std::string> out;
        for (const auto& e : seen) out.push_back(describe_event(e));
        return out;
    }
    // Keeps the runtime lines about triggers, controls, feedback and continuous values. Cue events
    // fall out, so a test can compare the whole list without listing what the started cue
    // reported.
    static std::vector<std::string> runtime_lines(const std::vector<json::Value>& seen) {
        std::vector<std::string> out;
        for (const auto& line : lines(seen)) {
            if (line.starts_with("rt:trigger") || line.starts_with("rt:control") || line.starts_with("rt:feedback") ||
                line.starts_with("rt:continuous"))
                out.push_back(line);
        }
        return out;
    }
    // Executes the target straight away, past queue, matching, gates and retrigger policy. Success
    // and failure are folded into one string, so a table row can hold either.
    std::string run(const TriggerMapping& m) {
        auto done = testing_view(*engine).execute_trigger_target(m);
        return done ? "ok:" + *done : "error:" + done.error();
    }
    // Like run, but through the retrigger policy. A missing reason becomes an empty string, which
    // is what a plain accepted run is compared with.
    std::pair<TriggerEventResult, std::string> run_policy(const TriggerMapping& m) {
        auto [result, reason] = testing_view(*engine).execute_trigger_target_with_retrigger_policy(m);
        return {result, reason.value_or("")};
    }
    // Starts a cue without any trigger. The ASSERT leaves just this helper on failure; the calling
    // test goes on and fails at its own checks.
    void start(std::string_view id) { ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId(std::string(id)))); }
};

// ---- Execution ------------------------------------------------------------

TEST_F(TriggerDispatch, TargetsRunFamilyByFamilyWithTheirLabelsAndErrors) {
    // The track is marked rehearsal_only so that toggling it gives a different error from toggling
    // a track id that does not exist.
    cue::Cue a = timed("a", 5000);
    cue::ActorVoiceTrack rehearsal;
    rehearsal.id = "t1";
    rehearsal.mode = cue::ActorVoiceTrackMode::rehearsal_only;
    a.actor_voice_tracks = {rehearsal};
    load({a, timed("b", 5000)});
    // With a armed, the Next Cue row has a place to move on from and must end up arming b.
    testing_view(*engine).playback().arm(CueId("a"));

    using triggers::ContinuousParameterKind;
    // The rows run in order on one engine and share its state. Those that succeed are chosen so
    // that none starts a cue, which the empty timer list after the loop confirms.
    const std::vector<std::pair<TriggerMapping, std::string>> cases{
        {TriggerMapping{}, "error:No target configured"},
        {cue_go("g", "nowhere"), "error:Target cue not found"},
        {dispatch_mapping("n", flow_of<cue::FlowControl::NextCue>()), "ok:Next Cue"},
        {dispatch_mapping("s", flow_of<cue::FlowControl::StopCurrent>()), "ok:Stop Current"},
        {dispatch_mapping("c", flow_of<cue::FlowControl::ContinueNormally>()),
         "error:Flow action not supported for external triggers"},
        {dispatch_mapping("r", flow_of<cue::FlowControl::RestartGroup>()),
         "error:Group flow actions require a source cue context"},
        {dispatch_mapping("j", flow_of(cue::FlowControl::JumpToCue{CueId("nowhere")})), "error:Jump target cue not found"},
        {dispatch_mapping("t", triggers::ActorSupportTarget{CueId("a"), "t1", triggers::ActorSupportAction::toggle}),
         "error:Actor-support track cannot be manually activated in Show"},
        {dispatch_mapping("t2", triggers::ActorSupportTarget{CueId("a"), "nope", triggers::ActorSupportAction::toggle}),
         "error:Actor-support track not found"},
        {dispatch_mapping("bx", triggers::ContinuousParameterTarget{"x", ContinuousParameterKind::bus_gain}),
         "error:Bus not found: x"},
        {dispatch_mapping("bm", triggers::ContinuousParameterTarget{"master", ContinuousParameterKind::bus_gain}),
         "ok:BusGain master"},
        {dispatch_mapping("p", triggers::ContinuousParameterTarget{"x", ContinuousParameterKind::pan}),
         "error:Pan continuous control is not yet implemented"},
        {dispatch_mapping("o", triggers::OscTarget{"desk", "/go", {}}), "error:OSC sender not configured"},
        {dispatch_mapping("h", triggers::HttpTarget{}), "error:HTTP endpoint profile not found"},
        {dispatch_mapping("v", triggers::TriggerTarget::RuntimeVariable{"missing", {}}), "error:<variable>"},
    };
    for (const auto& [mapping, expected] : cases) {
        const std::string got = run(mapping);
        // This expected text is a marker, not a message: for the unknown variable the test
        // requires an error but leaves its wording open.
        if (expected == "error:<variable>") {
            EXPECT_TRUE(got.starts_with("error:")) << got;
        } else {
            EXPECT_EQ(got, expected) << mapping.id;
        }
    }
    // Next Cue arms without starting; nothing was stopped.
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("b"));
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());

    // A jump arms its cue, says so, and starts it.
    events();
    EXPECT_EQ(run(dispatch_mapping("jb", flow_of(cue::FlowControl::JumpToCue{CueId("a")}))), "ok:Jump To Cue");
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_armed a"), 1u);
    EXPECT_TRUE(has_timer("a"));
    // The table's Stop Current row succeeded with nothing playing; here a is running, so the same
    // action has to take effect.
    EXPECT_EQ(run(dispatch_mapping("s2", flow_of<cue::FlowControl::StopCurrent>())), "ok:Stop Current");
    EXPECT_NE(phase("a"), CuePhase::running);
}

// The clock stands still throughout, so a cue of 5000 ms stays busy once it has started and each
// call's result depends on the calls before it.
TEST_F(TriggerDispatch, RetriggerPoliciesDecideWhatABusyTargetDoes) {
    load({group("g", cue::GroupMode::sequential), timed("a", 5000, "g"), timed("b", 5000, "g"), timed("c", 5000)});

    // Not busy: every policy runs the target.
    EXPECT_EQ(run_policy(cue_go("i", "c", triggers::RetriggerPolicy::ignore_while_active)),
              (std::pair{TriggerEventResult::accepted, std::string()}));
    // The call above started c, so the identical call now finds its target busy and is turned away
    // with the reason for it.
    EXPECT_EQ(
        run_policy(cue_go("i", "c", triggers::RetriggerPolicy::ignore_while_active)),
        (std::pair{TriggerEventResult::ignored, std::string("Target already active (Ignore while active) · ignored")}));
    // Restart counts as accepted even though c is busy, and the reason tells it apart from a first
    // start, which has none. The timer check after it makes sure that c plays again and was not
    // merely stopped.
    EXPECT_EQ(run_policy(cue_go("r", "c", triggers::RetriggerPolicy::restart)),
              (std::pair{TriggerEventResult::accepted, std::string("Restarted")}));
    EXPECT_TRUE(has_timer("c"));
    // No cue behind the target: never busy, so it runs.
    EXPECT_EQ(run_policy(dispatch_mapping("d", flow_of<cue::FlowControl::Disarm>())).first, TriggerEventResult::accepted);

    // A cue in a group is busy while a sibling plays.
    start("b");
    // Cue a itself is not running; b is, and both are children of g. A check on the cue alone
    // would call a free and let a trigger break into the playing group.
    EXPECT_TRUE(testing_view(*engine).is_trigger_target_active(*cue_go("x", "a").target));
    EXPECT_FALSE(testing_view(*engine).is_trigger_target_active(*dispatch_mapping("o", triggers::OscTarget{}).target));
}

// Follows one held activation from the press that queues it, through a tick in which the target is
// still busy, to the tick that runs it.
TEST_F(TriggerDispatch, QueueOnceWaitsForTheTargetAndRunsOnce) {
    load({timed("a", 1000), timed("other", 1000)});
    start("a");
    // Throws away the events of this first start, so the one cue_started counted at the end can
    // only come from the held activation.
    events();
    const TriggerMapping q = cue_go("q", "a", triggers::RetriggerPolicy::queue_once);
    // The first press finds a busy and is held. The second meets a held activation of the same
    // mapping and is ignored, so the count stays at 1 however often the button is pressed.
    EXPECT_EQ(run_policy(q), (std::pair{TriggerEventResult::queued, std::string("Queued one activation")}));
    EXPECT_EQ(run_policy(q), (std::pair{TriggerEventResult::ignored, std::string("Already queued one activation")}));
    EXPECT_EQ(testing_view(*engine).trigger_intake().held_activation_count(), 1u);

    // 500 of the 1000 ms have passed, so the tick must leave the activation where it is.
    advance(500);
    testing_view(*engine).process_timers();
    EXPECT_EQ(testing_view(*engine).trigger_intake().held_activation_count(), 1u);
    advance(600);  // a ends in this tick; the held-back activation runs after it
    testing_view(*engine).process_timers();
    // At 1100 ms one tick both completes a and starts it again. That needs the ended cue to be
    // cleared before held activations are looked at; in the other order a would still look busy
    // and the activation would wait on.
    const auto seen = events();
    EXPECT_EQ(count_prefix(seen, "cue_completed a"), 1u);
    EXPECT_EQ(count_prefix(seen, "cue_started a"), 1u);
    EXPECT_EQ(testing_view(*engine).trigger_intake().held_activation_count(), 0u);
    EXPECT_TRUE(has_timer("a"));
}

// An activation that outlived a stop, a panic or a restart would start a cue the operator did not
// ask for any more, so each of these is checked against a newly held one.
TEST_F(TriggerDispatch, WaitingActivationsAreDroppedByStopPanicAndARestartOfTheirCue) {
    load({group("g", cue::GroupMode::sequential), timed("a", 5000, "g"), timed("other", 5000)});
    const TriggerMapping q = cue_go("q", "a", triggers::RetriggerPolicy::queue_once);
    // Requires the result to be queued, which also shows that the previous round left nothing
    // behind: with an old activation still waiting the answer would be ignored.
    const auto hold = [&] {
        start("a");
        ASSERT_EQ(run_policy(q).first, TriggerEventResult::queued);
    };
    const auto waiting = [&] { return testing_view(*engine).trigger_intake().held_activation_count(); };

    hold();
    ASSERT_TRUE(engine->restart_cue(CueId("other")));
    EXPECT_EQ(waiting(), 1u) << "an unrelated restart keeps it";
    // The activation aims at a, not at g, so dropping it means that the restart looks at the cues
    // inside the group as well.
    ASSERT_TRUE(engine->restart_cue(CueId("g")));
    EXPECT_EQ(waiting(), 0u) << "a restart of its group drops it";

    hold();
    ASSERT_TRUE(engine->stop(std::nullopt));
    EXPECT_EQ(waiting(), 0u);

    hold();
    // Panic comes last because it lasts until recover_from_panic, which this test does not call.
    engine->panic();
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(TriggerDispatch, HttpTriggerResultsAreReportedWhenTheyArrive) {
    // Stands in for a request worker: the receiving end goes to the intake with the ids to report
    // under, and the test keeps the sending end to answer, stay silent or vanish.
    auto pending = [&](std::string mapping_id) {
        auto [tx, rx] = util::Channel<outputs::http::HttpRequestResult>::make();
        TriggerIntakeTestView::track_http_request(
            testing_view(*engine).trigger_intake(),
            PendingTriggerHttpRequest{std::move(rx), "trigger:" + mapping_id, "", "", mapping_id});
        // The explicit move is needed because tx is a structured binding, which a return statement
        // would otherwise try to copy.
        return std::move(tx);
    };
    // Three fates side by side: h gets an answer, w stays open, and the sender for "gone" is
    // destroyed at the end of its block, which the receiver sees as a disconnected worker.
    auto answered = pending("h");
    auto waiting = pending("w");
    { auto vanished = pending("gone"); }
    (void)answered.send(outputs::http::HttpResponseSummary::from_status(404));

    testing_view(*engine).take_in_job_results();
    const auto seen = events();
    // An HTTP error status is still an answer, so it is reported as a dispatch result and not as a
    // rejected trigger. A worker that disappears gives both events.
    EXPECT_EQ(count(seen, "trigger_mapping_dispatched HTTP 404 error HTTP / Webhook h   trigger:h"), 1u);
    EXPECT_EQ(count(seen, "trigger_mapping_dispatched HTTP worker disconnected HTTP / Webhook gone   trigger:gone"),
              1u);
    EXPECT_EQ(count(seen, "rt:trigger_rejected trigger trigger:gone | HTTP worker disconnected"), 1u);
    EXPECT_EQ(count_prefix(seen, "rt:trigger_rejected trigger trigger:h"), 0u);
    // Reported requests have left the list, the failed one included, so what remains is w.
    ASSERT_EQ(TriggerIntakeTestView::http_requests_in_flight(testing_view(*engine).trigger_intake()), 1u);

    // STOP ALL drops what is still waiting; its answer never reports.
    ASSERT_TRUE(engine->stop(std::nullopt));
    (void)waiting.send(outputs::http::HttpResponseSummary::from_status(200));
    testing_view(*engine).take_in_job_results();
    EXPECT_EQ(count_prefix(events(), "trigger_mapping_dispatched"), 0u);
}

// ---- Processing -----------------------------------------------------------

TEST_F(TriggerDispatch, AControlMappingRunsAndIsReportedOnTheMonitor) {
    load({timed("a", 5000)});
    // Disarm leaves a trace only if something is armed, so the vanished armed cue is the proof
    // that the target ran.
    testing_view(*engine).playback().arm(CueId("a"));
    TriggerMapping m = dispatch_mapping("x", flow_of<cue::FlowControl::Disarm>());
    m.source = osc_source("/x");
    // Written straight into the show document, without the engine's create call, so the test
    // starts from exactly this list.
    ShowDocumentTestView::control_mappings(engine->show()) = {m};

    const auto seen = tick_with({osc_candidate("/x")});
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id().has_value());
    const auto entries = monitors(seen);
    ASSERT_EQ(entries.size(), 1u);
    const json::Value& entry = entries[0];
    EXPECT_EQ(text(entry, "result"), "accepted");
    // The label names the target's family: a flow action such as Disarm is shown as Internal Cue,
    // just like a mapping that starts a cue.
    EXPECT_EQ(text(entry, "target_label"), "Internal Cue");
    EXPECT_EQ(text(entry, "retrigger_policy"), "Allow");
    // Checked with ASSERT because the next line dereferences the pointer.
    ASSERT_NE(member(entry, "pending_count").as_u64(), nullptr);
    EXPECT_EQ(*member(entry, "pending_count").as_u64(), 0u);
    // Built from "trigger-", the candidate id "inbox-/x" and the received time 1000.
    EXPECT_EQ(text(entry, "event_id"), "trigger-inbox-/x-1000");
    // Comparing the whole list fixes the order, received before accepted, and rules out further
    // trigger events for this one input.
    EXPECT_EQ(runtime_lines(seen), (std::vector<std::string>{"rt:trigger_received external_trigger | osc /x",
                                                             "rt:trigger_accepted external_trigger | Internal Cue"}));
}

// A delay is not honoured: the mapping is refused with the marker path's
// text, whichever input matched it, and its target does not run.
TEST_F(TriggerDispatch, AMappingWithADelayIsRefusedOnEveryInputAndItsTargetDoesNotRun) {
    load({timed("a", 5000)});
    testing_view(*engine).playback().arm(CueId("a"));
    // All three mappings share the Disarm target, so the cue that is still armed afterwards shows
    // that none of them ran. The delays go down to 1 ms: anything above zero is refused, not just
    // long ones.
    const auto delayed = [](std::string id, auto source, std::uint64_t delay_ms) {
        TriggerMapping m = dispatch_mapping(std::move(id), flow_of<cue::FlowControl::Disarm>());
        m.source = triggers::TriggerSource{std::move(source)};
        m.delay_ms = delay_ms;
        return m;
    };
    ShowDocumentTestView::control_mappings(engine->show()) = {
        delayed("osc", triggers::TriggerSource::Osc{"", "/go", {}}, 3000),
        delayed("midi", triggers::TriggerSource::Midi{"", cue::MidiMessageType::note_on, 1, 60, 0}, 1),
        delayed("http", triggers::TriggerSource::Http{"", cue::HttpMethod::post, "/go", ""}, 500),
    };
    // A note-on on channel 1 for note 60, the channel and note the MIDI mapping asks for. It is
    // parsed without a profile id, so it matches on the raw message and not on a logical control.
    const std::uint8_t note[] = {0x90, 60, 100};
    const auto seen = tick_with({osc_candidate("/go"), *inputs::parse_midi_bytes(note, "Desk", std::nullopt, *h.clock),
                                 inputs::webhook_candidate("POST", "/go", "", "127.0.0.1:1", *h.clock)});

    EXPECT_TRUE(testing_view(*engine).playback().armed_cue_id().has_value());
    std::vector<std::string> outcomes;
    // The matched id is part of each outcome, so the test also sees that each protocol reached its
    // own mapping before the refusal.
    for (const json::Value& entry : monitors(seen)) {
        const json::Value& ids = member(entry, "matched_mapping_ids");
        outcomes.push_back(json::dump(ids) + " " + text(entry, "result") + "/" + text(entry, "reason"));
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{R"(["osc"] ignored/delay_ms not yet supported)",
                                                  R"(["midi"] ignored/delay_ms not yet supported)",
                                                  R"(["http"] ignored/delay_ms not yet supported)"}));
    EXPECT_EQ(count(runtime_lines(seen), "rt:trigger_ignored external_trigger | delay_ms not yet supported"), 3u);
    // A refusal for a delay is reported as ignored without a preceding trigger_received, unlike an
    // accepted run, which reports both steps.
    EXPECT_EQ(count_prefix(runtime_lines(seen), "rt:trigger_received"), 0u);

    // Without the delay the same input runs.
    ShowDocumentTestView::control_mappings(engine->show())[0].delay_ms = 0;
    // The pause and the new candidate id keep this input from being taken for a copy of the first
    // one on /go.
    advance(2000);
    const auto again = monitors(tick_with({osc_candidate("/go", "again")}));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(text(again[0], "result"), "accepted");
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id().has_value());
}

// Each step opens or closes one gate and sends an input with an id of its own, so that repeat
// suppression does not hide the reason under test.
TEST_F(TriggerDispatch, GatesRefuseInOrder) {
    load({timed("a", 5000)});
    TriggerMapping m = dispatch_mapping("x", flow_of<cue::FlowControl::Disarm>());
    m.source = osc_source("/x");
    ShowDocumentTestView::control_mappings(engine->show()) = {m};
    // Runs one tick and gives result and reason for each input, in the order in which they were
    // sent.
    const auto outcome = [&](std::vector<triggers::TriggerInboxCandidate> inputs) {
        std::vector<std::string> out;
        for (const json::Value& e : monitors(tick_with(std::move(inputs))))
            out.push_back(text(e, "result") + "/" + text(e, "reason"));
        return out;
    };

    // Outside the tick the target never runs.
    testing_view(*engine).process_external_trigger_entry({.candidate = osc_candidate("/x", "c1"), .received_at_ms = 1});
    // The entry was handed over directly, without queue and tick, so its monitor event has to be
    // drained from the outbox here.
    EXPECT_EQ(text(monitors(outbox.drain()).at(0), "reason"), "Output dispatch blocked outside runtime context");

    advance(2000);
    engine->panic();
    // Removes what the panic itself reported, so that the first monitor entry of the next tick
    // belongs to c2.
    outbox.drain();
    auto seen = tick_with({osc_candidate("/x", "c2")});
    EXPECT_EQ(text(monitors(seen).at(0), "reason"), "Blocked by PANIC");
    EXPECT_EQ(count(runtime_lines(seen), "rt:trigger_rejected external_trigger | Blocked by PANIC"), 1u);
    // Lifts the panic so that the next refusal can come only from the disabled runtime flag.
    ASSERT_TRUE(engine->recover_from_panic());
    outbox.drain();

    ShowDocumentTestView::trigger_input_config(engine->show()).runtime_execution_enabled = false;
    EXPECT_EQ(outcome({osc_candidate("/x", "c3")}),
              std::vector<std::string>{"ignored/External trigger runtime execution disabled"});
    ShowDocumentTestView::trigger_input_config(engine->show()).runtime_execution_enabled = true;

    // A limit of 0 lets the first trigger of a second through.
    testing_view(*engine).trigger_intake().restart_input_thinning(0, h.clock->now_mono());
    // The clock does not move between c4 and c5, so they share a second and the second input
    // exceeds the limit. The limit is still used up when c4 is repeated below: a repeat that
    // reached this gate would read rate_limited, so its duplicate reason shows that suppression
    // comes first.
    EXPECT_EQ(outcome({osc_candidate("/x", "c4"), osc_candidate("/x", "c5")}),
              (std::vector<std::string>{"accepted/<none>", "rate_limited/Rate limit exceeded"}));

    // A copy is suppressed before the gates.
    EXPECT_EQ(outcome({osc_candidate("/x", "c4")}), std::vector<std::string>{"ignored/Duplicate suppressed"});
}

// Only a copy (the same input with the same value within 50 ms of the last)
// is suppressed, timed by when each input arrived, not by when the tick
// takes it: presses that waited in the queue together all run.
TEST_F(TriggerDispatch, OnlyCopiesWithin50MsOfTheirArrivalAreSuppressed) {
    load({timed("a", 5000)});
    TriggerMapping m = dispatch_mapping("x", flow_of<cue::FlowControl::Disarm>());
    m.source = osc_source("/x");
    ShowDocumentTestView::control_mappings(engine->show()) = {m};
    // A limit of 1000 keeps the rate gate out of the way; every refusal below has to come from the
    // repeat check.
    testing_view(*engine).trigger_intake().restart_input_thinning(1000, h.clock->now_mono());
    advance(1000);
    const util::MonoTime start = h.clock->now_mono();
    // All entries share one candidate id, so what sets them apart is the value, the arrival time
    // and the listener's mark.
    const auto entry = [&](std::string value, int arrived_ms, bool marked = false) {
        triggers::TriggerInputQueueEntry e{.candidate = osc_candidate("/x", "same-source"), .received_at_ms = 1000};
        e.candidate.payload_summary = std::move(value);
        // Arrivals count from 1000 ms before the current time, so even the latest, at 600, lies
        // 400 ms in the past when the tick takes it. The tick's own time is the same for all
        // entries of a case and could not separate them.
        e.arrived_at = start - std::chrono::milliseconds(1000) + std::chrono::milliseconds(arrived_ms);
        e.duplicate = marked;
        return e;
    };
    struct Case {
        const char* what;
        std::vector<triggers::TriggerInputQueueEntry> entries;
        std::vector<std::string> outcomes;
    };
    const std::string run = "accepted/<none>";
    const std::string copy = "ignored/Duplicate suppressed";
    // The cases share one engine, so arrival times rise from case to case. The gap of 10 ms with
    // an equal value is under 50 and suppressed; the gap of 5 ms passes because the value changed.
    // The last entry comes 195 ms after its predecessor and would run but for its mark.
    const Case cases[] = {
        {"presses 100 ms apart", {entry("1", 0), entry("1", 100), entry("1", 200)}, {run, run, run}},
        {"a copy 10 ms later", {entry("1", 300), entry("1", 310)}, {run, copy}},
        {"another value 5 ms later", {entry("1", 400), entry("0", 405)}, {run, run}},
        {"marked a copy by the listener", {entry("1", 600, true)}, {copy}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        const auto seen = tick_with_entries(c.entries);
        for (const json::Value& e : monitors(seen)) got.push_back(text(e, "result") + "/" + text(e, "reason"));
        EXPECT_EQ(got, c.outcomes) << c.what;
        // Each suppressed copy must also appear as one runtime event, so the number expected there
        // is counted from the outcomes.
        const auto copies = std::count(c.outcomes.begin(), c.outcomes.end(), copy);
        EXPECT_EQ(count(runtime_lines(seen), "rt:trigger_ignored external_trigger | Duplicate suppressed"),
                  static_cast<std::size_t>(copies))
            << c.what;
    }
}

// Without a controller profile a fader's level is the number the input
// carries; an input without one changes nothing.
TEST_F(TriggerDispatch, AFaderWithoutAProfileTakesItsLevelFromTheInput) {
    using triggers::ContinuousParameterKind;
    // The target is the master bus and not a cue, so this test needs no show loaded.
    TriggerMapping osc_fader =
        dispatch_mapping("osc", triggers::ContinuousParameterTarget{"master", ContinuousParameterKind::bus_gain});
    osc_fader.source = osc_source("/master");
    osc_fader.control_mode = triggers::ControlMode::continuous;
    // Same bus and control mode, other protocol: the two faders move one level, and a change made
    // by one is visible to the next case.
    TriggerMapping http_fader = osc_fader;
    http_fader.id = "http";
    http_fader.source = triggers::TriggerSource{triggers::TriggerSource::Http{"", cue::HttpMethod::post, "/master", ""}};
    ShowDocumentTestView::control_mappings(engine->show()) = {osc_fader, http_fader};
    const auto osc_level = [](std::optional<double> value) {
        auto c = osc_candidate("/master");
        c.input_value = value;
        return c;
    };
    struct Case {
        triggers::TriggerInboxCandidate input;
        std::string outcome;
        float level;
    };
    // The level column is the bus gain after the row, carried on from the row before. A missing
    // number therefore repeats the previous level, 0.25 or 0.6, while the last row shows that 0.0
    // is a value of its own and not taken for a missing one.
    const Case cases[] = {
        {osc_level(0.25), "accepted/<none>", 0.25f},
        {osc_level(std::nullopt), "ignored/no value", 0.25f},
        {inputs::webhook_candidate("POST", "/master", R"({"value":0.6})", "127.0.0.1:1", *h.clock),
         "accepted/<none>", 0.6f},
        {inputs::webhook_candidate("POST", "/master", "", "127.0.0.1:2", *h.clock), "ignored/no value", 0.6f},
        {osc_level(0.0), "accepted/<none>", 0.0f},
    };
    for (const auto& c : cases) {
        const auto seen = tick_with({c.input});
        const auto entries = monitors(seen);
        // A missing value still yields one monitor entry, so the operator can see that the input
        // arrived and why nothing moved.
        ASSERT_EQ(entries.size(), 1u) << c.outcome;
        EXPECT_EQ(text(entries[0], "result") + "/" + text(entries[0], "reason"), c.outcome);
        EXPECT_FLOAT_EQ(engine->outputs().audio().bus_gain("master"), c.level) << c.outcome;
        if (c.outcome == "ignored/no value") {
            EXPECT_EQ(count(runtime_lines(seen), "rt:trigger_ignored external_trigger | no value"), 1u);
        }
        // Steps over the 50 ms windows for copies and for continuous moves, so each row is judged
        // by its value alone.
        advance(100);
    }
}

// The queue of the fixture has 64 places, so all three sends succeed and the limit of 2 shows in
// what the tick takes, not in what the queue accepts.
TEST_F(TriggerDispatch, ATickTakesAtMostOneQueuesWorthOfInputs) {
    ShowDocumentTestView::trigger_input_config(engine->show()).trigger_queue_capacity = 2;
    EXPECT_EQ(monitors(tick_with({osc_candidate("/a"), osc_candidate("/b"), osc_candidate("/c")})).size(), 2u);
    // An empty tick picks up the input left over. It is delayed by one tick but neither lost nor
    // reordered.
    const auto rest = monitors(tick_with({}));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(text(rest[0], "address"), "/c");
    // The receiving end is back in place for the next tick.
    EXPECT_TRUE(TriggerIntakeTestView::has_queue_receiver(testing_view(*engine).trigger_intake()));
}

// One address is bound twice, on a marker of a to start a and as a control mapping to start b, so
// the cue that gets a timer shows which mapping answered.
TEST_F(TriggerDispatch, MatchingPrefersControlMappingsAndUnmatchedInputsGoToTheInbox) {
    cue::Cue a = timed("a", 5000);
    cue::TimelineMarker marker;
    marker.id = "m";
    marker.name = "M";
    TriggerMapping by_marker = cue_go("marker-map", "a");
    by_marker.source = osc_source("/x");
    marker.trigger_mappings = {by_marker};
    a.markers = {marker};
    load({a, timed("b", 5000)});
    TriggerMapping by_control = cue_go("control-map", "b");
    by_control.source = osc_source("/x");
    ShowDocumentTestView::control_mappings(engine->show()) = {by_control};

    auto seen = tick_with({osc_candidate("/x")});
    // The list holds one id: the marker's mapping is not reported as matched either when a control
    // mapping takes the input.
    EXPECT_EQ(member(monitors(seen).at(0), "matched_mapping_ids"), json::parse(R"(["control-map"])").value());
    EXPECT_TRUE(has_timer("b"));
    EXPECT_FALSE(has_timer("a"));

    // Without the control mapping the marker's mapping answers.
    ShowDocumentTestView::control_mappings(engine->show()).clear();
    // The new id keeps this from counting as a repeat of the first input on /x.
    seen = tick_with({osc_candidate("/x", "again")});
    EXPECT_EQ(member(monitors(seen).at(0), "matched_mapping_ids"), json::parse(R"(["marker-map"])").value());
    EXPECT_TRUE(has_timer("a"));

    seen = tick_with({osc_candidate("/nothing")});
    // An unmatched input is offered to the inbox and noted on the monitor, but causes no runtime
    // trigger event because nothing was to run.
    EXPECT_EQ(count_prefix(lines(seen), "trigger_inbox_received"), 1u);
    EXPECT_EQ(text(monitors(seen).at(0), "result"), "unmatched");
    EXPECT_TRUE(runtime_lines(seen).empty());
}

// Learn is armed twice on the same engine, first for MIDI and then for OSC, while one OSC mapping
// stays in place. The same address therefore fires its cue in the first round and is captured in
// the second.
TEST_F(TriggerDispatch, LearnModeCapturesOnlyWhatItIsArmedFor) {
    load({timed("a", 5000)});
    TriggerMapping m = cue_go("x", "a");
    m.source = osc_source("/x");
    ShowDocumentTestView::control_mappings(engine->show()) = {m};
    triggers::TriggerInputLearnState::Armed armed;
    armed.protocol = triggers::TriggerInputProtocol::midi;
    armed.filter_noise = true;
    testing_view(*engine).runtime().arm_learning(armed);

    // MIDI clock is noise; an OSC input is not what learn waits for.
    triggers::TriggerInboxCandidate clock = midi({0x90, 0x01, 0x7F});
    // The candidate comes from a parsed note-on; rewriting its summary to status F8, the MIDI
    // timing clock, and dropping the profile id makes it the noise that filter_noise should pass
    // over.
    clock.payload_summary = "status=F8 data1=0";
    clock.profile_id.reset();
    auto seen = tick_with({clock, osc_candidate("/x")});
    EXPECT_EQ(count_prefix(lines(seen), "trigger_inbox_learn_captured"), 0u);
    // While learn waits for MIDI, the OSC input goes its normal way and starts the cue.
    EXPECT_TRUE(has_timer("a"));

    // A captured input is neither run nor reported on the monitor.
    armed.protocol = triggers::TriggerInputProtocol::osc;
    testing_view(*engine).runtime().arm_learning(armed);
    // Stops the cue from the first round, then ticks and drains. Without this an old cue_started
    // could be taken for a run of the input that learn is about to capture.
    ASSERT_TRUE(engine->stop(std::nullopt));
    advance(3000);
    testing_view(*engine).process_timers();
    outbox.drain();
    seen = tick_with({osc_candidate("/x", "second")});
    EXPECT_EQ(count_prefix(lines(seen), "trigger_inbox_learn_captured"), 1u);
    EXPECT_EQ(count(lines(seen), "rt:control_event_captured operator | Learn captured"), 1u);
    EXPECT_TRUE(monitors(seen).empty());
    EXPECT_EQ(count_prefix(lines(seen), "cue_started"), 0u);
    // A capture replaces the armed state by one that holds the candidate, so learning ends with
    // the first fitting input and the candidate can be read from there.
    const auto* captured =
        std::get_if<triggers::TriggerInputLearnState::Captured>(&testing_view(*engine).runtime().learn_state().state);
    ASSERT_NE(captured, nullptr);
    EXPECT_EQ(captured->candidate.display_name, "/x");
}

// Uses one continuous control for a cue, which fires when the value crosses its edge, and another
// for a bus level with an unusable transform.
TEST_F(TriggerDispatch, ContinuousControlsAreThinnedAndBadTransformsRefused) {
    load({timed("a", 60'000)});
    TriggerMapping fader = cue_go("f", "a");
    fader.control_mode = triggers::ControlMode::continuous;
    // No source is set: the controller profile translates the raw message to fader_1, and the
    // mapping is found by that name.
    fader.logical_control_id = "fader_1";
    ShowDocumentTestView::control_mappings(engine->show()) = {fader};

    // Every move reaches the thinning (the repeat window keys on the value):
    // the first crosses the edge and fires at 0.5, the second is the first
    // rate step, the third comes within 50 ms of it and is held back.
    auto seen = tick_with({midi({0xB0, 0x30, 0x40}), midi({0xB0, 0x30, 0x41}), midi({0xB0, 0x30, 0x42})});
    // The second value is 0x41, that is 65 / 127 = 0.512. The third move, 66, has no line of its
    // own because it is held back.
    const std::vector<std::string> expected{
        "rt:continuous_event_coalesced external_trigger | fader_1 coalesced_count=1 value=0.500",
        "rt:continuous_event_coalesced external_trigger | fader_1 coalesced_count=2 value=0.512"};
    std::vector<std::string> coalesced;
    for (const auto& line : lines(seen)) {
        if (line.starts_with("rt:continuous_event_coalesced")) coalesced.push_back(line);
    }
    EXPECT_EQ(coalesced, expected);
    EXPECT_EQ(count_prefix(lines(seen), "rt:trigger_ignored"), 0u);
    // Three moves give two monitor entries: a move held back by the thinning is not reported as
    // ignored, it is just counted.
    EXPECT_EQ(monitors(seen).size(), 2u);
    EXPECT_TRUE(has_timer("a"));
    const auto& entries = TriggerIntakeTestView::thinning_entries(testing_view(*engine).trigger_intake());
    ASSERT_EQ(entries.size(), 1u);
    // The count stood at 2 with the second move and is 1 after the third, so a rate step that goes
    // through starts it over and the held-back move is the first of the next round.
    EXPECT_EQ(entries.begin()->second.count, 1u);

    TriggerMapping bus = dispatch_mapping("g", triggers::ContinuousParameterTarget{"master", {}});
    bus.control_mode = triggers::ControlMode::continuous;
    // A control that has not moved before, so the thinning left over from fader_1 cannot hold this
    // move back.
    bus.logical_control_id = "fader_2";
    bus.continuous_transform = triggers::ContinuousTransform{1, 0, 0, 1, false};
    ShowDocumentTestView::control_mappings(engine->show()) = {bus};
    seen = tick_with({midi({0xB0, 0x31, 0x10})});
    EXPECT_EQ(text(monitors(seen).at(0), "reason"), "Invalid continuous transform");
    EXPECT_EQ(text(monitors(seen).at(0), "result"), "rejected");
}

// Goes the whole way from a UDP packet through the listener thread to the cue, so unlike the other
// tests it has to wait in real time.
TEST_F(TriggerDispatch, AnOscMessageOnTheListenerSocketFiresItsCue) {
    load({timed("a", 60'000)});
    TriggerMapping m = cue_go("go", "a");
    m.source = osc_source("/go");
    ShowDocumentTestView::control_mappings(engine->show()) = {m};
    // A port that was free a moment ago.
    std::uint16_t port = 0;
    {
        // The address is zero-initialised, so the bind asks for port 0 and the system picks a free
        // one. getsockname then reads it, and closing the socket frees it for the listener.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Has to hold the size of the buffer before getsockname is called, which overwrites it
        // with the size used.
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        ::close(fd);
    }
    ShowDocumentTestView::trigger_input_config(engine->show()).osc.enabled = true;
    ShowDocumentTestView::trigger_input_config(engine->show()).osc.bind_address = "127.0.0.1";
    ShowDocumentTestView::trigger_input_config(engine->show()).osc.port = port;
    engine->start_trigger_inputs();
    // Fails here if the listener could not bind, for example because another process took the port
    // in between, instead of waiting ten seconds for a message that cannot arrive.
    ASSERT_TRUE(testing_view(*engine).trigger_intake().listener_status().osc.active);

    // An OSC message without arguments: the address /go and the type tag string "," each end in a
    // zero byte and are padded to four bytes.
    const std::vector<std::uint8_t> go{'/', 'g', 'o', 0, ',', 0, 0, 0};
    ::tiberlin::testing::send_udp(port, go);
    // The listener thread queues the message; each tick drains the queue.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // When the packet arrives is up to the operating system, so the loop ticks until the cue
    // starts or ten seconds of real time are over. The test clock stands still meanwhile, so the
    // cue cannot end before it is noticed.
    while (!has_timer("a") && std::chrono::steady_clock::now() < give_up) {
        testing_view(*engine).process_timers();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(has_timer("a"));
    // However many ticks the loop took, the one packet must have fired its mapping once.
    EXPECT_EQ(count(events(), "rt:trigger_accepted external_trigger | Internal Cue"), 1u);
}

// ---- Controller lights ------------------------------------------------------

class ControlFeedbackLights : public TriggerDispatch {
protected:
    // The virtual MIDI destination on which the tests read the light messages.
    platform::midi::VirtualMidiSystem::PortId port{};

    // Prepares one pad that starts b and follows it with its light. The mapping's source and the
    // output profile carry the same controller id, which is how the light finds its way to "APC
    // Out". Feedback must be both enabled and automatic, as the tests below switch off one or the
    // other.
    void SetUp() override {
        port = h.midi_system->add_destination("APC Out");
        engine->show().set_midi_output_profiles({cue::MidiOutputProfile{std::string(kApc), "APC", "APC Out", {}}});
        load({timed("b", 1000)});
        TriggerMapping m = cue_go("m", "b");
        m.logical_control_id = "pad_1_1";
        m.source = triggers::TriggerSource{triggers::TriggerSource::Midi{std::string(kApc), {}, 1, 0, 0}};
        m.feedback_enabled = true;
        m.feedback_mode = triggers::FeedbackMode::automatic;
        ShowDocumentTestView::control_mappings(engine->show()) = {m};
    }
    // Returns what arrived since the last call. The port keeps its full history, so seen_ marks
    // how much was handed out before, and each check consumes the messages it looks at.
    std::vector<Bytes> sent() {
        auto all = h.midi_system->received(port);
        std::vector<Bytes> fresh(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    // Messages already returned by sent; it only grows, along with the history of the port.
    std::size_t seen_ = 0;
};

TEST_F(ControlFeedbackLights, APadLightsWithItsTargetAndItsEchoIsIgnored) {
    // The lights are the tick's: a state refresh sends nothing.
    engine->sync_state();
    // This also shows that the set-up itself sends nothing, so the light checked next belongs to
    // the tick.
    EXPECT_TRUE(sent().empty());
    testing_view(*engine).process_timers();
    // Note-on for the pad with velocity 0x01, the light of a target that is not running. A running
    // one is shown with 0x7F and a refused run with 0x02.
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x01}}));
    testing_view(*engine).process_timers();
    EXPECT_TRUE(sent().empty()) << "an unchanged state is not sent again";
    outbox.drain();

    auto seen = tick_with({midi({0x90, 0x00, 0x7F})});
    const auto rt = runtime_lines(seen);
    // The velocity is normalised to the range 0 to 1: 0x7F is 127 / 127 = 1.000.
    EXPECT_EQ(count(rt, "rt:control_event_normalized external_trigger | pad_1_1 NoteOn=1.000"), 1u);
    EXPECT_EQ(count(rt, "rt:control_event_matched external_trigger | mapping=m"), 1u);
    EXPECT_EQ(count(rt, "rt:feedback_sent external_trigger | pad_1_1 NoteOn 127"), 1u);
    EXPECT_TRUE(has_timer("b"));
    // The light changes in the tick that took the press, with no further tick needed.
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x7F}}));

    // The controller echoes the light back at once.
    seen = tick_with({midi({0x90, 0x00, 0x7F})});
    // The clock has not moved since the press and the bytes are equal, so the repeat check catches
    // the echo before the check for reflected feedback, which has a test of its own.
    EXPECT_EQ(text(monitors(seen).at(0), "reason"), "Duplicate suppressed");

    // 1100 ms is past the 1000 ms of b, so the next tick ends the cue and sets the pad back to its
    // idle light.
    advance(1100);  // b ends
    testing_view(*engine).process_timers();
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x01}}));

    // A refused run shows the error light until the next state is computed.
    ShowDocumentTestView::control_mappings(engine->show())[0].target = triggers::TriggerTarget{triggers::InternalCueTarget{CueId("gone")}};
    // Moves far enough from the last press and the last light that this press counts as neither a
    // copy nor an echo.
    advance(2000);
    seen = tick_with({midi({0x90, 0x00, 0x7F})});
    EXPECT_EQ(text(monitors(seen).at(0), "result"), "rejected");
    const auto after_reject = sent();
    ASSERT_FALSE(after_reject.empty());
    // Only the first message is compared, because the same tick may go on to compute the next
    // state and replace the error light.
    EXPECT_EQ(after_reject.front(), (Bytes{0x90, 0x00, 0x02}));
}

// Cue b is started directly and not by a press, so no earlier input exists that the echo could be
// a copy of.
TEST_F(ControlFeedbackLights, ALightsEchoWithinItsWindowIsSuppressed) {
    testing_view(*engine).process_timers();
    start("b");
    testing_view(*engine).process_timers();
    ASSERT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x01}, {0x90, 0x00, 0x7F}}));
    outbox.drain();
    // 100 ms is longer than the 50 ms in which copies are suppressed, yet still within the time in
    // which a light's echo is recognised.
    advance(100);
    const auto seen = tick_with({midi({0x90, 0x00, 0x7F})});
    EXPECT_EQ(text(monitors(seen).at(0), "reason"), "Reflected feedback suppressed");
}

TEST_F(ControlFeedbackLights, OnlyAutomaticFeedbackThroughTheControllersOwnOutputProfileLights) {
    // A copy, because the helper below overwrites the list this mapping comes from.
    const TriggerMapping lit = engine->show().control_mappings()[0];
    // Restores the working set-up, applies one change and expects silence. Starting afresh each
    // time means that a dark pad is due to this change and not to an earlier one.
    const auto dark = [&](std::string_view why, auto change) {
        ShowDocumentTestView::control_mappings(engine->show()) = {lit};
        engine->show().set_midi_output_profiles({cue::MidiOutputProfile{std::string(kApc), "APC", "APC Out", {}}});
        change();
        // An unchanged light is not sent twice, so without forgetting the old ones the check could
        // pass just because the pad was lit before.
        testing_view(*engine).trigger_intake().forget_controller_lights();
        testing_view(*engine).process_timers();
        EXPECT_TRUE(sent().empty()) << why;
    };
    dark("feedback mode none",
         [&] { ShowDocumentTestView::control_mappings(engine->show())[0].feedback_mode = triggers::FeedbackMode::none; });
    dark("feedback disabled", [&] { ShowDocumentTestView::control_mappings(engine->show())[0].feedback_enabled = false; });
    // Name and port stay the same and only the profile id differs, so the output is looked up by
    // id and not by the name of the controller.
    dark("no output profile with the controller's id", [&] {
        engine->show().set_midi_output_profiles({cue::MidiOutputProfile{"apc", "APC", "APC Out", {}}});
    });
    dark("no logical control", [&] { ShowDocumentTestView::control_mappings(engine->show())[0].logical_control_id.reset(); });
    // The same set-up unchanged does light the pad.
    ShowDocumentTestView::control_mappings(engine->show()) = {lit};
    engine->show().set_midi_output_profiles({cue::MidiOutputProfile{std::string(kApc), "APC", "APC Out", {}}});
    testing_view(*engine).trigger_intake().forget_controller_lights();
    testing_view(*engine).process_timers();
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x01}}));
    // Must stay the last case: the helper restores mappings and profiles but not the MIDI sender.
    dark("no MIDI sender", [&] { engine->outputs().control().use_midi_sender(nullptr); });
}

// The pad's state is the same before and after each step, so a light that goes out again can only
// mean that the engine forgot what it had sent.
TEST_F(ControlFeedbackLights, LoadUndoAndANewProjectSendEveryLightAgain) {
    testing_view(*engine).process_timers();
    ASSERT_EQ(sent().size(), 1u);

    // Undo restores a snapshot: its lights go out afresh.
    auto before = testing_view(*engine).project_snapshot();
    engine->show().mark_dirty();
    // Records an edit with the snapshot taken before it, which gives undo something to restore.
    // The show itself is unchanged, so the pad's light has no new state to report.
    testing_view(*engine).record_mutation("cue.update", "Edit", {}, std::move(before));
    ASSERT_TRUE(engine->undo());
    testing_view(*engine).process_timers();
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x01}}));

    // A new project forgets what the old show sent: the same mapping in it
    // lights its control afresh.
    const auto mappings = engine->show().control_mappings();
    ASSERT_TRUE(engine->project_new(std::nullopt));
    // Checked before the next tick, which would fill the memory again.
    EXPECT_EQ(TriggerIntakeTestView::remembered_lights(testing_view(*engine).trigger_intake()), 0u);
    // Output profile and mapping are set again for the new project, so that its pad can be
    // compared with the old one.
    engine->show().set_midi_output_profiles({cue::MidiOutputProfile{std::string(kApc), "APC", "APC Out", {}}});
    ShowDocumentTestView::control_mappings(engine->show()) = mappings;
    testing_view(*engine).process_timers();
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x01}}));
}

TEST_F(ControlFeedbackLights, EditingAMappingSendsItsLightAgainAndDeletingItTurnsItOff) {
    testing_view(*engine).process_timers();
    ASSERT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x01}}));

    // An update may aim the mapping at another control: every light goes
    // out again, also an unchanged one.
    const TriggerMapping m = engine->show().control_mappings()[0];
    // The mapping is replaced by an identical one, so it is the update as such that makes the
    // light go out again.
    ASSERT_TRUE(engine->update_control_mapping("m", m));
    testing_view(*engine).process_timers();
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x01}}));

    // Lights the pad as running first, so that the delete has something to turn off.
    start("b");
    testing_view(*engine).process_timers();
    ASSERT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x7F}}));
    ASSERT_TRUE(engine->delete_control_mapping("m"));
    // No tick runs between the delete and this check: the message with velocity 0 is sent by the
    // delete itself, as a later tick no longer knows the mapping.
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x00, 0x00}})) << "a deleted mapping leaves its pad dark";

    // A mapping without automatic feedback never lit anything to turn off.
    TriggerMapping quiet = m;
    // A copy of the deleted mapping on the same pad, different in id and feedback mode, so the
    // silence that follows is due to the mode.
    quiet.id = "q";
    quiet.feedback_mode = triggers::FeedbackMode::none;
    ASSERT_TRUE(engine->create_control_mapping(quiet));
    ASSERT_TRUE(engine->delete_control_mapping("q"));
    EXPECT_TRUE(sent().empty());
}

// The clock is not advanced in this test, so all three inputs fall in the same second and only a
// restarted window can let the last one through.
TEST_F(TriggerDispatch, NewListenerSettingsStartAFreshRateWindow) {
    load({timed("a", 5000)});
    TriggerMapping m = dispatch_mapping("x", flow_of<cue::FlowControl::Disarm>());
    m.source = osc_source("/x");
    ShowDocumentTestView::control_mappings(engine->show()) = {m};
    const auto results = [&](std::vector<triggers::TriggerInboxCandidate> inputs) {
        std::vector<std::string> out;
        for (const json::Value& e : monitors(tick_with(std::move(inputs)))) out.push_back(text(e, "result"));
        return out;
    };
    testing_view(*engine).trigger_intake().restart_input_thinning(1, h.clock->now_mono());
    ASSERT_EQ(results({osc_candidate("/x", "r1"), osc_candidate("/x", "r2")}),
              (std::vector<std::string>{"accepted", "rate_limited"}));

    triggers::TriggerInputConfig config = engine->show().trigger_input_config();
    // The same limit as before, so r3 cannot pass merely because more triggers are allowed now.
    config.max_triggers_per_second = 1;
    (void)engine->set_trigger_input_config(config);
    // The settings may have put the listeners on a queue of their own.
    queue.emplace(testing_view(*engine).trigger_intake().open_queue(64));
    EXPECT_EQ(results({osc_candidate("/x", "r3")}), std::vector<std::string>{"accepted"})
        << "the same second, but a new window";
}

}  // namespace
}  // namespace tiberlin::core::testing
