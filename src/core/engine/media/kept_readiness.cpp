/*
 * Holds readiness changes in one queue, with a map by position that says which of them still
 * count. Keeping appends to the queue and raises the cue's count; forgetting erases only the map
 * entry, so the queued changes go stale and are skipped when taken. Calls that use positions first
 * move them to the list's current shape. A separate index from path to audio cue positions is
 * rebuilt by list version.
 */
#include "core/engine/media/kept_readiness.hpp"

#include <utility>

#include "cue/list.hpp"

namespace tiberlin::core {

std::optional<cue::MediaReadiness> KeptReadinessChanges::pending(const cue::CueList& list, std::size_t position) {
    if (changes_.empty()) return std::nullopt;
    follow(list);
    const auto found = cues_.find(position);
    if (found == cues_.end()) return std::nullopt;
    return found->second.last;
}

void KeptReadinessChanges::keep(const cue::CueList& list, Change change) {
    follow(list);
    // With nothing kept, follow returns before it sets the shape, so the first change has to
    // record it here.
    shape_ = list.shape_version();
    if (change.path()) files_.insert(*change.path());
    add(std::move(change));
}

void KeptReadinessChanges::add(Change change) {
    auto [at, added] = cues_.try_emplace(change.position);
    OfCue& of_cue = at->second;
    // Numbers are not reused: a cue kept under 1, forgotten and kept again gets 2, and its queued
    // 1s no longer match.
    if (added) of_cue.generation = next_generation_++;
    of_cue.last = change.to;
    ++of_cue.kept;
    changes_.push_back(Kept{std::move(change), of_cue.generation});
}

std::vector<KeptReadinessChanges::Change> KeptReadinessChanges::take(const cue::CueList& list, std::size_t count) {
    follow(list);
    std::vector<Change> taken;
    while (taken.size() < count && !changes_.empty()) {
        Kept front = std::move(changes_.front());
        changes_.pop_front();
        const auto of_cue = cues_.find(front.change.position);
        if (of_cue == cues_.end() || of_cue->second.generation != front.generation) continue;
        // The entry goes with its last live change, so pending then answers none.
        if (--of_cue->second.kept == 0) cues_.erase(of_cue);
        taken.push_back(std::move(front.change));
    }
    return taken;
}

void KeptReadinessChanges::forget_cue(const cue::CueList& list, std::size_t position) {
    if (changes_.empty()) return;
    follow(list);
    cues_.erase(position);
    // Nothing of any cue left: the forgotten changes need not be passed over.
    if (cues_.empty()) changes_.clear();
}

void KeptReadinessChanges::clear() {
    changes_.clear();
    cues_.clear();
    files_.clear();
}

void KeptReadinessChanges::follow(const cue::CueList& list) {
    if (changes_.empty() || list.shape_version() == shape_) return;
    // Kept again in order, each at its cue's position now: a cue's changes
    // stay together under one generation, the forgotten ones and those of
    // cues gone are left out.
    std::deque<Kept> before = std::exchange(changes_, {});
    // The old map is still needed to tell live changes from forgotten ones while add fills the new
    // one.
    const std::unordered_map<std::size_t, OfCue> cues_before = std::exchange(cues_, {});
    shape_ = list.shape_version();
    for (Kept& kept : before) {
        const auto of_cue = cues_before.find(kept.change.position);
        if (of_cue == cues_before.end() || of_cue->second.generation != kept.generation) continue;
        Change& change = kept.change;
        // The lookup by id is skipped for a cue that has not moved.
        if (change.position >= list.size() || list.cues()[change.position].id != change.id())
            change.position = list.position_of(change.id());
        if (change.position == cue::CueList::npos) continue;
        add(std::move(change));
    }
}

void AudioCuesByPath::refresh(const cue::CueList& list) {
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
    // Static, so the returned reference outlives the call; one to a found entry lasts only until
    // refresh rebuilds the map.
    static const std::vector<std::size_t> none;
    const auto found = positions_.find(path);
    return found == positions_.end() ? none : found->second;
}

void AudioCuesByPath::readiness_changed(std::uint64_t before, std::uint64_t after) {
    // An index at 7 told of 7 to 9 becomes 9; one at 6 stays, so the next refresh rebuilds it.
    if (version_ == before) version_ = after;
}

}  // namespace tiberlin::core
