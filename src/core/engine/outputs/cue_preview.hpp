#pragma once
// The cue preview: the one cue the operator listens to on the preview voice,
// apart from the show, with its playhead and stop fade, and the cursor the
// operator parks on a cue that is not playing.

#include <cstdint>
#include <optional>
#include <string>

#include "core/state/engine_status.hpp"
#include "cue/id.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

struct CuePreviewTestView;

class CuePreview {
public:
    // ---- What plays -------------------------------------------------------

    // None while no preview plays, pauses or fades.
    const std::optional<cue::CueId>& cue_id() const { return cue_id_; }
    bool previews(const cue::CueId& cue_id) const { return cue_id_ == cue_id; }
    const std::optional<std::string>& instance_id() const { return instance_id_; }
    PreviewStatus status() const { return status_; }
    std::uint64_t playhead_ms() const { return playhead_ms_; }

    // The name of the next start, numbered among every start since the
    // engine began.
    std::string next_instance_id(const cue::CueId& cue_id);
    // Plays from `offset_ms`.
    void start(const cue::CueId& cue_id, std::string instance_id, std::uint64_t offset_ms);
    void pause() { status_ = PreviewStatus::paused; }
    void resume() { status_ = PreviewStatus::playing; }
    void move_playhead(std::uint64_t position_ms) { playhead_ms_ = position_ms; }
    // Fades out over `fade_ms` from `now`.
    void fade_out(util::MonoTime now, std::uint64_t fade_ms);
    // The stop fade under way: when it began and how long it lasts.
    struct Fade {
        util::MonoTime started_at;
        std::uint64_t fade_ms = 0;
    };
    std::optional<Fade> fade() const;
    // Nothing plays; the cursor stays.
    void stop();

    // ---- The cursor -------------------------------------------------------

    const std::optional<cue::CueId>& cursor_cue_id() const { return cursor_cue_id_; }
    const std::optional<std::uint64_t>& cursor_ms() const { return cursor_ms_; }
    void set_cursor(const cue::CueId& cue_id, std::uint64_t position_ms) {
        cursor_cue_id_ = cue_id;
        cursor_ms_ = position_ms;
    }
    // PANIC parks it nowhere.
    void clear_cursor() {
        cursor_cue_id_.reset();
        cursor_ms_.reset();
    }
    // A replaced show leaves it on no cue, at the start.
    void forget_cursor() {
        cursor_cue_id_.reset();
        cursor_ms_ = 0;
    }

private:
    friend struct CuePreviewTestView;

    std::optional<cue::CueId> cue_id_;
    std::optional<std::string> instance_id_;
    std::optional<cue::CueId> cursor_cue_id_;
    std::uint64_t playhead_ms_ = 0;
    std::optional<std::uint64_t> cursor_ms_;
    PreviewStatus status_ = PreviewStatus::stopped;
    std::uint64_t sequence_ = 0;  // starts since the engine began
    std::uint64_t start_offset_ms_ = 0;
    std::optional<util::MonoTime> fade_started_at_;
    std::optional<std::uint64_t> fade_ms_;
};

}  // namespace tiberlin::core
