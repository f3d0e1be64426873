/*
 * Warns about the project's control mappings before the show. Each enabled mapping passes through
 * separate checks of its target, value ranges and feedback, and its id is then filed under a text
 * key for the control it listens to. Once all are filed, keys holding more than one id are
 * reported as conflicts. The warnings go into one result and belong to no cue.
 */
#include "preflight/mapping_checks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "cue/types/target_profiles.hpp"
#include "triggers/mapping.hpp"

namespace tiberlin::preflight {

namespace {

// Project mappings have no cue, so the missing cue id is supplied here for all the checks below.
void mapping_warn(PreflightResult& out, std::string_view code, std::string_view title, std::string message) {
    out.add_warning(std::nullopt, code, title, std::move(message));
}

// Yields at most one warning: a missing target ends the check before the target is read, and
// targets other than continuous parameters have nothing further to test.
void check_target(const triggers::TriggerMapping& mapping, PreflightResult& out) {
    if (!mapping.target) {
        mapping_warn(out, "external_control.project_mapping_missing_target", "Control mapping has no target",
             fmt::format("Project-level control mapping '{}' is enabled but has no target action or parameter.",
                         mapping.id));
        return;
    }
    const auto* continuous = std::get_if<triggers::ContinuousParameterTarget>(&mapping.target->family);
    if (!continuous) return;
    // An empty name stands for a parameter that needs no warning. To report another parameter,
    // give it a name here.
    std::string_view parameter;
    if (continuous->parameter == triggers::ContinuousParameterKind::opacity) parameter = "Opacity";
    if (continuous->parameter == triggers::ContinuousParameterKind::pan) parameter = "Pan";
    if (parameter.empty()) return;
    mapping_warn(out, "external_control.project_mapping_unsupported_parameter", "Unsupported continuous parameter target",
         fmt::format("Control mapping '{}' targets parameter '{}', which is not supported in this version.", mapping.id,
                     parameter));
}

// The two ranges follow different rules: the source must have width, while the target may be a
// single value. Source 0 to 0 is reported, target 5 to 5 is not, and target 5 to 2 is. One warning
// shows both ranges even if only one is wrong.
void check_transform(const triggers::TriggerMapping& mapping, PreflightResult& out) {
    if (!mapping.continuous_transform) return;
    const triggers::ContinuousTransform& t = *mapping.continuous_transform;
    // Comparisons with a NaN are false: a NaN bound alone is not reported.
    if (!(t.source_min >= t.source_max) && !(t.target_min > t.target_max)) return;
    // fmt writes the shortest text that reads back, without ".0" on whole numbers.
    mapping_warn(out, "external_control.project_mapping_invalid_transform", "Invalid continuous transform",
         fmt::format("Control mapping '{}' has an invalid continuous transform range (source {}\u2013{}, target "
                     "{}\u2013{}).",
                     mapping.id, t.source_min, t.source_max, t.target_min, t.target_max));
}

// Returns a pointer into the source, valid only while the source lives. It compiles only while
// every source family has a profile id of the same type.
const std::string* source_profile_id(const triggers::TriggerSource& source) {
    return std::visit([](const auto& family) { return &family.profile_id; }, source.family);
}

void check_feedback(const triggers::TriggerMapping& mapping, std::span<const cue::MidiOutputProfile> profiles,
                    PreflightResult& out) {
    // Feedback in any mode but automatic is not checked, even when it is enabled.
    if (!mapping.feedback_enabled || mapping.feedback_mode != triggers::FeedbackMode::automatic) return;
    const std::string* profile_id = mapping.source ? source_profile_id(*mapping.source) : nullptr;
    // A mapping without a source and a source with an empty profile id get the same warning. The
    // null test comes first because the id is read through the pointer.
    if (!profile_id || profile_id->empty()) {
        mapping_warn(out, "external_control.project_mapping_feedback_no_profile", "Feedback enabled but source has no profile",
             fmt::format("Control mapping '{}' has feedback enabled but no source/profile. LED feedback cannot be sent.",
                         mapping.id));
        return;
    }
    // Feedback always leaves through a MIDI output, whatever the source.
    const bool known = std::ranges::any_of(
        profiles, [&](const cue::MidiOutputProfile& profile) { return profile.id == *profile_id; });
    // The id is looked up among the MIDI output profiles even for an OSC or HTTP source, so an id
    // that names a profile of another kind counts as missing.
    if (!known) {
        mapping_warn(out, "external_control.project_mapping_feedback_profile_missing", "Feedback output profile missing",
             fmt::format("Control mapping '{}' has feedback enabled but references missing output profile '{}'.",
                         mapping.id, *profile_id));
    }
}

}  // namespace

// Sources with equal keys count as one control. OSC profile desk with address /go gives
// osc:desk:/go, and the same address under another profile gives a different key.
std::string source_identity_key(const triggers::TriggerSource& source) {
    // The visit needs an overload for every source family, so a new family does not compile until
    // its identity is decided here.
    struct Key {
        std::string operator()(const triggers::TriggerSource::Osc& s) const {
            return fmt::format("osc:{}:{}", s.profile_id, s.address);
        }
        std::string operator()(const triggers::TriggerSource::Midi& s) const {
            return fmt::format("midi:{}:{}:{}:{}", s.profile_id, json::spelling(s.message_type), unsigned{s.channel},
                               unsigned{s.data1});
        }
        std::string operator()(const triggers::TriggerSource::Http& s) const {
            // A webhook request is matched on its method and path alone,
            // whatever profile the mapping names.
            return fmt::format("http:{}:{}", json::spelling(s.method), s.path);
        }
    };
    return std::visit(Key{}, source.family);
}

PreflightResult check_project_control_mapping_issues(std::span<const triggers::TriggerMapping> mappings,
                                                     std::span<const cue::MidiOutputProfile> midi_output_profiles) {
    PreflightResult out;
    // Ordered by key so that the conflicts come in the same order every run.
    std::map<std::string, std::vector<std::string_view>> by_source;
    for (const triggers::TriggerMapping& mapping : mappings) {
        // A disabled mapping is neither checked nor counted as a rival for its source.
        if (!mapping.enabled) continue;
        check_target(mapping, out);
        check_transform(mapping, out);
        check_feedback(mapping, midi_output_profiles, out);
        // Filed whatever the checks above reported, so a mapping without a target can still take
        // part in a conflict. The stored views point at the ids in the caller's mappings, which is
        // why the loop takes them by reference.
        if (mapping.source) by_source[source_identity_key(*mapping.source)].push_back(mapping.id);
    }
    for (const auto& [key, ids] : by_source) {
        // One warning covers the whole group: three mappings on one control give a single message
        // listing three ids in the order of the project, not one message per pair.
        if (ids.size() < 2) continue;
        mapping_warn(out, "external_control.project_mapping_source_conflict", "Conflicting control mappings",
             fmt::format("Multiple enabled control mappings share the same source '{}': {}. Only one will fire.", key,
                         fmt::join(ids, ", ")));
    }
    return out;
}

}  // namespace tiberlin::preflight
