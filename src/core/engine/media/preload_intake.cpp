// The tick's stage for audio preloads: the results of the armed audio cue's
// preload threads. Opened files go to the audio backend, which keeps them
// for GO; a preload that failed is logged and counted; a thread gone
// without a result leaves nothing to report.

#include "core/engine/components.hpp"
#include "core/engine/engine_log.hpp"

namespace tiberlin::core {

void Engine::take_in_audio_preload_results() {
    if (media().pending_preloads.empty()) return;
    const util::MonoTime started = environment().clock->now_mono();
    std::vector<std::pair<std::string, audio::AudioFileHandle>> opened;
    std::size_t failed = 0;
    std::erase_if(media().pending_preloads, [&](PendingAudioPreload& pending) {
        auto received = pending.result.try_recv();
        if (received.has_value()) {
            if (*received) {
                opened.emplace_back(pending.path, std::move(**received));
            } else {
                engine_log()->warn("Audio preload failed for {}: {}", pending.path, received->error());
                ++failed;
            }
            return true;
        }
        // A thread gone without a result leaves nothing to report.
        return received.is_disconnected();
    });

    if (audio::AudioBackend* backend = outputs().audio_backend.get()) {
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
