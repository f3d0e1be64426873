/*
 * Indexes list positions of audio cues by file path; refresh brings the index up to date before
 * positions reads it.
 */
#include "core/engine/media/audio_cues_by_path.hpp"

#include "cue/list.hpp"

namespace tiberlin::core {

void AudioCuesByPath::refresh(const cue::CueList& list) {
    // An empty version_ equals no number, so the first call builds.
    if (version_ == list.version()) return;
    positions_.clear();
    const auto& cues = list.cues();
    for (std::size_t p = 0; p < cues.size(); ++p) {
        const cue::Cue& cue = cues[p];
        if (cue.cue_type == cue::CueType::audio && cue.file_path) positions_[*cue.file_path].push_back(p);
    }
    version_ = list.version();
}

const std::vector<std::size_t>& AudioCuesByPath::positions(const std::string& path) const {
    static const std::vector<std::size_t> none;
    const auto found = positions_.find(path);
    return found == positions_.end() ? none : found->second;
}

void AudioCuesByPath::readiness_changed(std::uint64_t before, std::uint64_t after) {
    // An index already behind `before` keeps its old version, so the next refresh still rebuilds
    // it.
    if (version_ == before) version_ = after;
}

}  // namespace tiberlin::core
