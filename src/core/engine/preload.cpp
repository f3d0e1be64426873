// The armed audio cue's file is opened ahead of GO on a preload thread; the
// periodic tick hands the opened files to the audio backend. Re-arming a
// cue whose file is in flight or already held starts no second thread.

#include <filesystem>

#include "core/engine/cue_playback.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"

namespace tiberlin::core {

void Engine::preload_armed_cue() {
    if (!armed_cue_id) return;
    const cue::Cue* cue = get_cue(*armed_cue_id);
    if (!cue || cue->cue_type != cue::CueType::audio || !cue->file_path || cue->file_path->empty()) return;
    const std::string& path = *cue->file_path;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    for (const auto& pending : pending_preloads) {
        if (pending.path == path) return;
    }
    if (has_audio_preload(path)) return;

    auto [sender, receiver] = util::Channel<AudioPreloadResult>::make();
    spawn_audio_preload(path, std::move(sender));
    pending_preloads.push_back(PendingAudioPreload{std::move(receiver), path});
}

void Engine::drop_audio_preloads() {
    if (CuePlaybackBackend* playback = cue_playback()) playback->clear_all_preloads();
    pending_preloads.clear();
}

void Engine::process_pending_preloads() {
    if (pending_preloads.empty()) return;
    const util::MonoTime started = environment.clock->now_mono();
    std::vector<std::pair<std::string, AudioFileHandle>> opened;
    std::size_t failed = 0;
    std::erase_if(pending_preloads, [&](PendingAudioPreload& pending) {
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

    if (CuePlaybackBackend* playback = cue_playback()) {
        for (auto& [path, file] : opened) {
            engine_log()->info("Engine preload ready path={}", path);
            playback->insert_preload(path, std::move(file));
        }
    }
    // Without a backend the opened files close here.
    if (!opened.empty() || failed > 0) {
        engine_log()->info("process_pending_preloads processed={} completed={} failed={} in {}us",
                           opened.size() + failed, opened.size(), failed, micros_since(started));
    }
}

}  // namespace tiberlin::core
