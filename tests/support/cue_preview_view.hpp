#pragma once
// Inside access to the cue preview for the tests that check what no
// operation shows: where a start began and how many starts there were.

#include <cstdint>
#include <optional>

#include "core/engine/outputs/cue_preview.hpp"

namespace tiberlin::core {

struct CuePreviewTestView {
    static std::uint64_t start_offset_ms(const CuePreview& preview) { return preview.start_offset_ms_; }
    static std::uint64_t sequence(const CuePreview& preview) { return preview.sequence_; }
    static const std::optional<std::uint64_t>& fade_ms(const CuePreview& preview) { return preview.fade_ms_; }
};

}  // namespace tiberlin::core
