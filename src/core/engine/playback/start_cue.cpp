// The last step of GO for one cue: the start of its type, found through the
// cue type list (cue_start.hpp). The steps the starts share are here too.

#include <array>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/playback/cue_start.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "json/describe.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

namespace {

using CueStartStep = void (*)(CueStart&, const cue::Cue&);

// Indexed by the type: the list gives the enumerators in the same order.
#define TIBERLIN_CUE_START_STEP(type, spelling) &start_##type##_cue,
constexpr std::array<CueStartStep, json::variant_count<cue::CueType>()> kCueStartSteps{
    TIBERLIN_CUE_TYPES(TIBERLIN_CUE_START_STEP)};
#undef TIBERLIN_CUE_START_STEP

}  // namespace

void CueStart::complete_at_once(const cue::Cue& cue, std::string_view what) {
    mark_completed(cue.id);
    move_arming(cue);
    apply_continue_mode(cue);
    sync_and_publish();
    engine_log()->info("GO {} complete total={}us", what, micros_since_go());
}

void CueStart::clear_outcomes() {
    playback().forget_stopped();
    playback().clear_error();
}

void Engine::mark_started(const cue::CueId& cue_id) {
    emit_event(ipc::events::CueStarted{cue_id});
    emit_runtime_event(cue_event(RuntimeEventType::cue_started, RuntimeEventSource::cue, cue_id));
    playback().record_started(cue_id);
}

void Engine::mark_completed(const cue::CueId& cue_id) {
    emit_event(ipc::events::CueCompleted{cue_id});
    emit_runtime_event(cue_event(RuntimeEventType::cue_completed, RuntimeEventSource::cue, cue_id));
    playback().record_completed(cue_id);
}

void Engine::mark_failed(const cue::CueId& cue_id, std::string text) {
    emit_event(ipc::events::CuePlaybackError{cue_id, text});
    playback().record_error(cue_id, std::move(text));
}

void Engine::move_arming(const cue::Cue& cue) {
    if (playback().armed_cue_id() != cue.id) return;
    advance_arming_from(cue);
}

void Engine::advance_arming_from(const cue::Cue& cue) {
    // A scene's children leave the arming on the row after the scene.
    if (playback().arming_held()) return;
    if (cue.parent_id) {
        advance_armed_past_child(*cue.parent_id, cue.id);
    } else {
        advance_armed_cue();
    }
}

void Engine::apply_continue_mode(const cue::Cue& cue) {
    handle_continue_mode(cue.id, cue.continue_mode, playback().continue_chain_depth());
}

void Engine::sync_and_publish() {
    sync_state();
    publish_show_feed();
}

void start_cue(Engine& engine, const cue::Cue& cue, util::MonoTime go_started) {
    CueStart start(engine, go_started);
    kCueStartSteps[static_cast<std::size_t>(cue.cue_type)](start, cue);
}

}  // namespace tiberlin::core
