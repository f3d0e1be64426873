#pragma once
// The playback operations a cue's timer needs of the audio backend: start a
// file voice, ask whether it still sounds, set its level, and whether the
// file was prepared ahead. A backend offers them by implementing this
// interface beside audio::AudioBackend; a backend that does not is treated
// as no backend for playback (its cues run by their durations and report
// that no player is available).

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/backend.hpp"
#include "core/engine/media/preload.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

class CuePlaybackBackend {
public:
    virtual ~CuePlaybackBackend() = default;

    // A preloaded player exists for the file.
    virtual bool has_preload(std::string_view path) const = 0;
    // Starts the file on the voice `key` at `start_offset_ms`; the backend's
    // refusal text otherwise.
    virtual Result<void> play_file(std::string_view key, const std::string& path, std::uint64_t start_offset_ms,
                                   bool looping) = 0;
    // The voice still produces sound.
    virtual bool is_playing(std::string_view key) const = 0;
    // Sets the linear level of a playing voice; ignored for an unknown key.
    virtual void set_volume(std::string_view key, float volume) = 0;
    // Moves a voice to a media position; refused by a backend (or a voice)
    // that cannot seek.
    virtual Result<void> seek(std::string_view /*key*/, std::uint64_t /*position_ms*/) {
        return fail("Seek is not supported by the audio backend");
    }
    // Takes over a file opened ahead of GO; a backend that keeps no
    // preloads closes it.
    virtual void insert_preload(const std::string& /*path*/, AudioFileHandle /*file*/) {}
    // Closes every file taken over ahead of GO.
    virtual void clear_all_preloads() {}
};

// The backend's playback operations, or null when it has none.
inline CuePlaybackBackend* cue_playback_of(audio::AudioBackend* backend) {
    return dynamic_cast<CuePlaybackBackend*>(backend);
}

}  // namespace tiberlin::core
