#pragma once
// The lookups the project-level pass needs over the cue list, built once per
// run so that every question costs the same whatever the show's size: the
// cue id set, the first cue of each id, every cue of an id, the parent map
// (the later of two cues with one id wins), the direct children of each id,
// the ancestor question of the marker checks and the hierarchy cycle search.
//
// The list may hold repeated ids, orphans and cycles; every walk here is a
// loop with a bound, never a recursion, so a chain of any length is safe.
// Keys view the cues' own texts: the lookup lives no longer than the list.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cue/records.hpp"

namespace tiberlin::preflight {

class CueLookup {
public:
    explicit CueLookup(const cue::CueRecords& cues);

    const cue::CueRecords& cues() const { return cues_; }
    // The cues' ids in list order.
    const std::vector<std::string_view>& ids() const { return ids_; }

    bool contains(std::string_view id) const { return first_.contains(id); }
    // The first cue of the list with the id, or null.
    const cue::Cue* first(std::string_view id) const;
    // Every cue with the id, in list order.
    std::vector<const cue::Cue*> all_with_id(std::string_view id) const;
    // The direct children of the id (cues whose parent id it is), as list
    // positions in list order.
    std::span<const std::size_t> children_of(std::string_view id) const;

    // The parent id the parent map holds for the id: null when the map has
    // no entry for it (no cue has the id); an entry can hold no parent.
    const std::optional<cue::CueId>* parent_entry(std::string_view id) const;

    // Whether `candidate` is in the ancestor set of the cue with `id`: the ids
    // met walking up the parent map from it until an id without entry or
    // parent, or until the walk meets an id for the second time. On a cyclic
    // chain the cue's own id is among them.
    bool is_ancestor(std::string_view id, std::string_view candidate) const;

    // The hierarchy cycle search over the cues in list order: true when a
    // walk up the parent links returns to an id of the same walk.
    bool has_hierarchy_cycle() const;

private:
    const cue::CueRecords& cues_;
    std::vector<std::string_view> ids_;
    std::unordered_map<std::string_view, std::size_t> first_;
    // Positions of the second and later cues of a repeated id.
    std::unordered_map<std::string_view, std::vector<std::size_t>> repeats_;
    std::unordered_map<std::string_view, const std::optional<cue::CueId>*> parents_;
    std::unordered_map<std::string_view, std::vector<std::size_t>> children_;
};

// Follows single out-edges (`next` gives an id's successor, or none) from
// each start in order, never from an id an earlier walk met. Answers the
// start whose walk came back to an id met on that same walk: the first
// finding of a depth-first search that keeps a path set, without its
// recursion. `Next` is `std::optional<std::string_view> (std::string_view)`.
template <class Starts, class Next>
std::optional<std::string_view> first_cycle_start(const Starts& starts, Next&& next, std::size_t size_hint) {
    // The walk that first met each id; an id met on the current walk is on
    // its path, since a walk that ends without a cycle leaves the path empty.
    std::unordered_map<std::string_view, std::size_t> met;
    met.reserve(size_hint);
    std::size_t walk = 0;
    for (const std::string_view start : starts) {
        if (met.contains(start)) continue;
        ++walk;
        std::string_view at = start;
        met.emplace(at, walk);
        while (const std::optional<std::string_view> to = next(at)) {
            auto [it, fresh] = met.emplace(*to, walk);
            if (!fresh) {
                if (it->second == walk) return start;
                break;
            }
            at = *to;
        }
    }
    return std::nullopt;
}

}  // namespace tiberlin::preflight
