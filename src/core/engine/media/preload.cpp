// The armed audio cue's file is opened ahead of GO on a preload thread; the
// periodic tick hands the opened files to the audio backend. Re-arming a
// cue whose file is in flight or already held starts no second thread.

#include "core/engine/components.hpp"
#include "util/file_read.hpp"

namespace tiberlin::core {

void Engine::preload_armed_cue() {
    if (!playback().armed_cue_id()) return;
    const cue::Cue* cue = get_cue(*playback().armed_cue_id());
    if (!cue || cue->cue_type != cue::CueType::audio || !cue->file_path || cue->file_path->empty()) return;
    const std::string& path = *cue->file_path;
    if (util::probe_regular_file(path) != util::FileProbe::readable) return;
    for (const auto& pending : media().pending_preloads) {
        if (pending.path == path) return;
    }
    if (has_audio_preload(path)) return;

    auto [sender, receiver] = util::Channel<AudioPreloadResult>::make();
    spawn_audio_preload(path, std::move(sender),
                        [this](std::function<void()> job) { media().jobs.start(std::move(job)); });
    media().pending_preloads.push_back(PendingAudioPreload{std::move(receiver), path});
}

void Engine::drop_audio_preloads() {
    if (outputs().audio_backend) outputs().audio_backend->clear_all_preloads();
    media().pending_preloads.clear();
}

}  // namespace tiberlin::core
