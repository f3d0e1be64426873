// The periodic tick: one pass over everything that depends on time or on
// other threads, as an ordered list of stages, each a named function. The
// show's own stages run first, as the tick's runtime context; the tick
// thread's upkeep follows. Stages whose subsystem this build does not have
// keep their place in the list without a step, so that the order holds as
// they arrive. The stage names are those of the lock-hold report.

#include "core/engine/tick.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "audio/backend.hpp"
#include "audio/meter_reading.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "cue/id.hpp"
#include "diagnostics/lock_holds.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

// The engine's private steps that the tick takes: the stages below reach
// them through here; besides the engine, only tests (through their own view)
// take them.
struct TickStages {
    static void drain_trigger_queue(Engine& engine) { engine.drain_trigger_queue(); }
    static void run_queued_trigger_activations(Engine& engine) { engine.run_queued_trigger_activations(); }
    static void watch_output_devices(Engine& engine) { engine.watch_output_devices(); }
    static void watch_mtc_signal(Engine& engine) { engine.watch_mtc_signal(); }
    static void poll_ltc_input(Engine& engine) { engine.poll_ltc_input(); }
    static void process_timeline_markers(Engine& engine) { engine.process_timeline_markers(); }
    static void retry_failed_trigger_listeners(Engine& engine) { engine.retry_failed_trigger_listeners(); }
    static bool timecode_clock_running(const Engine& engine) { return engine.timecode_clock_running(); }
    static void process_timers(Engine& engine) { engine.process_timers(); }
    static void process_timers_light(Engine& engine) { engine.process_timers_light(); }
    static void take_in_job_results(Engine& engine) { engine.take_in_job_results(); }
    static void update_audio_fades(Engine& engine) { engine.update_audio_fades(); }
    static void check_preview_completion(Engine& engine) { engine.check_preview_completion(); }
    static void watch_outside_sources(Engine& engine) { engine.watch_outside_sources(); }
    static void sync_control_feedback_state(Engine& engine) { engine.sync_control_feedback_state(); }
    static void sync_program_output_overlays(Engine& engine) { engine.sync_program_output_overlays(); }
    static void process_timecode_triggers(Engine& engine) { engine.process_timecode_triggers(); }
    static void process_visual_transitions(Engine& engine) { engine.process_visual_transitions(); }
    static void publish_show_feed(Engine& engine) { engine.publish_show_feed(); }
    static void stop_active_cue_ltc_internal(Engine& engine, const std::optional<cue::CueId>& cue_id) {
        engine.stop_active_cue_ltc_internal(cue_id);
    }
    static std::uint64_t engine_now_ms(const Engine& engine) { return engine.engine_now_ms(); }
    static std::uint64_t next_timer_deadline_ms(const Engine& engine) { return engine.next_timer_deadline_ms(); }
    static util::MonoTime now_mono(const Engine& engine) { return engine.now_mono(); }
    // What the stages look at before they run a step.
    static Playback& playback(Engine& engine) { return engine.playback(); }
    static const MediaWork& media(const Engine& engine) { return engine.media(); }
    static MediaWork& media(Engine& engine) { return engine.media(); }
    static std::vector<std::shared_ptr<const void>> take_released(Engine& engine) { return engine.take_released(); }
    static std::vector<std::shared_ptr<const void>> take_joins(Engine& engine) { return engine.take_joins(); }
    static std::shared_ptr<util::Joiner> joiner(Engine& engine) { return engine.outputs().audio().joiner(); }
};

namespace {

using namespace std::chrono_literals;

// cue_timing_updated (and with it audio_meters_updated) at most this often.
constexpr auto kTimingUpdateInterval = 200ms;
// The tick thread's show-feed snapshots at most this often.
constexpr auto kShowFeedInterval = 100ms;
// The pause while background job results wait for the next intake.
constexpr std::chrono::milliseconds kJobResultsLeftPause = 5ms;

// Puts the runtime-context flag back however the tick ends: a stage that
// throws is logged by the tick thread, which goes on ticking.
class RuntimeContextScope {
public:
    explicit RuntimeContextScope(Playback& playback) : playback_(playback), outer_(playback.enter_runtime_context()) {}
    ~RuntimeContextScope() { playback_.restore_runtime_context(outer_); }
    RuntimeContextScope(const RuntimeContextScope&) = delete;
    RuntimeContextScope& operator=(const RuntimeContextScope&) = delete;

private:
    Playback& playback_;
    bool outer_;
};

// What the stages of one tick pass on to later stages.
struct TickPass {
    bool published_timing = false;
};

using StageStep = void (*)(Engine&, TickPass&);

struct TickStage {
    std::string_view name;
    // None: the stage's subsystem is not in this build yet; it keeps its place.
    StageStep run;
};

using UpkeepStep = void (*)(Engine&, TickState&);

struct UpkeepStage {
    std::string_view name;
    UpkeepStep run;
};

// Each stage's share of the tick's hold of the engine lock.
template <class Step>
void timed_stage(std::string_view name, Step&& step) {
    const auto began = std::chrono::steady_clock::now();
    step();
    diagnostics::record_lock_hold({"tick stage", name}, std::chrono::steady_clock::now() - began);
}

// GO's refusals have no caller to reach from the tick.
void go_if_queued(Engine& engine, TickPass&) {
    if (!TickStages::playback(engine).go_queue().empty()) (void)engine.go();
}

void end_ltc_test_output(Engine& engine, TickPass&) {
    if (engine.outputs().ltc().test_due(TickStages::engine_now_ms(engine))) engine.stop_ltc_test_output_internal();
}

void end_cue_ltc_output(Engine& engine, TickPass&) {
    if (engine.outputs().ltc().cue_due(TickStages::engine_now_ms(engine)))
        TickStages::stop_active_cue_ltc_internal(engine, std::nullopt);
}

void light_timer_pass(Engine& engine, TickPass&) { TickStages::process_timers_light(engine); }

void internal_timecode_clock(Engine& engine, TickPass&) {
    TickStages::playback(engine).timecode().tick(engine.environment().clock->now_mono());
}

void timecode_triggers(Engine& engine, TickPass&) { TickStages::process_timecode_triggers(engine); }

void drain_trigger_queue(Engine& engine, TickPass&) { TickStages::drain_trigger_queue(engine); }

void held_back_trigger_activations(Engine& engine, TickPass&) { TickStages::run_queued_trigger_activations(engine); }

void audio_levels_and_meters(Engine& engine, TickPass&) {
    TickStages::update_audio_fades(engine);
    TickStages::check_preview_completion(engine);
    if (audio::AudioBackend* backend = engine.outputs().audio().backend()) backend->update_meters();
}

void publish_timing(Engine& engine, TickPass& pass) {
    Playback& playback = TickStages::playback(engine);
    if (playback.timers().empty()) return;
    const util::MonoTime now = engine.environment().clock->now_mono();
    if (now - playback.last_timing_update_at() >= kTimingUpdateInterval) {
        playback.note_timing_update(now);
        engine.emit_event(ipc::events::CueTimingUpdated{});
        pass.published_timing = true;
    }
}

void job_results(Engine& engine, TickPass&) { TickStages::take_in_job_results(engine); }

void output_device_inventory(Engine& engine, TickPass&) { TickStages::watch_output_devices(engine); }

// The refresh itself asks the platform nothing; what it shows of the world
// outside is looked at first, at its own slower pace.
void refresh_state(Engine& engine, TickPass&) {
    TickStages::watch_outside_sources(engine);
    engine.sync_state();
}

void mtc_signal_watch(Engine& engine, TickPass&) { TickStages::watch_mtc_signal(engine); }

// Only the lights whose state changed reach the controller.
void controller_lights(Engine& engine, TickPass&) { TickStages::sync_control_feedback_state(engine); }

void ltc_input_polling(Engine& engine, TickPass&) { TickStages::poll_ltc_input(engine); }

void timeline_markers(Engine& engine, TickPass&) {
    if (!TickStages::playback(engine).timers().empty()) TickStages::process_timeline_markers(engine);
}

void visual_transitions(Engine& engine, TickPass&) { TickStages::process_visual_transitions(engine); }

void program_output_overlays(Engine& engine, TickPass&) { TickStages::sync_program_output_overlays(engine); }

// Meters go out with the timing, and only when a reading changed.
void meter_updates(Engine& engine, TickPass& pass) {
    const audio::AudioBackend* backend = engine.outputs().audio().backend();
    if (!pass.published_timing || !backend) return;
    std::map<std::string, audio::MeterReading> readings = backend->get_meter_readings();
    if (engine.outputs().audio().keep_meter_readings(readings))
        engine.emit_event(ipc::events::AudioMetersUpdated{std::move(readings)});
}

// ---- The tick thread's upkeep, after the show's stages ----------------

// Listeners whose start failed start again once their retry time has come.
void retry_trigger_listeners(Engine& engine, TickState&) { TickStages::retry_failed_trigger_listeners(engine); }

void show_feed(Engine& engine, TickState& state) { (void)state.show_feed.publish_if_due(engine); }

// The tick's stages in their order. A subsystem that lands fills in its
// stage here (or adds one in its place in the order).
constexpr TickStage kShowStages[] = {
    {"external trigger queue drain", drain_trigger_queue},
    {"internal timecode clock", internal_timecode_clock},
    {"LTC test output end", end_ltc_test_output},
    {"cue LTC output end", end_cue_ltc_output},
    {"light timer pass", light_timer_pass},
    {"queued GO", go_if_queued},
    {"cue timing", publish_timing},
    {"background job results", job_results},
    {"queued GO after job results", go_if_queued},
    {"audio fades, preview completion and meters", audio_levels_and_meters},
    {"output device inventory", output_device_inventory},
    {"state refresh", refresh_state},
    {"controller lights", controller_lights},
    {"MTC signal watch", mtc_signal_watch},
    {"LTC input polling", ltc_input_polling},
    {"program-output overlays", program_output_overlays},
    {"timeline markers", timeline_markers},
    {"timecode triggers", timecode_triggers},
    {"held-back trigger activations", held_back_trigger_activations},
    {"visual transitions", visual_transitions},
    {"meter readings", meter_updates},
};

// Then, outside the runtime context, what only the tick thread does.
constexpr UpkeepStage kUpkeepStages[] = {
    {"trigger listener retry", retry_trigger_listeners},
    {"show feed", show_feed},
};

}  // namespace

void Engine::process_timers() {
    // Operations called from here see that they run inside the tick.
    const RuntimeContextScope context(playback());
    TickPass pass;
    for (const TickStage& stage : kShowStages) {
        if (!stage.run) continue;
        timed_stage(stage.name, [&] { stage.run(*this, pass); });
    }
}

void run_tick(Engine& engine, TickState& state) {
    // Normally finish_tick let the last tick's go already.
    state.leftovers = {};
    state.leftovers.wakes = engine.hold_wakes();
    TickStages::process_timers(engine);
    for (const UpkeepStage& stage : kUpkeepStages) {
        timed_stage(stage.name, [&] { stage.run(engine, state); });
    }
    state.leftovers.released = TickStages::take_released(engine);
    state.leftovers.joins = TickStages::take_joins(engine);
    state.leftovers.joiner = TickStages::joiner(engine);
    state.leftovers.log_lines = TickStages::media(engine).take_log_lines();
}

void finish_tick(TickState& state) {
    // The starts first: they wait, the frees do not.
    state.leftovers.wakes = {};
    state.leftovers.released.clear();
    if (state.leftovers.joiner) state.leftovers.joiner->hand_over(std::exchange(state.leftovers.joins, {}));
    state.leftovers.joins.clear();
    state.leftovers.joiner.reset();
    for (const auto& [level, text] : state.leftovers.log_lines) engine_log().write(level, text);
    state.leftovers.log_lines.clear();
}

bool ShowFeedCadence::publish_if_due(Engine& engine) {
    const util::MonoTime now = TickStages::now_mono(engine);
    if (!last_publication_) {
        last_publication_ = now;
        return false;
    }
    if (now - *last_publication_ < kShowFeedInterval) return false;
    last_publication_ = now;
    TickStages::publish_show_feed(engine);
    return true;
}

std::chrono::milliseconds tick_pause(const Engine& engine) {
    const bool clock_running = TickStages::timecode_clock_running(engine);
    std::chrono::milliseconds base = clock_running ? 20ms : 100ms;
    // Job results left by a bounded intake are taken soon, not a whole
    // tick later, with the lock free for requests in between.
    if (TickStages::media(engine).waveform_results_left()) base = std::min(base, kJobResultsLeftPause);
    const std::chrono::milliseconds deadline(std::max<std::uint64_t>(TickStages::next_timer_deadline_ms(engine), 1));
    return std::min(base, deadline);
}

}  // namespace tiberlin::core
