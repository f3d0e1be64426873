// The cues the armed cue's GO starts with it at once, told from the list
// alone as GO itself would decide, so that their files are opened ahead
// with the armed cue's: a scene's children, and the cue an auto-follow
// goes on to (and on along the chain). Where GO's course depends on what
// only the GO finds (a condition, a flow action, a runtime action), the
// cue and what follows it are left out: they open their files as GO
// always did.
//
// The same for the cues a running timecode fires next: each trigger's cue
// is a GO of its own (go_cue_id), so its start and its set are made as the
// armed cue's are, nearest trigger first, until the streams reach their cap.

#include <algorithm>
#include <iterator>

#include "core/engine/engine.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/show_timecode.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"

namespace tiberlin::core {

namespace {

// Past this many cues of an auto-follow chain nothing more is made ahead.
constexpr std::size_t kMaxArmedChain = 8;
// Past this many triggers ahead nothing more is looked at.
constexpr std::size_t kMaxTimecodeTriggersAhead = 16;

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

std::vector<ArmedMember> Engine::timecode_next_starts() {
    std::vector<ArmedMember> next;
    ShowTimecode& timecode = playback().timecode();
    // A stopped clock fires nothing until started, and then from its start.
    if (!timecode.triggers_enabled() || playback().panic_message() ||
        timecode.clock().state == timecode::TimecodeClockState::stopped)
        return next;
    std::size_t streams = 0;
    for (const TimecodeTriggerHit& hit :
         timecode.upcoming_triggers(show().cue_list(), kTimecodeAheadMs, kMaxTimecodeTriggersAhead)) {
        // The pass skips these.
        if (timecode.trigger_fired(hit.cue_id) || playback().timers().has(hit.cue_id) ||
            playback().waiting_calls().contains(hit.cue_id))
            continue;
        const cue::Cue* cue = get_cue(hit.cue_id);
        if (!cue) continue;
        std::vector<ArmedMember> starts;
        if (ArmedStart own = armed_start(*cue); !own.empty()) starts.push_back(ArmedMember{cue->id, std::move(own)});
        for (ArmedMember& member : armed_members(*cue)) starts.push_back(std::move(member));
        std::erase_if(starts, [&](const ArmedMember& start) {
            return std::ranges::any_of(next, [&](const ArmedMember& m) { return m.cue == start.cue; });
        });
        std::size_t more = 0;
        for (const ArmedMember& start : starts) more += streams_of(start.start);
        // The nearest triggers keep theirs; a later one does not pass them.
        if (streams + more > kMaxTimecodeStreams) break;
        streams += more;
        next.insert(next.end(), std::make_move_iterator(starts.begin()), std::make_move_iterator(starts.end()));
    }
    return next;
}

}  // namespace tiberlin::core
