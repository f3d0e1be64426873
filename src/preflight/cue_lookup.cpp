/*
 * Indexes the cue list in one pass of the constructor and answers later queries from those
 * indexes. They keep list positions, views of the id texts and pointers to the parent fields, so
 * the list must stay unchanged while the lookup is in use. The ancestor walk and the cycle search
 * both step upwards through parent_entry and so see the same parent for a repeated id.
 */
#include "preflight/cue_lookup.hpp"

namespace tiberlin::preflight {

CueLookup::CueLookup(const cue::CueRecords& cues) : cues_(cues) {
    ids_.reserve(cues.size());
    first_.reserve(cues.size());
    parents_.reserve(cues.size());
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const cue::Cue& cue = cues[i];
        const std::string_view id = cue.id.text;
        ids_.push_back(id);
        // For ids A, B, A the second A fails to enter first_ and its position 2 goes to repeats_,
        // while parents_ is overwritten with that later cue's parent.
        if (!first_.emplace(id, i).second) repeats_[id].push_back(i);
        parents_[id] = &cue.parent_id;
        // Children are filed under the parent's id even when no cue has that id.
        if (cue.parent_id) children_[cue.parent_id->text].push_back(i);
    }
}

const cue::Cue* CueLookup::first(std::string_view id) const {
    auto it = first_.find(id);
    return it == first_.end() ? nullptr : &cues_[it->second];
}

std::vector<const cue::Cue*> CueLookup::all_with_id(std::string_view id) const {
    std::vector<const cue::Cue*> out;
    auto it = first_.find(id);
    if (it == first_.end()) return out;
    out.push_back(&cues_[it->second]);
    if (auto more = repeats_.find(id); more != repeats_.end()) {
        for (std::size_t i : more->second) out.push_back(&cues_[i]);
    }
    return out;
}

std::span<const std::size_t> CueLookup::children_of(std::string_view id) const {
    auto it = children_.find(id);
    if (it == children_.end()) return {};
    return it->second;
}

const std::optional<cue::CueId>* CueLookup::parent_entry(std::string_view id) const {
    auto it = parents_.find(id);
    return it == parents_.end() ? nullptr : it->second;
}

bool CueLookup::is_ancestor(std::string_view id, std::string_view candidate) const {
    // A walk up single parent links meets at most one id per map entry (and
    // one id without entry) before it repeats itself, and a repeat adds
    // nothing new: that many steps answer the question without a set.
    std::string_view at = id;
    // With A and B as each other's parent, asking whether A is its own ancestor meets B at step 0
    // and A at step 1, which gives true.
    for (std::size_t steps = 0; steps <= parents_.size(); ++steps) {
        const std::optional<cue::CueId>* parent = parent_entry(at);
        if (!parent || !*parent) return false;
        if ((*parent)->text == candidate) return true;
        at = (*parent)->text;
    }
    return false;
}

bool CueLookup::has_hierarchy_cycle() const {
    auto next = [this](std::string_view id) -> std::optional<std::string_view> {
        const std::optional<cue::CueId>* parent = parent_entry(id);
        if (!parent || !*parent) return std::nullopt;
        return std::string_view((*parent)->text);
    };
    return first_cycle_start(ids_, next, parents_.size()).has_value();
}

}  // namespace tiberlin::preflight
