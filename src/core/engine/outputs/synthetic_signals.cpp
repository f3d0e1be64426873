// Test signals: generated PCM played on the backend's default channels
// (not through a bus route), one voice per kind at a time, each under a
// voice id of its own. The LTC outputs play their signals through here.

#include <fmt/format.h>

#include <utility>

#include "audio/backend.hpp"
#include "audio/synthetic.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/backend_open.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

Result<std::string> Engine::start_synthetic_signal_for_test(const audio::SyntheticSignalRequest& request) {
    if (request.kind == audio::SyntheticSignalKind::Click)
        return fail("Synthetic click playback is not enabled in this slice");
    auto pcm = audio::generate_synthetic_pcm(request);
    if (!pcm) return fail(std::move(pcm.error()));

    open_audio_backend_if_missing(*this);

    std::string voice_id = audio::next_synthetic_id(request.kind);
    audio::AudioBackend* backend = outputs().audio().backend();
    // One signal of a kind at a time: the newer replaces the older.
    for (const std::string& older : outputs().audio().synthetic_voices().take_kind(request.kind)) {
        if (backend) backend->stop(older);
    }
    if (!backend) return fail("Audio backend not available");
    if (auto played = backend->play_pcm(voice_id, std::move(*pcm), 0, false, std::nullopt); !played)
        return fail(fmt::format("Synthetic playback failed: {}", played.error()));
    outputs().audio().synthetic_voices().add(
        SyntheticVoice{voice_id, engine_now_ms(), request.duration_ms, request.kind});
    return voice_id;
}

void Engine::stop_all_synthetic_signals_internal() {
    const std::vector<std::string> stopped = outputs().audio().synthetic_voices().take_all();
    if (audio::AudioBackend* backend = outputs().audio().backend()) {
        for (const std::string& voice_id : stopped) backend->stop(voice_id);
    }
}

void SyntheticVoices::add(SyntheticVoice voice) {
    std::string voice_id = voice.voice_id;
    voices_.insert_or_assign(std::move(voice_id), std::move(voice));
}

std::vector<std::string> SyntheticVoices::take_kind(audio::SyntheticSignalKind kind) {
    std::vector<std::string> ids;
    for (auto it = voices_.begin(); it != voices_.end();) {
        if (it->second.kind != kind) {
            ++it;
            continue;
        }
        ids.push_back(it->first);
        it = voices_.erase(it);
    }
    return ids;
}

std::vector<std::string> SyntheticVoices::take_all() {
    std::vector<std::string> ids;
    ids.reserve(voices_.size());
    for (const auto& [voice_id, voice] : voices_) ids.push_back(voice_id);
    voices_.clear();
    return ids;
}

}  // namespace tiberlin::core
