// LTC input in the engine: the tick's poll that chases the clock with
// locked LTC frames and runs the trigger passes, the status the front end
// sees, and configuring the binding.

#include <chrono>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/show_timecode.hpp"
#include "core/engine/show/show_document.hpp"
#include "platform/devio/devio.hpp"
#include "timecode/internal_timecode_clock.hpp"
#include "timecode/ltc_input/manager.hpp"
#include "timecode/ltc_input/worker.hpp"
#include "timecode/ltc_input_config.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

constexpr std::chrono::milliseconds kFrameMaxAge{250};

// Pauses an externally driven clock as lost and forgets the trigger
// baseline, so the next lock seeds it afresh.
void mark_ltc_lost(ShowTimecode& show_timecode) {
    show_timecode.lose_lock();
    show_timecode.forget_trigger_baseline();
}

std::string effective_text(const timecode::InternalTimecodeClock& clock) {
    return timecode::Timecode{clock.effective_current_frame(), clock.rate}.format();
}

}  // namespace

void Engine::poll_ltc_input() {
    timecode::LtcInput& input = playback().timecode().ltc_input();
    const timecode::TimecodeConfig& config = show().timecode_config();
    input.update(config.mode, config.rate);
    const std::vector<timecode::ltc_input::LtcFrameEvent> frames = input.poll();
    if (config.mode != timecode::TimecodeMode::external_ltc) return;

    bool chased = false;
    const util::MonoTime now = environment().clock->now_mono();
    for (const auto& frame : frames) {
        if (now > frame.received_at && now - frame.received_at > kFrameMaxAge) {
            mark_ltc_lost(playback().timecode());
            continue;
        }
        const std::uint64_t n =
            timecode::Timecode::from_hmsf(frame.hours, frame.minutes, frame.seconds, frame.frames, frame.rate)
                .frame_count;
        if (!playback().timecode().chase_external(n, frame.rate)) {
            mark_ltc_lost(playback().timecode());
            continue;
        }
        chased = true;
        // A fresh lock or a jump never fires the triggers it skipped over.
        if (frame.first_after_lock || !playback().timecode().trigger_baseline())
            playback().timecode().reseed_trigger_baseline();
        process_timecode_triggers();
    }
    // The published status can lag the frames by one publication: frames
    // that were just chased mean the code is there.
    if (!chased && input.summary().state != timecode::LtcInputState::locked) mark_ltc_lost(playback().timecode());
    input.summary().effective_timecode = effective_text(playback().timecode().clock());
}

timecode::LtcInputSummary Engine::ltc_input_status() const {
    timecode::LtcInputSummary status = playback().timecode().ltc_input().summary();
    const timecode::InternalTimecodeClock& clock = playback().timecode().clock();
    status.configured_rate = show().timecode_config().rate;
    if (show().timecode_config().mode == timecode::TimecodeMode::external_ltc &&
        status.state == timecode::LtcInputState::locked) {
        status.received_timecode = timecode::Timecode{clock.current_frame, clock.rate}.format();
    }
    status.effective_timecode = effective_text(clock);
    return status;
}

Result<std::string> Engine::ltc_input_binding_file(const timecode::LtcInputConfig& config) const {
    if (show().show_locked()) return fail("Show is locked");
    auto file = playback().timecode().ltc_input().binding_file(config);
    if (!file) return fail(std::move(file.error()));
    return file->string();
}

timecode::LtcInputSummary Engine::ltc_input_binding_written(const timecode::LtcInputConfig& config) {
    playback().timecode().ltc_input().take_binding(config);
    // The new binding locks afresh.
    playback().timecode().release_external();
    poll_ltc_input();
    sync_state();
    return playback().timecode().ltc_input().summary();
}

std::function<Result<std::shared_ptr<platform::devio::Host>>()> Engine::ltc_input_host() const {
    return playback().timecode().ltc_input().host();
}

}  // namespace tiberlin::core
