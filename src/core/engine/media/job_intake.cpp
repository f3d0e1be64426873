// The tick's intake of background job results: each job thread reports on
// its own channel, drained here without waiting, in a fixed order. Analysis
// jobs deferred for lack of a slot start here as slots free up.

#include "core/engine/engine.hpp"
#include "core/engine/media/media_work.hpp"

namespace tiberlin::core {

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
