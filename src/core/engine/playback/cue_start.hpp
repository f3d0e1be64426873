#pragma once
// The last step of GO for one cue: its type's start. Each cue type has one,
// `start_<type>_cue`, written in the type's own file of this folder; GO
// reaches it through the type list of cue/types/enums.hpp, so a new type
// adds its row to the list and its start in a file of its own, and nothing
// else names it. A type whose start is missing fails the link with that name.
//
// Every outcome of a start is an event; nothing is returned to GO, which
// goes on with its next entry.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/engine.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

// What a start may do: the steps of GO the starts share, the engine's
// operations and its components. The one way a start reaches the engine.
class CueStart {
public:
    CueStart(Engine& engine, util::MonoTime go_started) : engine_(engine), go_started_(go_started) {}

    ShowDocument& show() { return engine_.show(); }
    Playback& playback() { return engine_.playback(); }
    EngineOutputs& outputs() { return engine_.outputs(); }
    EngineEnvironment& environment() { return engine_.environment(); }

    // Before anything else: the outcomes of earlier starts (stopped, error) go.
    void clear_outcomes();
    void mark_started(const cue::CueId& cue_id) { engine_.mark_started(cue_id); }
    void mark_completed(const cue::CueId& cue_id) { engine_.mark_completed(cue_id); }
    void mark_failed(const cue::CueId& cue_id, std::string text) { engine_.mark_failed(cue_id, std::move(text)); }
    // The arming moves on when the cue was the armed one.
    void move_arming(const cue::Cue& cue) { engine_.move_arming(cue); }
    void apply_continue_mode(const cue::Cue& cue) { engine_.apply_continue_mode(cue); }
    void sync_state() { engine_.sync_state(); }
    // The state, then the show feed.
    void sync_and_publish() { engine_.sync_and_publish(); }
    void emit_event(ipc::Event event) { engine_.emit_event(std::move(event)); }
    // Microseconds since GO began, for the log.
    std::int64_t micros_since_go() const { return engine_.micros_since(go_started_); }
    // A cue whose work is done as it starts: completed, the arming moves on,
    // its continue mode applies and the front end sees it. `what` names the
    // start in the log.
    void complete_at_once(const cue::Cue& cue, std::string_view what);

    // A cue that runs for a time: its timer starts in pre-wait with the run's
    // length, holding until stopped when `holds`; a visual is checked and put
    // on its program output first.
    void start_timed(const cue::Cue& cue, std::uint64_t length_ms, bool holds);
    void start_visual(const cue::Cue& cue, std::uint64_t length_ms, bool holds);

    const cue::Cue* get_cue(const cue::CueId& cue_id) const { return engine_.get_cue(cue_id); }
    Result<void> go_cue_id(const cue::CueId& cue_id) { return engine_.go_cue_id(cue_id); }
    std::vector<cue::CueId> group_members_in_flat_order(const cue::CueId& group_id) const {
        return engine_.group_members_in_flat_order(group_id);
    }
    void arm_after_group(const cue::CueId& group_id) { engine_.arm_or_disarm(engine_.arming_after_group(group_id)); }
    void stop_cue_by_id_internal(const cue::CueId& cue_id) { engine_.stop_cue_by_id_internal(cue_id); }
    void stop_all_running_internal(runtime_events::RuntimeEventSource source) {
        engine_.stop_all_running_internal(source);
    }
    void check_waiting_calls() { engine_.check_waiting_calls(); }
    void record_external_send_result(const cue::CueId& cue_id, bool success, std::string message) {
        engine_.record_external_send_result(cue_id, success, std::move(message));
    }

private:
    Engine& engine_;
    util::MonoTime go_started_;
};

// GO's last step for one cue: its type's start, found through the list.
void start_cue(Engine& engine, const cue::Cue& cue, util::MonoTime go_started);

#define TIBERLIN_DECLARE_CUE_START(type, spelling) void start_##type##_cue(CueStart& start, const cue::Cue& cue);
TIBERLIN_CUE_TYPES(TIBERLIN_DECLARE_CUE_START)
#undef TIBERLIN_DECLARE_CUE_START

}  // namespace tiberlin::core
