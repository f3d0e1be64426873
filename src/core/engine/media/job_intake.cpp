// The tick's intake of background job results: each job thread reports on
// its own channel, drained here without waiting, in a fixed order. Analysis
// jobs deferred for lack of a slot start here as slots free up.

#include "core/engine/engine.hpp"
#include "core/engine/media/job_registry.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/mtc_input.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/list.hpp"
#include "cue/records.hpp"
#include "outputs/websocket/websocket_sender.hpp"

namespace tiberlin::core {

AfterUnlock Engine::take_after_unlock() {
    return AfterUnlock(take_released(), media().take_log_lines(), take_joins(), outputs().audio().joiner());
}

std::vector<std::shared_ptr<const void>> Engine::take_released() {
    std::vector<std::shared_ptr<const void>> released = media().take_released();
    for (std::shared_ptr<const void>& section : publication().take_replaced()) released.push_back(std::move(section));
    for (cue::CueRecords& records : show().edit_cue_list().take_let_go()) {
        released.push_back(std::make_shared<const cue::CueRecords>(std::move(records)));
    }
    return released;
}

std::vector<std::shared_ptr<const void>> Engine::take_joins() {
    std::vector<std::shared_ptr<const void>> joins = outputs().audio().armed_stream().take_released();
    for (std::shared_ptr<const void>& owner : outputs().audio().take_released()) joins.push_back(std::move(owner));
    for (std::shared_ptr<const void>& owner : media().take_joins()) joins.push_back(std::move(owner));
    for (std::shared_ptr<const void>& owner : playback().mtc_input().take_stopped()) joins.push_back(std::move(owner));
    for (std::shared_ptr<const void>& owner : trigger_intake().take_stopped_listeners())
        joins.push_back(std::move(owner));
    if (const auto& websocket = outputs().control().websocket()) {
        for (std::shared_ptr<const void>& owner : websocket->take_stopped()) joins.push_back(std::move(owner));
    }
    return joins;
}

void Engine::take_in_job_results() {
    // Threads whose jobs have returned are joined once the lock is let go,
    // not left to pile up.
    media().reap_finished_jobs();
    take_in_audio_preload_results();
    process_pending_waveforms();
    process_pending_beat_grid_jobs();
    process_pending_first_beat_jobs();
    collect_http_results();
    collect_trigger_http_results();
}

}  // namespace tiberlin::core
