// The front end's event contract: one instance of every kind, written through
// the value writer and compared with hand-written lines.

#include "ipc/types/event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "json/value.hpp"
#include "support/record_io.hpp"

namespace tiberlin::ipc {
namespace {

using cue::CueId;

// The values agree with each other by hand: at 25 frames a second one hour is 90000 frames, so
// 01:00:00:00 is frame 90000 and 01:00:00:05 is frame 90005. A change here also needs the matching
// line in events.jsonl, because the whole state is compared as text.
timecode::TimecodeState sample_timecode_state() {
    timecode::TimecodeState s;
    s.source = timecode::TimecodeSource::external_mtc;
    s.rate = timecode::TimecodeRate::fps25;
    s.state = timecode::TimecodeClockState::running;
    s.current_timecode = "01:00:00:05";
    s.current_frame = 90005;
    s.start_timecode = "01:00:00:00";
    s.start_frame = 90000;
    s.mode = timecode::TimecodeMode::external_mtc;
    s.offset_ms = -40;
    s.lock_state = timecode::TimecodeLockState::locked;

    timecode::MtcInputSummary mtc;
    mtc.enabled = true;
    mtc.state = timecode::MtcInputState::stable;
    mtc.state_label = "Stable";
    mtc.last_timecode = "01:00:00:05";
    mtc.frame_rate = "25 fps";
    mtc.last_message_at_ms = 1234;
    mtc.quarter_frame_count = 16;
    mtc.full_frame_count = 3;
    mtc.device_configured = true;
    mtc.manual_test_available = true;
    mtc.device_discovery_available = true;
    mtc.selected_device_label = "IAC Bus 1";
    mtc.listener_active = true;
    s.mtc = mtc;

    s.ltc_input = timecode::LtcInputSummary{};

    timecode::LtcOutputReadinessSummary readiness;
    readiness.max_test_duration_ms = 30000;
    readiness.test_output_issue_count = 1;
    readiness.planned_output_issue_count = 1;
    readiness.warning_issue_count = 2;
    readiness.ltc_bus_label = "LTC";
    readiness.ltc_channel_label = "Ch 3";
    s.ltc_output_readiness = readiness;

    s.ltc_test_output = timecode::LtcTestOutputStatus{};

    timecode::CueLtcPlaybackPolicyReadinessSummary playback;
    playback.top_blocker = "Cue-triggered LTC playback policy is disabled.";
    playback.enabled_assignment_count = 1;
    playback.blocked_by_policy_count = 1;
    s.cue_ltc_playback_readiness = playback;

    s.cue_ltc_runtime_status = timecode::CueLtcRuntimeStatus{};
    return s;
}

// The numbers are powers of two, which a float holds exactly, so widening them to double for
// writing adds no digits: 0.125f is written as 0.125, whereas 0.1f would come out as
// 0.10000000149011612.
audio::WaveformBucket sample_bucket() {
    audio::WaveformBucket b;
    b.peak = 0.5f;
    b.low = 0.5f;
    b.mid = 0.5f;
    b.high = 0.5f;
    b.min = -0.25f;
    b.max = 0.5f;
    b.rms = 0.25f;
    b.abs_avg = 0.125f;
    b.freq_mid = 1.0f;
    b.dominant_band = audio::DominantBand::mid;
    return b;
}

// The two readings differ in their last member: the routed one carries a list with one channel,
// the other std::nullopt, so both the filled and the empty form reach the writer. The map sorts
// its keys, so cue-a comes before preview whatever the order of this initializer.
std::map<std::string, audio::MeterReading> sample_meters() {
    audio::MeterReading routed{0.5f, 0.75f, 0.25f, std::vector<audio::ChannelMeter>{{0.5f, 0.75f, 0.25f}}};
    audio::MeterReading file_player{1.0f, 1.0f, 0.5f, std::nullopt};
    return {{"cue-a", routed}, {"preview", file_player}};
}

triggers::TriggerRuntimeEvent sample_monitor_entry() {
    triggers::TriggerRuntimeEvent e;
    e.event_id = "t-1";
    e.correlation_id = "corr-1";
    e.timestamp_ms = 1700000000000;
    e.protocol = triggers::TriggerInputProtocol::midi;
    e.source_address = "IAC Bus 1";
    e.address = "note_on Ch1 60";
    e.channel = 1;
    e.data1 = 60;
    e.value_summary = "velocity 100";
    e.matched_mapping_ids = {"map-1"};
    e.result = triggers::TriggerEventResult::accepted;
    e.target_label = "Cue GO";
    e.pending_count = 0;
    return e;
}

// The three durations have different values, 420 for total_elapsed_ms, 12 in the v2 diagnostic and
// 400 in analysis_ms, so a writer that mixed them up would fail the comparison.
analysis::BeatGridSuggestion sample_beat_grid() {
    analysis::BeatGridSuggestion s;
    s.total_elapsed_ms = 420;
    analysis::BpmV2Diagnostic v2;
    v2.available = true;
    v2.primary_bpm = 128.0;
    v2.primary_score = 0.75;
    v2.candidates = {{128.0, 0.75, 0.5, 1.0, 0.25, 1.0, "Primary"}};
    v2.agrees_with_v1 = true;
    v2.bpm_delta = 0.0;
    v2.notes = {"v2 agrees"};
    v2.analysis_ms = 12;
    s.v2_diagnostic = v2;
    s.confidence_label = "High";
    s.candidates = {{"Tap-aligned", 128.0, 0.875}, {"Faster interpretation", 256.0, 0.5}};
    s.warnings = {"Experimental BPM analysis — verify before applying"};
    s.algorithm = "spectral_flux_reuse_autocorrelation";
    s.promotion_reason = "Automatic analysis first preferred 256.0 BPM, but your tapped tempo is closest to 128.0 BPM.";
    s.recommendation_source = "tap_aligned";
    s.trust_evaluation =
        analysis::BeatGridTrustEvaluation{analysis::BeatGridTempoAgreement::match,
                                          analysis::BeatGridConfidenceLevel::high,
                                          analysis::BeatGridFixedGridDecision::usable,
                                          analysis::BeatGridOperatorRecommendation::usable_verify_first_beat,
                                          {"BPM matches expected value", "High confidence", "Fixed grid usable"}};
    s.operator_recommendation = "usable_verify_first_beat";
    s.bpm = 128.0;
    s.confidence = 0.875;
    s.analysis_ms = 400;
    s.reference_bpm_matched = true;
    return s;
}

// Filled by position throughout, so the order of members in FirstBeatSuggestion decides what each
// number means. The first candidate repeats the result itself, 250 with 0.625; the second makes
// the order of the list visible in the line.
analysis::FirstBeatSuggestion sample_first_beat() {
    return {250,
            0.625,
            "Medium",
            {{250, 0.625, "Primary"}, {750, 0.25, "Alternative"}},
            {"Grid start only"},
            "comb_filter_spectral_flux_v1",
            30};
}

analysis::AudioAnalysisResult sample_analysis_result() {
    analysis::AudioAnalysisResult r;
    r.analysis_id = "0123456789abcdef";
    r.provenance = {1, 7, 1, 1, 1, 1700000000000, 250};
    r.metadata = {"/m/a.wav", 44144, 1700000000000, 1000, 44100.0f, 2, "Stereo", 7};
    const analysis::WaveformLevel level{0, 6615, {{0, 6615, -0.5f, 0.5f, 0.25f, 0.125f, 0.5f}}};
    r.waveform_levels = {level};
    r.channel_waveform_levels = {{0, std::nullopt, {}}};
    r.frequency_levels = {{0, 6615, {{0, 6615, 1.0f, 0.5f, 0.25f, 0.125f, 0.0f, 0.0f, analysis::FrequencyBand::sub}}}};
    // The rate is worked out in float as 44100 / 512 = 86.1328125, which float and double both
    // hold exactly, so the text has no rounding tail.
    r.onset_curve = analysis::OnsetStrengthCurve{44100.0f / 512.0f, {0.0f, 1.0f, 0.5f}};
    return r;
}

// The id repeats sequence and timestamp_ms, 12 and 3456, but it is only a string typed by hand, so
// a change to either must be carried over. variable_id and detail are not set; the notification
// test below adds them to a copy for its full record.
runtime_events::RuntimeEvent sample_runtime_event() {
    runtime_events::RuntimeEvent e;
    e.id = "S-12-3456";
    e.timestamp_ms = 3456;
    e.show_id = "Show";
    e.cue_id = "a";
    e.correlation_id = "corr-1";
    e.parent_event_id = "S-11-3400";
    e.event_type = runtime_events::RuntimeEventType::cue_started;
    e.source = runtime_events::RuntimeEventSource::operator_;
    e.result = runtime_events::RuntimeEventResult::success;
    e.sequence = 12;
    e.engine_tick = 5;
    return e;
}

// One event of every kind, in the contract's declared order.
std::vector<Event> sample_events() {
    // Events that name two cues take a first and b second, so exchanging source and target changes
    // the line instead of passing unnoticed.
    const CueId a("a");
    const CueId b("b");
    // JSON has no NaN. It sits between two ordinary numbers in the WaveformReady list below, so
    // the line shows that a non-finite element becomes null and keeps its place.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The order of these calls is part of the test: entry i must have variant index i and match
    // line i of the fixture. A new kind goes in at the place where EventKind declares it.
    std::vector<Event> out;
    out.emplace_back(events::EngineReady{});
    out.emplace_back(events::CueListUpdated{});
    out.emplace_back(events::CueArmed{a});
    out.emplace_back(events::CuePreWaitStarted{a});
    out.emplace_back(events::CueStarted{a});
    out.emplace_back(events::CuePostWaitStarted{a});
    out.emplace_back(events::CueCompleted{a});
    out.emplace_back(events::CueStopped{a});
    out.emplace_back(events::CuePaused{a});
    out.emplace_back(events::CueResumed{a});
    out.emplace_back(events::CueRestarted{a});
    out.emplace_back(events::CueTimingUpdated{});
    out.emplace_back(events::CuePlaybackError{a, "Audio file not found"});
    out.emplace_back(events::EnginePanic{});
    out.emplace_back(events::PanicRecovered{});
    out.emplace_back(events::CueFadeOutStarted{a, 2500});
    out.emplace_back(events::CueTakeNextCompleted{a});
    out.emplace_back(events::WaveformReady{"/m/a.wav", "ready", 1000, {0.5f, nan, 0.1f}, {1.0f}, {sample_bucket()}});
    out.emplace_back(events::WaveformError{"/m/a.wav", "Failed to decode"});
    out.emplace_back(events::CueReadinessChanged{a, cue::MediaReadiness::preview_ready});
    out.emplace_back(events::AudioMetersUpdated{sample_meters()});
    out.emplace_back(events::OutputConfigured{"osc"});
    out.emplace_back(events::CueAutoContinued{a, b});
    out.emplace_back(events::CueAutoFollowed{a, b});
    out.emplace_back(events::CueAutoFlowBlocked{a, "Chain depth limit exceeded"});
    out.emplace_back(events::CueWaitEntered{a, "wait_until"});
    out.emplace_back(events::CueWaitReleased{a, "condition met"});
    // No marker here, which gives the null case; EmptyOptionalsAreWrittenAsNullNotLeftOut below
    // covers the same event with a marker.
    out.emplace_back(events::JumpPerformed{a, b, std::nullopt});
    out.emplace_back(events::GroupRestarted{a, CueId("g")});
    out.emplace_back(events::ShowRestarted{a});
    out.emplace_back(events::StopRequested{a});
    out.emplace_back(events::MarkerTriggered{a, "m1", "Drop", 1500, b});
    out.emplace_back(events::CallTargetLaunched{a, b, cue::CallMode::wait_for_completion});
    out.emplace_back(events::TimecodeUpdated{sample_timecode_state()});
    out.emplace_back(events::TimecodeTriggerFired{a, "Intro", "01:00:00:00", "01:00:00:01"});
    out.emplace_back(events::TimecodeTriggerSkipped{a, "Intro", "01:00:00:00", "01:00:00:01", "Triggers disabled"});
    out.emplace_back(events::TimecodeTriggerFailed{a, "Intro", "01:00:00:00", "01:00:00:01", "Show is locked"});
    out.emplace_back(events::TimecodeTriggerEnableBlocked{"Preflight must pass before arming LTC cue triggers"});
    out.emplace_back(events::TriggerMappingDispatched{a, "m1", "Drop", "map-1", "osc", false, "Connection refused"});
    out.emplace_back(events::TriggerMonitor{sample_monitor_entry()});
    out.emplace_back(events::TriggerInboxReceived{
        "osc:/go", "osc", std::nullopt, "/go", "127.0.0.1:53000", "0.0.0.0", std::nullopt, std::nullopt, "osc_message",
        std::nullopt, std::nullopt, std::nullopt, "1", "1", "go", std::nullopt, std::nullopt, "low",
        "Unmapped OSC message received. Approve to create a trigger mapping."});
    // Where the event above leaves many members empty, this one leaves out only the sixth. Its
    // texts describe one MIDI message: 90 3C 7F is a note-on for channel 1 with note 0x3C = 60 and
    // velocity 0x7F = 127.
    out.emplace_back(events::TriggerInboxLearnCaptured{
        "midi:note_on:1:60", "midi", "apc-mini", "note_on Ch1 60", "APC mini", std::nullopt, 1, "Note 60", "note_on",
        "Pad 1", "button", "pad.1", "velocity 127", "90 3C 7F", "Captured in learn mode"});
    out.emplace_back(events::CuePreviewStarted{a});
    out.emplace_back(events::CuePreviewPaused{a});
    out.emplace_back(events::CuePreviewResumed{a});
    out.emplace_back(events::CuePreviewStopped{a});
    out.emplace_back(events::CuePreviewFadeOutStarted{a, 1000});
    out.emplace_back(events::CuePreviewSeeked{a, 30000});
    out.emplace_back(events::CueMediaLoaded{a});
    out.emplace_back(events::CueMediaError{a, "File not found"});
    out.emplace_back(events::CueMediaReady{a});
    out.emplace_back(events::BeatGridAnalysisStarted{a});
    out.emplace_back(events::BeatGridAnalysisComplete{a, sample_beat_grid()});
    out.emplace_back(events::BeatGridAnalysisFailed{a, "Cue has no audio file"});
    out.emplace_back(events::BeatGridAnalysisCancelled{a});
    out.emplace_back(events::FirstBeatAnalysisStarted{a});
    out.emplace_back(events::FirstBeatAnalysisComplete{a, sample_first_beat()});
    out.emplace_back(events::FirstBeatAnalysisFailed{a, "Onset curve is empty"});
    out.emplace_back(events::FirstBeatAnalysisCancelled{a});
    out.emplace_back(events::AudioAnalysisProgress{std::nullopt, "/m/a.wav", "decoding", "Decoding audio", 0.5f});
    out.emplace_back(events::AudioAnalysisComplete{"a", "/m/a.wav", sample_analysis_result()});
    out.emplace_back(events::RuntimeEvent{sample_runtime_event()});
    return out;
}

// Reads the expected lines from the source tree, one event per line. Blank lines are dropped, so
// they do not shift the numbering. A file that cannot be opened yields an empty list and no error
// of its own; the count check in the contract test then fails.
std::vector<std::string> fixture_lines() {
    std::ifstream in(std::string(TIBERLIN_SOURCE_DIR) + "/tests/fixtures/events.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

TEST(EventContract, EveryKindWritesItsContractLine) {
    // Adding or removing a kind stops the build here. The places to change together are this
    // number, the two counts below, sample_events and the fixture file.
    static_assert(std::variant_size_v<EventKind> == 62);
    const auto lines = fixture_lines();
    const auto samples = sample_events();
    // Both counts are fatal checks because the loop runs to samples.size() and indexes lines with
    // the same i; a short fixture would otherwise be read past its end.
    ASSERT_EQ(lines.size(), 62u);
    ASSERT_EQ(samples.size(), 62u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The samples follow the declared order, so each kind is checked at
        // its own position in the contract.
        EXPECT_EQ(samples[i].kind.index(), i);
        const json::Value value = json::to_value(samples[i]);
        // dump writes members in ascending name order, so the fixture lines must be typed that way
        // too.
        EXPECT_EQ(json::dump(value), lines[i])
            << "event #" << i + 1 << " (" << tiberlin::testing::tag_of(samples[i].kind) << ")";
        const auto* type = value.find("type");
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(*type->as_string(), tiberlin::testing::tag_of(samples[i].kind));
        // The notification writes the event straight to text: the same text.
        EXPECT_EQ(to_line(event_notification(samples[i])),
                  R"({"jsonrpc":"2.0","method":"event","params":)" + lines[i] + "}")
            << "event #" << i + 1;
    }
}

TEST(EventContract, NotificationCarriesTheEventAsParams) {
    EXPECT_EQ(to_line(event_notification(events::EngineReady{})),
              R"({"jsonrpc":"2.0","method":"event","params":{"type":"engine_ready"}})");
    // "type" stands among the other members in name order, not first.
    EXPECT_EQ(to_line(event_notification(events::CueStarted{cue::CueId("a")})),
              R"({"jsonrpc":"2.0","method":"event","params":{"cue_id":"a","type":"cue_started"}})");
}

// A runtime event record is written straight to its notification, past the
// event writer: the same line and the same folding source as through it, for
// every type, source and result, and with each optional member present or not.
TEST(EventContract, RuntimeEventRecordWritesTheSameNotificationAsTheEvent) {
    using runtime_events::RuntimeEventResult;
    using runtime_events::RuntimeEventSource;
    using runtime_events::RuntimeEventType;
    std::vector<runtime_events::RuntimeEvent> records;
    records.push_back(sample_runtime_event());
    records.push_back(runtime_events::RuntimeEvent{});  // every optional left out
    runtime_events::RuntimeEvent full = sample_runtime_event();
    full.variable_id = "v\u00e9";
    // The blank after \x01 is needed: a hex escape takes every hex digit that follows, so without
    // it the e of "end" would become part of the character.
    full.detail = "quote \" backslash \\ line\n control \x01 end";
    full.show_id = "";
    // The largest 64-bit value, 18446744073709551615, lies beyond both the signed 64-bit range and
    // the 53 bits a double holds exactly, so a detour through either on one path would show as
    // different text.
    full.timestamp_ms = std::numeric_limits<std::uint64_t>::max();
    full.sequence = std::numeric_limits<std::uint64_t>::max();
    full.engine_tick = 0;
    records.push_back(full);
    // The spelling tables serve as the counts of enumerators. Casting an index back to the enum
    // relies on the enumerators being numbered from zero without gaps.
    const auto& types = json::Describe<RuntimeEventType>::spellings;
    const auto& sources = json::Describe<RuntimeEventSource>::spellings;
    const auto& results = json::Describe<RuntimeEventResult>::spellings;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // Even positions take the sparse sample and odd ones the full record, so each type is
        // tried with one of the two shapes, not with both.
        runtime_events::RuntimeEvent r = i % 2 == 0 ? sample_runtime_event() : full;
        r.event_type = static_cast<RuntimeEventType>(i);
        // The remainder keeps the cast within the table and cycles through it: with four sources,
        // types 0 to 5 would get 0, 1, 2, 3, 0, 1. Every source and result occurs as long as there
        // are at least as many types.
        r.source = static_cast<RuntimeEventSource>(i % sources.size());
        r.result = static_cast<RuntimeEventResult>(i % results.size());
        records.push_back(r);
    }
    for (const auto& record : records) {
        const JsonRpcNotification direct = runtime_event_notification(record);
        const JsonRpcNotification through_event = event_notification(events::RuntimeEvent{record});
        EXPECT_EQ(to_line(direct), to_line(through_event));
        // The lines hold only jsonrpc, method and params, so a lost or different coalescing_source
        // would not show in the text and needs its own check.
        EXPECT_EQ(direct.coalescing_source, through_event.coalescing_source) << to_line(direct);
    }
    // The folded types keep their source on the direct road too.
    runtime_events::RuntimeEvent ignored = sample_runtime_event();
    ignored.event_type = RuntimeEventType::trigger_ignored;
    // Equality alone would also hold if both paths had lost the source; this makes sure that a
    // folded type really has one.
    EXPECT_TRUE(runtime_event_notification(ignored).coalescing_source.has_value());
}

TEST(EventContract, EmptyOptionalsAreWrittenAsNullNotLeftOut) {
    const auto value = json::to_value(Event(events::JumpPerformed{cue::CueId("a"), cue::CueId("b"), "marker-1"}));
    EXPECT_EQ(json::dump(value),
              R"({"marker_id":"marker-1","source_cue_id":"a","target_cue_id":"b","type":"jump_performed"})");

    // Two different causes lead to null here: file_path is an empty optional, and progress is
    // infinite, which JSON cannot express. Both members stay in the line, so the set of names does
    // not change with the values.
    const auto progress = json::to_value(Event(events::AudioAnalysisProgress{
        "a", std::nullopt, "bands", "Computing bands", std::numeric_limits<float>::infinity()}));
    EXPECT_EQ(
        json::dump(progress),
        R"({"cue_id":"a","file_path":null,"message":"Computing bands","progress":null,"stage":"bands","type":"audio_analysis_progress"})");
}

}  // namespace
}  // namespace tiberlin::ipc
