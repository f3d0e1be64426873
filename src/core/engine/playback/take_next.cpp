// The operator's cursor and the hand-overs it drives: arming a cue, finding
// a neighbouring cue, TAKE NEXT (fade out what runs and start the next cue),
// stepping a stepped video cue and acknowledging a memo cue.

#include <algorithm>
#include <tuple>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "output/program_output_state.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

void Engine::arm_cue(const std::optional<cue::CueId>& cue_id) {
    if (cue_id) {
        playback().arm(*cue_id);
        emit_event(ipc::events::CueArmed{*cue_id});
    } else {
        playback().timecode().switch_external_triggers_off(show().timecode_config().mode);
        playback().disarm();
    }
    sync_and_publish();
    preload_armed_cue();
}

std::optional<cue::CueId> Engine::resolve_adjacent_cue_id(bool forward) const {
    const cue::CueRecords& cues = show().cue_list().cues();
    if (cues.empty()) return std::nullopt;
    const std::optional<cue::CueId>& reference =
        playback().armed_cue_id() ? playback().armed_cue_id() : playback().selected_cue_id();
    if (!reference) return forward ? cues.front().id : cues.back().id;
    const std::size_t at = show().cue_list().position_of(*reference);
    if (at == cue::CueList::npos) return cues.front().id;
    if (forward) return at + 1 == cues.size() ? std::nullopt : std::optional(cues[at + 1].id);
    return at == 0 ? std::nullopt : std::optional(cues[at - 1].id);
}

Result<void> Engine::take_next(const std::optional<cue::CueId>& next_cue_id, std::uint64_t fade_out_ms,
                               std::string_view mode, std::string_view target) {
    if (playback().panic_message()) return fail("Cannot TAKE NEXT while PANIC is active");

    // The running cues in cue-list order, so "the first running cue" is the
    // same cue on every call; timers of cues no longer listed come last.
    const auto running = [](const CueTimer& t) {
        return t.phase == CuePhase::running || t.phase == CuePhase::fading_out;
    };
    // An unlisted cue's position is npos, past every listed one.
    std::vector<std::pair<std::size_t, cue::CueId>> placed;
    for (const auto& [id, timer] : playback().timers()) {
        if (running(timer)) placed.emplace_back(show().cue_list().position_of(id), id);
    }
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.text) < std::tie(b.first, b.second.text);
    });
    if (placed.empty()) return {};
    const bool any_listed = placed.front().first != cue::CueList::npos;

    cue::CueId next;
    if (next_cue_id) {
        // Refused here, before any fade starts, rather than by the GO below.
        if (!get_cue(*next_cue_id)) return fail("Armed cue not found in cue list");
        next = *next_cue_id;
    } else {
        if (show().rows().empty()) return fail("No cue armed and cue tree empty");
        const std::size_t at = show().visible_row_of(placed.front().second);
        const std::size_t after = at == ShowDocument::npos ? at : show().next_visible_row(at);
        if (after == ShowDocument::npos) return fail("No next cue to take");
        next = show().rows()[after].cue_id;
    }

    // What fades: every running cue, or only the first listed one.
    if (target != "all_running" && any_listed) placed.resize(1);
    const util::MonoTime now = environment().clock->now_mono();
    for (const auto& [position, id] : placed) {
        CueTimer* found = playback().timers().find(id);
        if (!found || found->phase == CuePhase::fading_out) continue;
        CueTimer& timer = *found;
        // A take-next fade ends as a completion, not as a stop.
        timer.begin_fade_out(now, fade_out_ms, false);
        emit_event(ipc::events::CueFadeOutStarted{id, fade_out_ms});
    }

    if (mode == "sequential") {
        playback().hold_take_next(next);
    } else {
        playback().queue_go(next, playback().continue_chain_depth());
        // GO's refusal is its own report; the take itself has happened.
        (void)go();
        emit_event(ipc::events::CueTakeNextCompleted{next});
    }
    sync_and_publish();
    return {};
}

Result<std::optional<std::uint64_t>> Engine::step_advance_cue(const cue::CueId& cue_id) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return fail("Cue not found");
    if (cue->cue_type != cue::CueType::video) return fail("Step advance only supported for Video cues");
    if (cue->video_playback_mode != cue::VideoPlaybackMode::stepped) {
        return fail("Cue is not in stepped playback mode");
    }

    bool resumed = false;
    if (const CueTimer* timer = cue_timer(cue_id); timer && timer->phase == CuePhase::paused) {
        if (auto result = resume(cue_id); !result) return std::unexpected(std::move(result.error()));
        resumed = true;
    }

    std::optional<std::uint64_t> step = compute_video_step_target_ms(cue_id, std::nullopt);
    output::ProgramOutputState& main = outputs().visual().main_output();
    if (resumed && main.video_step_target_ms && step && *step <= *main.video_step_target_ms) {
        // The resume did not move the picture past the last step yet.
        step = compute_video_step_target_ms(cue_id, main.video_step_target_ms);
    }
    if (main.source_cue_id == cue_id) main.video_step_target_ms = step;
    sync_and_publish();
    return step;
}

Result<void> Engine::acknowledge_memo(const cue::CueId& cue_id) {
    if (!playback().acknowledge_memo(cue_id)) return fail("Memo cue is not awaiting acknowledgement");
    mark_completed(cue_id);
    if (const cue::Cue* cue = get_cue(cue_id))
        handle_continue_mode(cue_id, cue->continue_mode, playback().continue_chain_depth());
    sync_and_publish();
    return {};
}

}  // namespace tiberlin::core
