// The cues the armed cue's GO starts with it at once, told from the list
// alone as GO itself would decide, so that their files are opened ahead
// with the armed cue's: a scene's children, and the cue an auto-follow
// goes on to (and on along the chain). Where GO's course depends on what
// only the GO finds (a condition, a flow action, a runtime action), the
// cue and what follows it are left out: they open their files as GO
// always did.

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"

namespace tiberlin::core {

namespace {

// Past this many cues of an auto-follow chain nothing more is made ahead.
constexpr std::size_t kMaxArmedChain = 8;

// Whether GO starts the cue without asking anything of the moment.
bool starts_unasked(const cue::Cue& cue) {
    return !cue.start_condition && !cue.wait_until_condition && !cue.flow_control && cue.runtime_actions.empty();
}

// Whether the cue's start GOes the cue armed after it at once, whatever
// else happens: the cues started with a timer do, in their start.
bool follows_at_once(const cue::Cue& cue) {
    if (cue.continue_mode != cue::ContinueMode::auto_follow || cue.continue_condition) return false;
    switch (cue.cue_type) {
        case cue::CueType::audio:
        case cue::CueType::video:
        case cue::CueType::image:
        case cue::CueType::wait:
            return true;
        default:
            return false;
    }
}

std::size_t streams_of(const ArmedStart& start) {
    return (start.stream ? 1 : 0) + start.tracks.size() + (start.video_sound ? 1 : 0);
}

}  // namespace

std::vector<ArmedMember> Engine::armed_members(const cue::Cue& armed) {
    std::vector<ArmedMember> members;
    std::size_t streams = streams_of(armed_start(armed));
    // False once the cap is reached.
    const auto add = [&](const cue::Cue& cue) {
        if (!starts_unasked(cue) || cue.id == armed.id) return true;
        if (std::ranges::any_of(members, [&](const ArmedMember& m) { return m.cue == cue.id; })) return true;
        ArmedStart start = armed_start(cue);
        if (start.empty()) return true;
        const std::size_t more = streams_of(start);
        if (streams + more > kMaxArmedStreams) return false;
        streams += more;
        members.push_back(ArmedMember{cue.id, std::move(start)});
        return true;
    };

    std::size_t depth = playback().continue_chain_depth();
    const cue::Cue* at = &armed;
    for (std::size_t step = 0; at && step < kMaxArmedChain && starts_unasked(*at); ++step) {
        if (!add(*at)) break;
        if (at->cue_type == cue::CueType::group) {
            if (at->group_mode != cue::GroupMode::scene) break;
            // Its children are queued at once, but not the groups among
            // them; the scene's own continue mode is no step of its GO.
            for (const cue::CueId& id : group_members_in_flat_order(at->id)) {
                const cue::Cue* child = get_cue(id);
                if (!child || child->parent_id != at->id || child->cue_type == cue::CueType::group) continue;
                if (!add(*child)) return members;
            }
            break;
        }
        if (!follows_at_once(*at) || depth >= kMaxContinueChainDepth) break;
        ++depth;
        // The cue armed once this one has started, as the start moves the
        // arming on.
        const std::optional<cue::CueId> next =
            at->parent_id ? arming_past_child(*at->parent_id, at->id) : next_visible_row_id(at->id);
        at = next ? get_cue(*next) : nullptr;
    }
    return members;
}

}  // namespace tiberlin::core
