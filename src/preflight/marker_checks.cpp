/*
 * Checks what the timeline markers of one cue would trigger. For each marker it tests the trigger
 * cue stored on the marker itself, then walks the trigger mappings and tests those that aim at a
 * cue or at an actor-support track. Targets that are the cue itself, do not exist or are an
 * ancestor group become errors, and a retrigger policy the target cannot use becomes a warning.
 * The lookup answers questions about the rest of the show, and the issues are added to the
 * caller's result.
 */
#include "preflight/marker_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <variant>

#include "cue/records.hpp"
#include "preflight/cue_lookup.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::preflight {

namespace {

using triggers::RetriggerPolicy;
using triggers::TriggerTarget;

// The label of a target's family; the internal kinds all read "Internal Cue".
std::string_view family_label(const TriggerTarget& target) {
    // The chain is resolved at compile time for each family. A family added without a branch of
    // its own falls to the last one and is labelled as internal.
    return std::visit(
        [](const auto& family) -> std::string_view {
            using F = std::remove_cvref_t<decltype(family)>;
            if constexpr (std::is_same_v<F, triggers::Ma3Target>) return "MA3";
            else if constexpr (std::is_same_v<F, triggers::QlabTarget>) return "QLab";
            else if constexpr (std::is_same_v<F, triggers::OscTarget>) return "OSC";
            else if constexpr (std::is_same_v<F, triggers::MidiTarget>) return "MIDI";
            else if constexpr (std::is_same_v<F, triggers::HttpTarget>) return "HTTP / Webhook";
            else if constexpr (std::is_same_v<F, triggers::ResolumeTarget>) return "Resolume";
            else if constexpr (std::is_same_v<F, triggers::TimecodeTarget>) return "Timecode";
            else return "Internal Cue";
        },
        target.family);
}

// Targets whose retrigger policy is honoured: cues, actor-support tracks
// and the two jumps.
bool policy_applies(const TriggerTarget& target) {
    if (std::holds_alternative<triggers::InternalCueTarget>(target.family) ||
        std::holds_alternative<triggers::ActorSupportTarget>(target.family)) {
        return true;
    }
    // A flow action counts only if it carries a target cue id, which is how the jumps are told
    // apart from flow actions that name no cue.
    const auto* flow = std::get_if<TriggerTarget::FlowAction>(&target.family);
    return flow && flow->action.target_cue_id() != nullptr;
}

// Bundles what the checks of one marker share. It holds references only, so it must not outlive
// the loop step that builds it.
struct MarkerContext {
    const cue::Cue& cue;
    const cue::TimelineMarker& marker;
    const CueLookup& cues;
    PreflightResult& out;

    // The owning cue goes first and the candidate second: the question is whether the candidate
    // lies above this marker's cue, not below it.
    bool is_ancestor(std::string_view id) const { return cues.is_ancestor(cue.id.text, id); }
};

// An absent id and an empty one both mean that the marker has no trigger of its own, and neither
// is an issue.
void check_legacy_trigger(const MarkerContext& m) {
    if (!m.marker.trigger_cue_id || m.marker.trigger_cue_id->text.empty()) return;
    const std::string_view target = m.marker.trigger_cue_id->text;
    // The branches exclude each other, so a bad target gives one error. Self comes first, then
    // existence, and ancestry is asked only of an id the lookup knows.
    if (target == m.cue.id.text) {
        m.out.add_error(m.cue.id.text, "marker.trigger_target_is_self", "Marker trigger targets its own cue",
                        fmt::format("Marker '{}' on cue '{}' targets its own cue. Self-triggers are blocked at "
                                    "runtime.",
                                    m.marker.name, m.cue.name));
    } else if (!m.cues.contains(target)) {
        m.out.add_error(m.cue.id.text, "marker.trigger_target_not_found", "Marker trigger target not found",
                        fmt::format("Marker '{}' on cue '{}' targets a cue that does not exist in this project.",
                                    m.marker.name, m.cue.name));
    } else if (m.is_ancestor(target)) {
        m.out.add_error(m.cue.id.text, "marker.trigger_target_is_ancestor", "Marker trigger targets an ancestor group",
                        fmt::format("Marker '{}' on cue '{}' targets an ancestor Group cue. Ancestor triggers are "
                                    "blocked at runtime.",
                                    m.marker.name, m.cue.name));
    }
}

// Follows the same order as the marker's own trigger, but the messages also name the mapping,
// since a marker can carry several. An empty cue id is not skipped here; it goes through the tests
// like any other.
void check_internal_cue_target(const MarkerContext& m, const triggers::TriggerMapping& mapping,
                               const triggers::InternalCueTarget& target) {
    const std::string_view id = target.cue_id.text;
    if (id == m.cue.id.text) {
        m.out.add_error(m.cue.id.text, "marker.mapping_target_is_self", "Marker mapping targets its own cue",
                        fmt::format("Mapping '{}' on marker '{}' of cue '{}' targets its own cue. Self-triggers are "
                                    "blocked at runtime.",
                                    mapping.id, m.marker.name, m.cue.name));
    } else if (!m.cues.contains(id)) {
        m.out.add_error(m.cue.id.text, "marker.mapping_target_not_found", "Marker mapping target not found",
                        fmt::format("Mapping '{}' on marker '{}' of cue '{}' targets a cue that does not exist in this "
                                    "project.",
                                    mapping.id, m.marker.name, m.cue.name));
    } else if (m.is_ancestor(id)) {
        m.out.add_error(m.cue.id.text, "marker.mapping_target_is_ancestor", "Marker mapping targets an ancestor group",
                        fmt::format("Mapping '{}' on marker '{}' of cue '{}' targets an ancestor Group cue. Ancestor "
                                    "triggers are blocked at runtime.",
                                    mapping.id, m.marker.name, m.cue.name));
    }
}

// Tests the cue before the track, and each failure returns at once, so a mapping gets only its
// first error and the track is not searched for on a cue that is already refused.
void check_actor_support_target(const MarkerContext& m, const triggers::TriggerMapping& mapping,
                                const triggers::ActorSupportTarget& target) {
    const std::string_view id = target.cue_id.text;
    // Refused whatever track is named, even one that this cue does hold.
    if (id == m.cue.id.text) {
        m.out.add_error(m.cue.id.text, "marker.mapping_actor_support_target_is_self",
                        "Actor-support mapping targets its own cue",
                        fmt::format("Mapping '{}' on marker '{}' of cue '{}' targets its own cue for actor-support "
                                    "control. Self-triggers are blocked at runtime.",
                                    mapping.id, m.marker.name, m.cue.name));
        return;
    }
    if (!m.cues.contains(id)) {
        m.out.add_error(m.cue.id.text, "marker.mapping_actor_support_cue_not_found",
                        "Actor-support target cue not found",
                        fmt::format("Mapping '{}' on marker '{}' of cue '{}' targets cue '{}' for actor-support "
                                    "control, but that cue does not exist.",
                                    mapping.id, m.marker.name, m.cue.name, id));
        return;
    }
    if (m.is_ancestor(id)) {
        m.out.add_error(m.cue.id.text, "marker.mapping_actor_support_target_is_ancestor",
                        "Actor-support mapping targets an ancestor group",
                        fmt::format("Mapping '{}' on marker '{}' of cue '{}' targets an ancestor Group cue for "
                                    "actor-support control. Ancestor triggers are blocked at runtime.",
                                    mapping.id, m.marker.name, m.cue.name));
        return;
    }
    // Any cue with the id may hold the track.
    for (const cue::Cue* holder : m.cues.all_with_id(id)) {
        if (std::any_of(holder->actor_voice_tracks.begin(), holder->actor_voice_tracks.end(),
                        [&](const cue::ActorVoiceTrack& track) { return track.id == target.track_id; })) {
            return;
        }
    }
    // Reached only when no holder has the track, because a match returns from inside the loop. The
    // message names both the track and the cue, as either id may be the wrong one.
    m.out.add_error(m.cue.id.text, "marker.mapping_actor_support_track_not_found", "Actor-support track not found",
                    fmt::format("Mapping '{}' on marker '{}' of cue '{}' targets actor-support track '{}' on cue '{}', "
                                "but that track does not exist.",
                                mapping.id, m.marker.name, m.cue.name, target.track_id, id));
}

}  // namespace

// Adds to the result it is given and clears nothing, so issues found earlier in the run stay in
// place.
void check_cue_markers(const cue::Cue& cue, const CueLookup& cues, PreflightResult& out) {
    for (const cue::TimelineMarker& marker : cue.markers) {
        const MarkerContext m{cue, marker, cues, out};
        // Runs once per marker and apart from the mappings: a marker whose own trigger and one
        // mapping both aim at the same missing cue gets two errors with different codes.
        check_legacy_trigger(m);
        for (const triggers::TriggerMapping& mapping : marker.trigger_mappings) {
            // A mapping without a target is passed over in silence here. The test must stay ahead
            // of the dereference below.
            if (!mapping.target) continue;
            const TriggerTarget& target = *mapping.target;
            // Only these two families have their cue looked up. Mappings to other families go
            // straight on to the policy test.
            if (const auto* internal = std::get_if<triggers::InternalCueTarget>(&target.family)) {
                check_internal_cue_target(m, mapping, *internal);
            } else if (const auto* actor = std::get_if<triggers::ActorSupportTarget>(&target.family)) {
                check_actor_support_target(m, mapping, *actor);
            }
            // Allow is the fallback itself, so it needs no warning on any target. The two families
            // checked above honour their policy, hence a mapping gets either a target error or
            // this warning, not both. An MA3 target with another policy, for example, gets the
            // warning with MA3 as its label.
            if (mapping.retrigger_policy != RetriggerPolicy::allow && !policy_applies(target)) {
                out.add_warning(cue.id.text, "trigger.retrigger_policy_not_applicable",
                                "Retrigger policy is not applicable",
                                fmt::format("Mapping '{}' uses '{}' but that policy does not apply to a {} target. It "
                                            "will fall back to 'Allow' at runtime.",
                                            mapping.id, triggers::retrigger_policy_label(mapping.retrigger_policy),
                                            family_label(target)));
            }
        }
    }
}

}  // namespace tiberlin::preflight
