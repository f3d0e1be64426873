// The internal timecode clock's transport (start, stop, pause, resume,
// reset, seek) and the replacement of the show's timecode settings. In the
// external modes the clock holds the chased position: start and resume are
// refused there, and stop and reset hand the timecode back to the source.

#include <string_view>
#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/show_timecode.hpp"
#include "core/engine/show/show_document.hpp"
#include "ipc/types/event.hpp"
#include "project/schema/project_file.hpp"
#include "timecode/internal_timecode_clock.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_state.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kFollowsSource =
    "External timecode follows the source; use the explicit Timecode Triggers switch";

}  // namespace

// Used wherever the clock itself was changed. The external branches of stop and reset call
// sync_state alone and so emit no TimecodeUpdated.
void Engine::publish_timecode_state() {
    sync_state();
    emit_event(ipc::events::TimecodeUpdated{timecode_state()});
}

Result<void> Engine::timecode_start() {
    if (is_external_mode(show().timecode_config().mode)) return fail(std::string(kFollowsSource));
    playback().timecode().start(now_mono());
    publish_timecode_state();
    return {};
}

Result<void> Engine::timecode_stop() {
    if (is_external_mode(show().timecode_config().mode)) {
        playback().timecode().release_external();
        sync_state();
        return {};
    }
    playback().timecode().stop(now_mono());
    publish_timecode_state();
    return {};
}

// Allowed in the external modes, unlike start and resume, but the triggers are switched off first.
Result<void> Engine::timecode_pause() {
    if (is_external_mode(show().timecode_config().mode)) playback().timecode().switch_triggers_off();
    playback().timecode().pause(now_mono());
    publish_timecode_state();
    return {};
}

Result<void> Engine::timecode_resume() {
    if (is_external_mode(show().timecode_config().mode)) return fail(std::string(kFollowsSource));
    playback().timecode().resume(now_mono());
    publish_timecode_state();
    return {};
}

Result<void> Engine::timecode_reset() {
    if (is_external_mode(show().timecode_config().mode)) {
        playback().timecode().release_external();
        // This is what sets an external reset apart from an external stop, which lets go of the
        // source but keeps the record of fired triggers.
        playback().timecode().forget_fired_triggers();
        sync_state();
        return {};
    }
    playback().timecode().reset(now_mono());
    publish_timecode_state();
    return {};
}

// Not refused in any mode. The text is read at the clock's own rate, so 00:00:10:00 is frame 250
// at 25 fps and frame 300 at 30 fps.
Result<void> Engine::timecode_seek(std::string_view text) {
    auto target = timecode::Timecode::parse(text, playback().timecode().clock().rate);
    if (!target) return fail("Invalid timecode: " + target.error());
    playback().timecode().seek(target->frame_count, now_mono());
    publish_timecode_state();
    return {};
}

// Every refusal comes before the first change, so a failed call leaves both the clock and the
// settings as they were.
Result<void> Engine::timecode_configure_full(timecode::TimecodeConfig config) {
    if (show().show_locked()) return fail("Show is locked");
    // Parsed at the new rate, not the current one, since the resulting frame count is handed to
    // the clock along with the new settings.
    auto start = timecode::Timecode::parse(config.start_timecode, config.rate);
    if (!start) return fail("Invalid start timecode: " + start.error());
    const timecode::InternalTimecodeClock& clock = playback().timecode().clock();
    // A clock that chases an external source is let go below rather than
    // refused; any other running clock refuses before anything changes.
    const bool leaves_source = is_external_mode(show().timecode_config().mode);
    // Both the show's mode and the clock's own must be external for a running clock to pass. If
    // the show is external but the clock runs in an internal mode, the call is still refused.
    if (clock.state == timecode::TimecodeClockState::running && !(leaves_source && is_external_mode(clock.mode))) {
        return fail("Cannot configure while running. Stop first.");
    }
    // Taken before the settings are replaced, as it is the "before" side of the recorded mutation.
    project::ProjectFile before = project_snapshot();
    if (leaves_source) playback().timecode().release_external();
    playback().timecode().configure(config, start->frame_count, now_mono());
    // Has to be compared before the next line: afterwards the show holds the new settings and
    // `config` has been moved from.
    const bool changed = config != show().timecode_config();
    show().set_timecode_config(std::move(config));
    update_mtc_receiver_state();
    recompute_ltc_output_readiness_summary(outputs().ltc().preflight_passed());
    // Applying identical settings still configures the clock and publishes the state, but leaves
    // no mutation behind.
    if (changed) record_mutation("project.update_timecode", "Update timecode configuration", {}, std::move(before));
    publish_timecode_state();
    return {};
}

}  // namespace tiberlin::core
