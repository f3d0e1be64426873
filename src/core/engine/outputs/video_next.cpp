// The prepared video Next and its Take. The front end shows the program
// with a single video element, so a Take is a cut: a quiet stop of the
// program's cue and GO of the Next's. Each step is raised as a runtime event before the
// reply, and every failure is both returned and recorded in the transition.

#include <fmt/format.h>

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "media/file_extension.hpp"
#include "util/result.hpp"
#include "video_transition/video_records.hpp"
#include "video_transition/video_transition_type.hpp"

namespace tiberlin::core {

namespace {

using video_transition::VideoNextState;
using video_transition::VideoTransitionType;

constexpr std::string_view kTimedDissolveUnsupported =
    "Timed Dissolve requires a synchronised two-source video compositor; not supported by the current "
    "single-video-element architecture";

std::string transition_detail(VideoTransitionType type) { return fmt::format("transition={}", json::debug_name(type)); }

// What keeps a video cue from being prepared, checked in this order.
std::optional<std::string> next_media_fault(const cue::Cue& cue) {
    if (!cue.video_path) return "No video file assigned";
    if (!file_metadata_readable(*cue.video_path)) return "Video file missing";
    if (!media::is_playable_video_extension(*cue.video_path)) return "Unsupported video format";
    if (cue.visual_output_target && cue.visual_output_target->is_none()) return "Visual output disabled for cue";
    return std::nullopt;
}

// Whether a Take has anything of the program cue to stop: its own timer or
// one of a descendant's, running or paused.
bool playing_or_held(const ShowDocument& show, const Playback& playback, const cue::CueId& cue_id) {
    const auto holds = [&](const cue::CueId& id) { return playback.timers().active_or_paused(id); };
    return holds(cue_id) || std::ranges::any_of(show.cue_list().descendant_ids(cue_id), holds);
}

}  // namespace

void Engine::set_video_next_failed(const cue::CueId& cue_id, std::optional<VideoTransitionType> transition_type,
                                   std::string message) {
    outputs().visual().fail_next(cue_id, transition_type, message);
    emit_runtime_event(cue_event(RuntimeEventType::video_next_failed, RuntimeEventSource::engine, cue_id,
                                 std::move(message), RuntimeEventResult::failed));
    outputs().visual().show_video_records();
    sync_state();
}

Result<void> Engine::prepare_video_next(const cue::CueId& cue_id, std::optional<VideoTransitionType> transition_type,
                                        std::optional<std::uint64_t> transition_duration_ms) {
    if (playback().panic_message()) return fail("Cannot prepare Next while PANIC is active");
    if (outputs().visual().taking()) return fail("Cannot prepare Next while a Take is in progress");
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return fail("Cue not found");
    if (cue->cue_type != cue::CueType::video) return fail("Only Video cues can be prepared as Next");
    if (auto fault = next_media_fault(*cue)) {
        set_video_next_failed(cue_id, transition_type, *fault);
        return fail(std::move(*fault));
    }
    std::optional<VideoNextState> next =
        video_transition::video_next_state_from_cue(*cue, transition_type, transition_duration_ms);
    if (!next) return fail("Failed to build Next state from cue");

    if (outputs().visual().video_next()) clear_video_next_internal();
    const std::string detail = transition_detail(next->transition_type);
    emit_runtime_event(
        cue_event(RuntimeEventType::video_next_prepare_requested, RuntimeEventSource::operator_, cue_id, detail));
    emit_runtime_event(cue_event(RuntimeEventType::video_next_preparing, RuntimeEventSource::engine, cue_id));

    outputs().visual().ready_next(std::move(*next));

    emit_runtime_event(cue_event(RuntimeEventType::video_next_ready, RuntimeEventSource::engine, cue_id, detail));
    outputs().visual().show_video_records();
    sync_state();
    return {};
}

Result<void> Engine::take_video_next() {
    if (playback().panic_message()) return fail("Cannot Take while PANIC is active");
    VisualProgram& visual = outputs().visual();
    if (!visual.video_next()) return fail("No Next is prepared");
    std::optional<cue::CueId> program_cue_id;
    if (visual.video_program()) program_cue_id = visual.video_program()->cue_id;
    if (auto valid = video_transition::validate_transition_request(*visual.video_next(), program_cue_id); !valid)
        return valid;
    // A Next always has a cue id once it passed the validation.
    const cue::CueId next_cue_id = visual.video_next()->cue_id.value_or(cue::CueId{});
    if (!get_cue(next_cue_id)) return fail("Next cue not found");

    const VideoTransitionType type = visual.video_next()->transition_type;
    emit_runtime_event(cue_event(RuntimeEventType::video_take_requested, RuntimeEventSource::operator_, next_cue_id,
                                 transition_detail(type)));

    if (type == VideoTransitionType::dissolve) {
        const std::string message(kTimedDissolveUnsupported);
        emit_runtime_event(cue_event(RuntimeEventType::video_transition_failed, RuntimeEventSource::engine, next_cue_id,
                                     message, RuntimeEventResult::failed));
        visual.refuse_take(message);
        outputs().visual().show_video_records();
        sync_state();
        return fail(message);
    }

    emit_runtime_event(
        cue_event(RuntimeEventType::video_transition_started, RuntimeEventSource::engine, next_cue_id, "cut"));
    visual.begin_cut(engine_now_ms());
    // A cut, not the operator's STOP: the program cue ends quietly, and
    // timecode and its armed triggers are left as they are.
    if (program_cue_id && playing_or_held(show(), playback(), *program_cue_id))
        stop_cue_by_id_internal(*program_cue_id);
    arm_cue(next_cue_id);
    if (auto went = go(); !went) {
        visual.fail_cut(next_cue_id, went.error());
        emit_runtime_event(cue_event(RuntimeEventType::video_transition_failed, RuntimeEventSource::engine, next_cue_id,
                                     went.error(), RuntimeEventResult::failed));
        outputs().visual().show_video_records();
        sync_state();
        return went;
    }

    // GO may have changed the cue list (a group's own actions); look the cue up again.
    visual.complete_cut(get_cue(next_cue_id), engine_now_ms());
    emit_runtime_event(
        cue_event(RuntimeEventType::video_program_changed, RuntimeEventSource::engine, next_cue_id, "cut"));
    emit_runtime_event(
        cue_event(RuntimeEventType::video_transition_completed, RuntimeEventSource::engine, next_cue_id, "cut"));
    emit_runtime_event(cue_event(RuntimeEventType::video_next_cleared, RuntimeEventSource::engine, next_cue_id));
    outputs().visual().show_video_records();
    sync_state();
    publish_show_feed();
    return {};
}

void Engine::clear_video_next_internal() {
    const std::optional<VideoNextState> cleared = outputs().visual().clear_next();
    if (cleared && cleared->cue_id)
        emit_runtime_event(
            cue_event(RuntimeEventType::video_next_cleared, RuntimeEventSource::engine, *cleared->cue_id));
}

void Engine::clear_video_next() {
    if (!outputs().visual().video_next()) return;
    clear_video_next_internal();
    outputs().visual().show_video_records();
    sync_state();
    publish_show_feed();
}

}  // namespace tiberlin::core
