// The engine's per-input and per-sync costs of external triggers: one queued
// OSC input processed against 1,000 control mappings and 500 cues with four
// markers of two mappings each (it matches only the last marker mapping, so
// every mapping is tried), and the controller-light pass that follows every
// state change, with 64 pads on automatic feedback whose lights are already
// sent (the steady state: one busy test and one cache lookup each, nothing
// sent) while two cues play.

#include <benchmark/benchmark.h>

#include <limits>
#include <memory>
#include <string>

#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/types/control_protocol.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/target_profiles.hpp"
#include "cue/types/timeline_marker.hpp"
#include "engine_show.hpp"
#include "inputs/profiles.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"
#include "tests/support/test_ids.hpp"
#include "tests/support/virtual_midi.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "triggers/trigger_input_protocol.hpp"
#include "triggers/trigger_input_queue_entry.hpp"

namespace tiberlin::core::bench {
namespace {

triggers::TriggerMapping osc_mapping(std::string id, std::string address) {
    triggers::TriggerMapping m;
    m.id = std::move(id);
    m.enabled = true;
    m.source = triggers::TriggerSource{triggers::TriggerSource::Osc{"", std::move(address), {}}};
    m.target = triggers::TriggerTarget{triggers::TriggerTarget::FlowAction{cue::FlowControl{cue::FlowControl::Disarm{}}}};
    return m;
}

void BM_ProcessExternalTriggerEntry(benchmark::State& state) {
    auto engine = make_bench_engine();
    for (int i = 0; i < 1000; ++i) {
        ShowDocumentTestView::control_mappings(engine->show()).push_back(osc_mapping("c" + std::to_string(i), "/control/" + std::to_string(i)));
    }
    const util::SystemClock clock;
    util::SeededIdSource ids(3);
    for (int c = 0; c < 500; ++c) {
        cue::Cue cue = cue::Cue::make("Cue " + std::to_string(c), cue::CueType::wait, clock, ids);
        for (int k = 0; k < 4; ++k) {
            cue::TimelineMarker marker;
            marker.id = "m" + std::to_string(k);
            marker.name = marker.id;
            marker.time_ms = static_cast<std::uint64_t>(k) * 100;
            for (int j = 0; j < 2; ++j) {
                const std::string n = std::to_string(c) + "-" + std::to_string(k) + "-" + std::to_string(j);
                marker.trigger_mappings.push_back(osc_mapping("mk" + n, "/marker/" + n));
            }
            cue.markers.push_back(std::move(marker));
        }
        engine->show().edit_cue_list().push_back(std::move(cue));
    }
    testing_view(*engine).trigger_intake().restart_input_thinning(std::numeric_limits<std::uint32_t>::max(),
                                                                  engine->environment().clock->now_mono());
    (void)testing_view(*engine).playback().enter_runtime_context();

    triggers::TriggerInputQueueEntry entry;
    entry.candidate.candidate_id = "inbox-bench";
    entry.candidate.protocol = triggers::TriggerInputProtocol::osc;
    entry.candidate.display_name = "/marker/499-3-1";
    entry.received_at_ms = 1;
    for (auto _ : state) {
        // Every round is a new input, not a repeat.
        testing_view(*engine).trigger_intake().forget_repeats();
        testing_view(*engine).process_external_trigger_entry(entry);
    }
    state.SetLabel("9,000 mappings");
}
BENCHMARK(BM_ProcessExternalTriggerEntry)->Unit(benchmark::kMicrosecond);

void BM_SyncControlFeedbackState(benchmark::State& state) {
    EngineEnvironment env = EngineEnvironment::from_environment([](std::string_view) { return std::nullopt; });
    env.ids = std::make_shared<util::SeededIdSource>(1);
    env.midi_outputs = std::make_shared<NoMidiOutputs>();
    auto midi = std::make_shared<platform::midi::VirtualMidiSystem>();
    const auto port = midi->add_destination("APC Out");
    env.midi_system = midi;
    auto engine = std::make_unique<Engine>(std::move(env));
    add_grouped_cues(*engine, 70);

    // A grid controller of 64 lit pads, notes 0 to 63 on channel 1.
    inputs::HardwareProfile grid;
    grid.id = "grid64";
    for (std::uint8_t i = 0; i < 64; ++i) {
        inputs::ProfileControlDefinition pad;
        pad.id = "pad_" + std::to_string(i);
        pad.name = pad.id;
        pad.type = inputs::ControlType::pad;
        pad.midi_matcher = inputs::MidiControlMatcher{cue::MidiMessageType::note_on, 1, i};
        pad.feedback = inputs::ControlFeedbackEncoding{inputs::ControlFeedbackEncoding::MidiNote{i, 1}};
        grid.controls.insert_or_assign(pad.id, pad);
    }
    testing_view(*engine).hardware_profiles().profiles.insert(std::move(grid));
    engine->show().set_midi_output_profiles({cue::MidiOutputProfile{"grid64", "Grid", "APC Out", {}}});
    for (int i = 0; i < 64; ++i) {
        triggers::TriggerMapping m;
        m.id = "pad" + std::to_string(i);
        m.enabled = true;
        m.logical_control_id = "pad_" + std::to_string(i);
        m.source = triggers::TriggerSource{triggers::TriggerSource::Midi{"grid64", {}, 1, 0, 0}};
        m.target = triggers::TriggerTarget{
            triggers::InternalCueTarget{engine->show().cue_list().cues()[static_cast<std::size_t>(i) + 1].id}};
        m.feedback_enabled = true;
        m.feedback_mode = triggers::FeedbackMode::automatic;
        ShowDocumentTestView::control_mappings(engine->show()).push_back(std::move(m));
    }
    // Two groups play, so the busy test of every pad looks at running cues.
    start_running(*engine, engine->show().cue_list().cues()[5]);
    start_running(*engine, engine->show().cue_list().cues()[25]);
    testing_view(*engine).sync_control_feedback_state();  // every light sent once
    for (auto _ : state) testing_view(*engine).sync_control_feedback_state();
    state.counters["sent"] = static_cast<double>(midi->received(port).size());
    state.SetLabel("64 pads, unchanged");
}
BENCHMARK(BM_SyncControlFeedbackState)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core::bench
