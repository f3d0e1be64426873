// Test signals: generated PCM played on the backend's default channels
// (not through a bus route), one voice per kind at a time, each under a
// voice id of its own. The LTC outputs play their signals through here.

#include <fmt/format.h>

#include "core/engine/components.hpp"
#include "core/engine/environment.hpp"

namespace tiberlin::core {

Result<std::string> Engine::start_synthetic_signal_for_test(const audio::SyntheticSignalRequest& request) {
    if (request.kind == audio::SyntheticSignalKind::Click)
        return fail("Synthetic click playback is not enabled in this slice");
    auto pcm = audio::generate_synthetic_pcm(request);
    if (!pcm) return fail(std::move(pcm.error()));

    if (!outputs().audio_backend && !outputs().audio_backend_error) {
        if (environment().audio_backend_factory) {
            auto created = environment().audio_backend_factory(outputs().selected_output_device);
            if (created) {
                outputs().audio_backend = std::move(*created);
            } else {
                outputs().audio_backend_error = std::move(created.error());
            }
        } else {
            outputs().audio_backend_error = std::string(kNoAudioBackendText);
        }
    }

    std::string voice_id = audio::next_synthetic_id(request.kind);
    audio::AudioBackend* backend = outputs().audio_backend.get();
    // One signal of a kind at a time: the newer replaces the older.
    std::erase_if(outputs().synthetic_voices, [&](const auto& entry) {
        if (entry.second.kind != request.kind) return false;
        if (backend) backend->stop(entry.first);
        return true;
    });
    if (!backend) return fail("Audio backend not available");
    if (auto played = backend->play_pcm(voice_id, std::move(*pcm), 0, false, std::nullopt); !played)
        return fail(fmt::format("Synthetic playback failed: {}", played.error()));
    outputs().synthetic_voices.insert_or_assign(
        voice_id, SyntheticVoice{voice_id, engine_now_ms(), request.duration_ms, request.kind});
    return voice_id;
}

void Engine::stop_all_synthetic_signals_internal() {
    if (audio::AudioBackend* backend = outputs().audio_backend.get()) {
        for (const auto& [voice_id, voice] : outputs().synthetic_voices) backend->stop(voice_id);
    }
    outputs().synthetic_voices.clear();
}

}  // namespace tiberlin::core
