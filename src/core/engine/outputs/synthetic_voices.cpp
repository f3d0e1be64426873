/*
 * Keeps the record of playing test signals in a map keyed by voice id, and reaches no backend:
 * whoever takes ids out must stop those voices.
 */
#include "core/engine/outputs/synthetic_voices.hpp"

#include <utility>

namespace tiberlin::core {

void SyntheticVoices::add(SyntheticVoice voice) {
    // The key is a copy, since moving the id out of the voice could leave the stored voice without
    // one.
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
