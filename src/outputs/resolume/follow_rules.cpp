/*
 * Works out the current cue, its semantic state and the transport events between two snapshots.
 * The functions keep no state: the caller holds the previous snapshot and passes it in. Cue
 * pointers returned here point into the snapshot, so they are valid only as long as it is.
 */
#include "outputs/resolume/follow_rules.hpp"

#include <algorithm>

#include "json/describe.hpp"

namespace tiberlin::outputs::resolume {

namespace {

const showfeed::ShowFeedCue* entry_with_id(const showfeed::ShowFeedSnapshot& snapshot, std::string_view id) {
    for (const auto& cue : snapshot.current_cues)
        if (cue.id == id) return &cue;
    return nullptr;
}

// A sorted, duplicate-free view of an id list.
std::vector<std::string_view> id_set(const std::vector<std::string>& ids) {
    // The views point into the strings of `ids`, so that list must outlive the result and stay
    // unchanged.
    std::vector<std::string_view> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    // unique removes only neighbouring duplicates, hence the sort before it.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The search relies on the sorted order that id_set gives.
bool has_id(const std::vector<std::string_view>& set, std::string_view id) {
    return std::binary_search(set.begin(), set.end(), id);
}

void repeat_event(std::vector<std::string_view>& out, std::string_view event, std::size_t times) {
    out.insert(out.end(), times, event);
}

}  // namespace

const showfeed::ShowFeedCue* current_cue(const showfeed::ShowFeedSnapshot& snapshot) {
    // A running id without an entry is passed over, so a later running cue can still be the
    // current one.
    for (const auto& id : snapshot.running_cue_ids)
        if (const auto* cue = entry_with_id(snapshot, id)) return cue;
    if (snapshot.armed_cue_id) return entry_with_id(snapshot, *snapshot.armed_cue_id);
    return nullptr;
}

SemanticState semantic_state_of(const showfeed::ShowFeedCue* cue) {
    // The default state has no cue_id, so going from a cue to none still compares as a change.
    if (cue == nullptr) return {};
    return SemanticState{tags_text(cue->semantic_tags), std::string(json::spelling(cue->category)), cue->id.str(),
                         cue->is_transition, cue->is_critical};
}

std::vector<std::string_view> transport_events(const showfeed::ShowFeedSnapshot* previous,
                                               const showfeed::ShowFeedSnapshot& current, bool with_take_next) {
    std::vector<std::string_view> events;
    // With nothing to compare against, a show already running gives a single "go", however many
    // cues run.
    if (previous == nullptr) {
        if (!current.running_cue_ids.empty()) events.emplace_back("go");
        return events;
    }
    const auto was_running = id_set(previous->running_cue_ids);
    const auto is_running = id_set(current.running_cue_ids);
    const auto was_paused = id_set(previous->paused_cue_ids);
    const auto is_paused = id_set(current.paused_cue_ids);

    const auto count = [](const auto& set, auto keep) {
        return static_cast<std::size_t>(std::count_if(set.begin(), set.end(), keep));
    };
    // Events come once per cue. If a and b ran, and now b and c run while a is paused, this gives
    // one "go" for c and one "pause" for a, but no "stop".
    repeat_event(events, "go", count(is_running, [&](std::string_view id) { return !has_id(was_running, id); }));
    repeat_event(events, "stop", count(was_running, [&](std::string_view id) {
                     return !has_id(is_running, id) && !has_id(is_paused, id);
                 }));
    repeat_event(events, "pause", count(is_paused, [&](std::string_view id) { return !has_id(was_paused, id); }));
    repeat_event(events, "resume", count(was_paused, [&](std::string_view id) {
                     return !has_id(is_paused, id) && has_id(is_running, id);
                 }));
    // Comes on top of the single stops: two running cues that both vanish give "stop", "stop",
    // "panic".
    if (was_running.size() >= 2 && is_running.empty() && is_paused.empty()) events.emplace_back("panic");

    if (with_take_next) {
        // Disarming alone does not count, since an armed cue must be present now.
        const bool armed_moved = current.armed_cue_id && current.armed_cue_id != previous->armed_cue_id;
        // Both sets are free of duplicates, so equal size plus every old id still present means
        // they are the same set.
        const bool same_running = !is_running.empty() && is_running.size() == was_running.size() &&
                                  std::all_of(was_running.begin(), was_running.end(),
                                              [&](std::string_view id) { return has_id(is_running, id); });
        if (armed_moved && same_running) events.emplace_back("take_next");
    }
    return events;
}

}  // namespace tiberlin::outputs::resolume
