// Cues that run for a time (audio, wait, timer, image, video, and groups
// without children) get a timer in pre-wait; the light timer pass then
// starts at once what has no pre-wait. Image and video cues are checked and
// put on their program output first. Each type's start says how long its
// run is and whether it holds until stopped.

#include <fmt/format.h>

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/cue_start.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "media/file_extension.hpp"
#include "output/program_output_state.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

void CueStart::start_visual(const cue::Cue& cue, std::uint64_t length_ms, bool holds) {
    const bool image = cue.cue_type == cue::CueType::image;
    const std::optional<std::string>& path = image ? cue.image_path : cue.video_path;
    const auto failed = [&](std::string text) {
        mark_started(cue.id);
        mark_failed(cue.id, std::move(text));
        sync_state();
    };
    if (!path || path->empty()) return failed(image ? "No image file selected" : "No video file selected");
    // The armed cue's preload found its file there; its watch drops that
    // verdict once the file changes.
    if (!outputs().audio().armed_stream().visual_file_held_for(cue.id, *path) && !file_metadata_readable(*path)) {
        return failed(image ? fmt::format("Image file not found: {}", *path)
                            : fmt::format("Video file not found: {}", *path));
    }
    if (!image && !media::is_playable_video_extension(*path))
        return failed("Unsupported video format. Use MP4, MOV, WebM, or M4V.");

    const bool shown = !(cue.visual_output_target && cue.visual_output_target->is_none());
    if (shown) {
        const std::string output_id = VisualProgram::output_of(cue.visual_output_target);

        std::optional<output::ProgramVisualVideoState> video;
        if (!image) {
            output::ProgramVisualVideoState v;
            v.looped = cue.video_loop;
            v.muted = cue.video_muted;
            v.playback_mode = cue.video_playback_mode;
            v.paused = false;
            v.sync_pending = cue.video_path.has_value() && !cue.video_muted;
            if (cue.video_playback_mode == cue::VideoPlaybackMode::stepped)
                v.step_target_ms = engine_.compute_video_step_target_ms(cue.id, 0);
            v.expected_media_time_ms = cue.start_offset_ms;
            v.expected_media_time_sampled_at_ms = engine_.engine_now_ms();
            if (cue.start_offset_ms != 0) {
                v.seek_request = outputs().visual().new_seek_request(cue.id, cue.start_offset_ms);
            }
            video = std::move(v);
        }
        engine_.add_visual_instance(output_id, cue, std::move(video));
    }
    start_timed(cue, length_ms, holds);
}

void CueStart::start_timed(const cue::Cue& cue, std::uint64_t length_ms, bool holds) {
    const util::MonoTime insert_started = environment().clock->now_mono();
    CueTimer timer;
    timer.instance_id = environment().ids->new_id();
    timer.scheduled_start = insert_started;
    timer.phase_started_at = insert_started;
    timer.pre_wait_ms = cue.pre_wait_ms;
    timer.duration_ms = length_ms;
    timer.post_wait_ms = cue.post_wait_ms;
    timer.holds_until_stopped = holds;
    timer.phase = CuePhase::pre_waiting;
    playback().timers().start_run(cue.id, std::move(timer));
    // From here its timer speaks for it, also once a zero length has ended it.
    playback().end_start(cue.id);
    engine_.media().visual_loads().forget(cue.id);
    engine_log()->info("GO timer inserted cue_id={} in {}us", cue.id.text, engine_.micros_since(insert_started));

    emit_event(ipc::events::CuePreWaitStarted{cue.id});
    clear_outcomes();

    const util::MonoTime pass_started = environment().clock->now_mono();
    engine_.process_timers_light();
    engine_log()->info("GO process_timers_light complete in {}us", engine_.micros_since(pass_started));
    // Its sound starts once the pre-wait has run, after the arming has moved
    // on: what was made ahead for it stays with it till then.
    if (playback().timers().in_phase(cue.id, CuePhase::pre_waiting)) outputs().audio().armed_stream().claim(cue.id);

    if (playback().timers().has(cue.id)) {
        // Whether or not this cue was the armed one: starting it consumes its place.
        if (cue.cue_type == cue::CueType::group) {
            arm_after_group(cue.id);
        } else {
            engine_.advance_arming_from(cue);
        }
    }
    if (cue.cue_type != cue::CueType::group && cue.continue_mode == cue::ContinueMode::auto_follow)
        engine_.handle_continue_mode(cue.id, cue::ContinueMode::auto_follow, playback().continue_chain_depth());

    const util::MonoTime sync_started = environment().clock->now_mono();
    sync_state();
    engine_.sync_program_output_overlays();
    engine_log()->info("GO sync_state in {}us", engine_.micros_since(sync_started));
    const util::MonoTime feed_started = environment().clock->now_mono();
    engine_.publish_show_feed();
    engine_log()->info("GO showfeed in {}us", engine_.micros_since(feed_started));
}

void start_audio_cue(CueStart& start, const cue::Cue& cue) {
    // The run is what the file plays from the start offset on.
    const std::uint64_t length = cue.duration_ms > cue.start_offset_ms ? cue.duration_ms - cue.start_offset_ms : 0;
    start.start_timed(cue, length, cue.audio_loop);
}

void start_wait_cue(CueStart& start, const cue::Cue& cue) { start.start_timed(cue, cue.duration_ms, false); }

void start_timer_cue(CueStart& start, const cue::Cue& cue) { start.start_timed(cue, cue.duration_ms, false); }

// A visual without a length stays up until stopped.
void start_image_cue(CueStart& start, const cue::Cue& cue) {
    start.start_visual(cue, cue.duration_ms, cue.duration_ms == 0);
}

void start_video_cue(CueStart& start, const cue::Cue& cue) {
    start.start_visual(cue, cue.duration_ms, cue.duration_ms == 0 || cue.video_loop);
}

}  // namespace tiberlin::core
