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
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "audio/backend.hpp"
#include "audio/meter_reading.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/show_timecode.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/id.hpp"
#include "diagnostics/lock_holds.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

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

struct TickStage {
    std::string_view name;
    // None: the stage's subsystem is not in this build yet; it keeps its place.
    void (*run)(Engine&, TickPass&);
};

struct UpkeepStage {
    std::string_view name;
    void (*run)(Engine&, TickState&);
};

// Each stage's share of the tick's hold of the engine lock.
template <class Step>
void timed_stage(std::string_view name, Step&& step) {
    const auto began = std::chrono::steady_clock::now();
    step();
    diagnostics::record_lock_hold({"tick stage", name}, std::chrono::steady_clock::now() - began);
}

}  // namespace

// The tick's stages, each a step of the engine's own (a friend of it, so
// that a step only the tick takes stays private); besides the engine, only
// tests (through their own view) take those steps.
struct Tick {
    static Playback& playback(Engine& engine) { return engine.playback(); }

    // A stage that is one step of the engine's own.
    template <void (Engine::*Step)()>
    static void step(Engine& engine, TickPass&) {
        (engine.*Step)();
    }

    // GO's refusals have no caller to reach from the tick.
    static void go_if_queued(Engine& engine, TickPass&) {
        if (!engine.playback().go_queue().empty()) (void)engine.go();
    }

    static void end_ltc_test_output(Engine& engine, TickPass&) {
        if (engine.outputs().ltc().test_due(engine.engine_now_ms())) engine.stop_ltc_test_output_internal();
    }

    static void end_cue_ltc_output(Engine& engine, TickPass&) {
        if (engine.outputs().ltc().cue_due(engine.engine_now_ms())) engine.stop_active_cue_ltc_internal(std::nullopt);
    }

    static void internal_timecode_clock(Engine& engine, TickPass&) {
        engine.playback().timecode().tick(engine.environment().clock->now_mono());
    }

    static void audio_levels_and_meters(Engine& engine, TickPass&) {
        engine.update_audio_fades();
        engine.check_preview_completion();
        if (audio::AudioBackend* backend = engine.outputs().audio().backend()) backend->update_meters();
    }

    static void publish_timing(Engine& engine, TickPass& pass) {
        Playback& playback = engine.playback();
        if (playback.timers().empty()) return;
        const util::MonoTime now = engine.environment().clock->now_mono();
        if (now - playback.last_timing_update_at() >= kTimingUpdateInterval) {
            playback.note_timing_update(now);
            engine.emit_event(ipc::events::CueTimingUpdated{});
            pass.published_timing = true;
        }
    }

    // The refresh itself asks the platform nothing; what it shows of the
    // world outside is looked at first, at its own slower pace.
    // Nor does it build the cue rows: a list whose rows would need a build
    // is published with them by the next synchronisation or reply.
    static void refresh_state(Engine& engine, TickPass&) {
        engine.watch_outside_sources();
        engine.sync_state();
    }

    static void timeline_markers(Engine& engine, TickPass&) {
        if (!engine.playback().timers().empty()) engine.process_timeline_markers();
    }

    // Meters go out with the timing, and only when a reading changed.
    static void meter_updates(Engine& engine, TickPass& pass) {
        const audio::AudioBackend* backend = engine.outputs().audio().backend();
        if (!pass.published_timing || !backend) return;
        std::map<std::string, audio::MeterReading> readings = backend->get_meter_readings();
        if (engine.outputs().audio().keep_meter_readings(readings))
            engine.emit_event(ipc::events::AudioMetersUpdated{std::move(readings)});
    }

    // ---- The tick thread's upkeep, after the show's stages -------------

    // After every tick: the manager takes the outcome of a listener start
    // that came, and listeners whose start failed start again once their
    // retry time has come.
    static void retry_trigger_listeners(Engine& engine, TickState&) {
        engine.trigger_intake().retry_failed_listeners();
    }

    static void show_feed(Engine& engine, TickState& state) { (void)state.show_feed.publish_if_due(engine); }

    // The stages in their order, defined below: as Tick's own, they name
    // the engine's private steps directly.
    static const TickStage kShowStages[];
    static const TickStage kResumeStages[];
    static const UpkeepStage kUpkeepStages[];

    // ---- Beside the stages ----------------------------------------------

    // The show's stages (Engine::process_timers), then the upkeep.
    static void run(Engine& engine, TickState& state);

    static bool publish_show_feed_if_due(Engine& engine, std::optional<util::MonoTime>& last_publication) {
        const util::MonoTime now = engine.now_mono();
        if (!last_publication) {
            last_publication = now;
            return false;
        }
        if (now - *last_publication < kShowFeedInterval) return false;
        last_publication = now;
        engine.publish_show_feed();
        return true;
    }

    static std::chrono::milliseconds pause(const Engine& engine) {
        // A running clock wakes the tick at frame rate, whatever it follows:
        // a clock locked to LTC takes its frames at the tick, and its
        // timecode triggers fire there, so it needs the tick's faster pace
        // as much as one that counts by itself.
        std::chrono::milliseconds base = engine.playback().timecode().running() ? 20ms : 100ms;
        // Job results left by a bounded intake are taken soon, not a whole
        // tick later, with the lock free for requests in between.
        if (engine.media().waveform_results_left()) base = std::min(base, kJobResultsLeftPause);
        const std::chrono::milliseconds deadline(std::max<std::uint64_t>(engine.next_timer_deadline_ms(), 1));
        return std::min(base, deadline);
    }
};

// The tick's stages in their order. A subsystem that lands fills in its
// stage here (or adds one in its place in the order).
const TickStage Tick::kShowStages[] = {
    {"external trigger queue drain", step<&Engine::drain_trigger_queue>},
    {"internal timecode clock", internal_timecode_clock},
    {"LTC test output end", end_ltc_test_output},
    {"cue LTC output end", end_cue_ltc_output},
    {"light timer pass", step<&Engine::process_timers_light>},
    {"queued GO", go_if_queued},
    {"cue timing", publish_timing},
    {"background job results", step<&Engine::take_in_job_results>},
    {"queued GO after job results", go_if_queued},
    {"audio fades, preview completion and meters", audio_levels_and_meters},
    {"output device inventory", step<&Engine::watch_output_devices>},
    {"state refresh", refresh_state},
    // Only the lights whose state changed reach the controller.
    {"controller lights", step<&Engine::sync_control_feedback_state>},
    {"MTC signal watch", step<&Engine::watch_mtc_signal>},
    {"LTC input polling", step<&Engine::poll_ltc_input>},
    {"program-output overlays", step<&Engine::sync_program_output_overlays>},
    {"timeline markers", timeline_markers},
    {"timecode triggers", step<&Engine::process_timecode_triggers>},
    {"held-back trigger activations", step<&Engine::run_queued_trigger_activations>},
    {"visual transitions", step<&Engine::process_visual_transitions>},
    {"meter readings", meter_updates},
};

// A resume moves on at once what ran out during the pause (a phase, a
// GO queued behind it) and says where the timers stand; the rest waits for
// the tick.
const TickStage Tick::kResumeStages[] = {
    {"light timer pass", step<&Engine::process_timers_light>},
    {"queued GO", go_if_queued},
    {"cue timing", publish_timing},
};

// Then, outside the runtime context, what only the tick thread does.
const UpkeepStage Tick::kUpkeepStages[] = {
    {"trigger listener retry", retry_trigger_listeners},
    {"show feed", show_feed},
};

static void run_stages(Engine& engine, std::span<const TickStage> stages) {
    // Operations called from here see that they run inside the tick.
    const RuntimeContextScope context(Tick::playback(engine));
    TickPass pass;
    for (const TickStage& stage : stages) {
        if (!stage.run) continue;
        timed_stage(stage.name, [&] { stage.run(engine, pass); });
    }
}

void Engine::process_timers() { run_stages(*this, Tick::kShowStages); }

void run_resume_stages(Engine& engine) { run_stages(engine, Tick::kResumeStages); }

void Tick::run(Engine& engine, TickState& state) {
    engine.process_timers();
    for (const UpkeepStage& stage : Tick::kUpkeepStages) {
        timed_stage(stage.name, [&] { stage.run(engine, state); });
    }
}

void run_tick(Engine& engine, TickState& state) { Tick::run(engine, state); }

bool ShowFeedCadence::publish_if_due(Engine& engine) {
    return Tick::publish_show_feed_if_due(engine, last_publication_);
}

std::chrono::milliseconds tick_pause(const Engine& engine) { return Tick::pause(engine); }

}  // namespace tiberlin::core
