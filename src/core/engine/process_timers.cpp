// The periodic tick: one pass over everything that depends on time or on
// other threads, in a fixed order. Stages whose subsystem this build does not
// have keep their place as steps that do nothing, so that the order holds as
// they arrive.

#include <chrono>
#include <utility>

#include "core/engine/engine.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

namespace {

using namespace std::chrono_literals;

// cue_timing_updated (and with it audio_meters_updated) at most this often.
constexpr auto kTimingUpdateInterval = 200ms;

// Puts the runtime-context flag back however the tick ends: a stage that
// throws is logged by the tick thread, which goes on ticking.
class RuntimeContextScope {
public:
    explicit RuntimeContextScope(bool& flag) : flag_(flag), outer_(std::exchange(flag, true)) {}
    ~RuntimeContextScope() { flag_ = outer_; }
    RuntimeContextScope(const RuntimeContextScope&) = delete;
    RuntimeContextScope& operator=(const RuntimeContextScope&) = delete;

private:
    bool& flag_;
    bool outer_;
};

// GO's refusals have no caller to reach from the tick.
void go_if_queued(Engine& engine) {
    if (!engine.go_queue.empty()) (void)engine.go();
}

}  // namespace

void Engine::process_timers() {
    // Operations called from here see that they run inside the tick.
    const RuntimeContextScope context(runtime_context);

    // External trigger queue drain: no trigger inputs in this build.

    // Internal timecode clock: nothing advances it in this build.

    // LTC test output end: no LTC test output in this build.

    if (active_cue_ltc_output && engine_now_ms() >= active_cue_ltc_output->deadline_ms) {
        stop_active_cue_ltc_internal(std::nullopt);
    }

    process_timers_light();
    go_if_queued(*this);

    bool published_timing = false;
    if (!cue_timers.empty()) {
        const util::MonoTime now = environment.clock->now_mono();
        if (now - last_timing_update_at >= kTimingUpdateInterval) {
            last_timing_update_at = now;
            emit_event(ipc::events::CueTimingUpdated{});
            published_timing = true;
        }
    }

    take_in_job_results();
    go_if_queued(*this);

    // Audio fades, cue preview completion and meter updates: the backend
    // measures its meters itself in this build.

    sync_state();

    // MTC signal watch: only a stop asked for by the MTC input; no receiver
    // status to watch in this build.
    if (mtc_stop_requested) {
        mtc_input_stop_listener();
        sync_state();
        if (state.timecode) emit_event(ipc::events::TimecodeUpdated{*state.timecode});
    }

    // LTC input polling: no LTC input in this build.

    // Program-output overlays: no timer overlays in this build.

    if (!cue_timers.empty()) process_timeline_markers();

    // Timecode triggers: no timecode trigger pass in this build.

    // Held-back trigger activations: no retrigger queue in this build.

    process_visual_transitions();

    if (published_timing && audio_backend) {
        std::map<std::string, audio::MeterReading> readings = audio_backend->get_meter_readings();
        if (readings != last_meter_readings) {
            last_meter_readings = readings;
            emit_event(ipc::events::AudioMetersUpdated{std::move(readings)});
        }
    }
}

}  // namespace tiberlin::core
