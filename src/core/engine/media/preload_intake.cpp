// The tick's stage for audio preloads: the results of the armed audio cue's
// preload threads. Opened files go to the audio backend, which keeps them
// for GO; a preload that failed is logged and counted; a thread gone
// without a result leaves nothing to report.

#include "audio/backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

void Engine::take_in_audio_preload_results() {
    if (!media().has_preloads_in_flight()) return;
    const util::MonoTime started = environment().clock->now_mono();
    auto [opened, failed] = media().take_preload_results();

    if (audio::AudioBackend* backend = outputs().audio().backend()) {
        for (auto& [path, file] : opened) {
            engine_log()->info("Engine preload ready path={}", path);
            backend->insert_preload(path, std::move(file));
        }
    }
    // Without a backend the opened files close here.
    if (!opened.empty() || failed > 0) {
        engine_log()->info("process_pending_preloads processed={} completed={} failed={} in {}us",
                           opened.size() + failed, opened.size(), failed, micros_since(started));
    }
}

}  // namespace tiberlin::core
