/*
 * Keeps the state of one preview at a time: which cue, its instance name, offset, playhead and
 * stop fade. Nothing here makes sound; these methods just record what the caller reports, and the
 * cursor is left alone throughout.
 */
#include "core/engine/outputs/cue_preview.hpp"

#include <fmt/format.h>

#include <utility>

namespace tiberlin::core {

std::string CuePreview::next_instance_id(const cue::CueId& cue_id) {
    ++sequence_;
    return fmt::format("_preview_{}_{}", cue_id.text, sequence_);
}

// Fade values from an earlier preview may remain here; fade() hides them because the status is no
// longer fading_out.
void CuePreview::start(const cue::CueId& cue_id, std::string instance_id, std::uint64_t offset_ms) {
    cue_id_ = cue_id;
    status_ = PreviewStatus::playing;
    start_offset_ms_ = offset_ms;
    playhead_ms_ = offset_ms;
    instance_id_ = std::move(instance_id);
}

void CuePreview::fade_out(util::MonoTime now, std::uint64_t fade_ms) {
    status_ = PreviewStatus::fading_out;
    fade_started_at_ = now;
    fade_ms_ = fade_ms;
}

std::optional<CuePreview::Fade> CuePreview::fade() const {
    if (status_ != PreviewStatus::fading_out || !fade_started_at_ || !fade_ms_) return std::nullopt;
    return Fade{*fade_started_at_, *fade_ms_};
}

void CuePreview::stop() {
    cue_id_.reset();
    instance_id_.reset();
    status_ = PreviewStatus::stopped;
    start_offset_ms_ = 0;
    playhead_ms_ = 0;
    fade_started_at_.reset();
    fade_ms_.reset();
}

}  // namespace tiberlin::core
