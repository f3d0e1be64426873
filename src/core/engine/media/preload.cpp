// The armed audio cue's file is opened ahead of GO on a preload thread; the
// periodic tick hands the opened files to the audio backend. Re-arming a
// cue whose file is in flight or already held starts no second thread.

#include <algorithm>

#include "audio/backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "util/file_read.hpp"

namespace tiberlin::core {

void Engine::preload_armed_cue() {
    if (!playback().armed_cue_id()) return;
    const cue::Cue* cue = get_cue(*playback().armed_cue_id());
    if (!cue || cue->cue_type != cue::CueType::audio || !cue->file_path || cue->file_path->empty()) return;
    const std::string& path = *cue->file_path;
    if (util::probe_regular_file(path) != util::FileProbe::readable) return;
    if (media().preload_in_flight(path) || has_audio_preload(path)) return;
    media().start_preload(path);
}

void Engine::drop_audio_preloads() {
    if (audio::AudioBackend* backend = outputs().audio().backend()) backend->clear_all_preloads();
    media().drop_preloads();
}

}  // namespace tiberlin::core

namespace tiberlin::core {

bool MediaWork::preload_in_flight(const std::string& path) const {
    return std::ranges::any_of(pending_preloads_, [&](const PendingAudioPreload& p) { return p.path == path; });
}

void MediaWork::start_preload(const std::string& path) {
    auto [sender, receiver] = util::Channel<AudioPreloadResult>::make();
    spawn_audio_preload(path, std::move(sender), [this](std::function<void()> job) { jobs_.start(std::move(job)); });
    pending_preloads_.push_back(PendingAudioPreload{std::move(receiver), path});
}

void MediaWork::drop_preloads_of(const std::string& path) {
    std::erase_if(pending_preloads_, [&](const PendingAudioPreload& p) { return p.path == path; });
}

MediaWork::PreloadResults MediaWork::take_preload_results() {
    PreloadResults results;
    std::erase_if(pending_preloads_, [&](PendingAudioPreload& pending) {
        auto received = pending.result.try_recv();
        if (received.has_value()) {
            if (*received) {
                results.opened.emplace_back(pending.path, std::move(**received));
            } else {
                engine_log()->warn("Audio preload failed for {}: {}", pending.path, received->error());
                ++results.failed;
            }
            return true;
        }
        // A thread gone without a result leaves nothing to report.
        return received.is_disconnected();
    });
    return results;
}

}  // namespace tiberlin::core
