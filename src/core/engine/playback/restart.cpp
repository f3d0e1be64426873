// Restarting puts playback back to a known start. Restarting a cue stops
// everything, forgets every piece of runtime bookkeeping of the cue's whole
// subtree and arms the cue, so that the next GO plays it as a fresh cue.
// Restarting the show stops everything, empties the GO queue and the
// condition waits and arms the first visible row.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/engine/engine.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/id.hpp"
#include "cue/tree_rows.hpp"
#include "cue/types/tree_entry.hpp"
#include "ipc/types/event.hpp"
#include "util/result.hpp"
#include "variables/logs.hpp"

namespace tiberlin::core {

Result<void> Engine::restart_cue(const cue::CueId& cue_id) {
    if (playback().panic_message()) return fail("Cannot restart while PANIC is active");
    if (!get_cue(cue_id)) return fail(fmt::format("Cue {} not found", cue_id.text));

    // The stop-all empties the held-back trigger activations; a restart
    // drops only those aimed into the cues it restarts.
    auto held_activations = trigger_intake().set_aside_held_activations();
    stop_all_running_internal(RuntimeEventSource::operator_);
    trigger_intake().restore_held_activations(std::move(held_activations));

    std::vector<cue::CueId> restart_ids = show().cue_list().descendant_ids(cue_id);
    restart_ids.push_back(cue_id);
    drop_queued_trigger_activations_for(restart_ids);
    const std::unordered_set<cue::CueId> restarted(restart_ids.begin(), restart_ids.end());

    for (const auto& id : restarted) {
        playback().timers().end_run(id);
        playback().forget_markers(id);
        playback().timecode().rearm_trigger(id);
        media().visual_loads().forget_loaded(id);
        playback().end_condition_wait(id);
    }
    playback().drop_media_gates_if(
        [&](const PendingMediaTimerGate& gate) { return restarted.contains(gate.group_cue_id); });

    playback().forget_outcomes_of(restarted);

    playback().arm(cue_id);
    outputs().visual().clear_compositions();
    playback().drop_take_next();
    playback().end_chains();

    emit_runtime_event(cue_event(RuntimeEventType::show_restarted, RuntimeEventSource::operator_, cue_id));
    emit_event(ipc::events::CueRestarted{cue_id});

    sync_and_publish();
    preload_armed_cue();
    return {};
}

void Engine::restart_show(const std::string& source, std::string_view decision) {
    stop_all_running_internal(RuntimeEventSource::cue);
    playback().clear_go_queue();
    playback().clear_condition_waits();
    // The end of the show is reported again.
    playback().rearm_show_completed();

    const cue::CueTreeRows& rows = show().rows();
    if (const auto row = std::ranges::find_if(rows, &cue::CueTreeEntry::visible); row != rows.end()) {
        playback().arm(row->cue_id);
        emit_event(ipc::events::CueArmed{row->cue_id});
    }

    record_flow_decision(cue::CueId(source), decision, std::nullopt, variables::flow_result::ok);
    emit_event(ipc::events::ShowRestarted{cue::CueId(source)});
}

}  // namespace tiberlin::core
