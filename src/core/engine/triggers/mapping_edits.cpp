// Editing trigger mappings: those on a cue's timeline markers and the
// project's control mappings. Every change is one undo step; only marker
// edits change the cue list the front end shows, so only they announce it.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/markers.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/id.hpp"
#include "cue/types/control_protocol.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/timeline_marker.hpp"
#include "json/describe.hpp"
#include "project/schema/project_file.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "util/result.hpp"
#include "util/unicode.hpp"

namespace tiberlin::core {

namespace {

// Ids made for a marker get a numbered suffix while they clash; past this
// many attempts the creation gives up.
constexpr int kMaxMappingIdSuffix = 100;

// Builds the target a newly created mapping starts with. The alternative assigned to
// `target.family` is what later decides, through `std::visit` or `std::get_if`, how the mapping is
// carried out, so each family needs its own case here. The switch has no default: a value outside
// the enum leaves the target as it was default-constructed.
triggers::TriggerTarget default_mapping_target(triggers::TriggerTargetFamily family) {
    using F = triggers::TriggerTargetFamily;
    triggers::TriggerTarget target;
    switch (family) {
        case F::internal_cue:
            target.family = triggers::InternalCueTarget{};
            break;
        case F::ma3:
            target.family = triggers::Ma3Target{};
            break;
        case F::qlab:
            target.family = triggers::QlabTarget{};
            break;
        case F::osc:
            target.family = triggers::OscTarget{};
            break;
        // For MIDI, the message type and channel are set explicitly, so a new mapping starts as a
        // note-on on channel 1; the other members keep the defaults of `MidiTarget`.
        case F::midi: {
            triggers::MidiTarget midi;
            midi.message_type = cue::MidiMessageType::note_on;
            midi.channel = 1;
            target.family = midi;
            break;
        }
        case F::http: {
            triggers::HttpTarget http;
            http.method = cue::HttpMethod::get;
            target.family = http;
            break;
        }
        case F::resolume:
            target.family = triggers::ResolumeTarget{};
            break;
        case F::timecode:
            target.family = triggers::TimecodeTarget{};
            break;
    }
    return target;
}

// Shared by the create and convert paths, so that both produce mappings that are enabled at once.
// Members not set here keep the defaults of `TriggerMapping`. The id is taken as given: the caller
// must have made sure that it is free on the marker.
triggers::TriggerMapping new_marker_mapping(std::string id, triggers::TriggerTarget target,
                                            triggers::RetriggerPolicy policy, std::string notes) {
    triggers::TriggerMapping mapping;
    mapping.id = std::move(id);
    mapping.enabled = true;
    mapping.target = std::move(target);
    mapping.retrigger_policy = policy;
    mapping.notes = std::move(notes);
    return mapping;
}

// Compares ids within this one marker only. Generated ids contain the marker's id, which keeps
// those of differently named markers apart.
bool marker_has_mapping(const cue::TimelineMarker& marker, std::string_view id) {
    return std::ranges::any_of(marker.trigger_mappings, [&](const auto& m) { return m.id == id; });
}

// `base` ("created:osc:M"), then the number of mappings the marker holds,
// then a clash counter; none once the counter would pass its limit.
std::optional<std::string> free_marker_mapping_id(const cue::TimelineMarker& marker, std::string_view base) {
    // The count alone is no guarantee of a free id. With mappings ending in :0 and :1, deleting
    // the first leaves one mapping, so the next candidate ends in :1 and clashes; the loop then
    // tries :1:1.
    const std::size_t n = marker.trigger_mappings.size();
    std::string candidate = fmt::format("{}:{}", base, n);
    for (int k = 1; marker_has_mapping(marker, candidate); ++k) {
        // The test comes before the next candidate is made, so suffixes 1 to 100 are all tried
        // after the plain form, 101 candidates in total. Only when the one ending in :100 also
        // clashes does the function return none.
        if (k > kMaxMappingIdSuffix) return std::nullopt;
        candidate = fmt::format("{}:{}:{}", base, n, k);
    }
    return candidate;
}

// What a marker edit did: failed with a text, changed nothing, or changed
// the marker (the value the caller returns).
enum class MarkerEditOutcome { changed, unchanged };

// The frame every marker edit shares: the lock, the before snapshot, the
// cue and marker lookups, then `change` on the marker. A found cue has its
// updated_at renewed whatever `change` does; only a change is journaled,
// refreshed and announced.
template <class F>
Result<void> edit_marker(Engine& engine, const cue::CueId& cue_id, std::string_view marker_id, std::string_view command,
                         std::string_view label, F&& change) {
    // The lock is tested before the lookups, so a locked show answers with the lock text even when
    // the cue does not exist. Both tests come before the snapshot, which is therefore not taken
    // for an edit refused here.
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    if (!engine.show().cue_list().find(cue_id)) return fail("Cue not found");
    // The snapshot must be taken before `update`, because it is the state an undo returns to;
    // taken later it would already hold the edit.
    project::ProjectFile before = ShowEdits::snapshot(engine);
    // Starts as a failure and is overwritten only when the marker is found, so a missing marker
    // needs no branch of its own inside the update.
    Result<MarkerEditOutcome> outcome = fail("Marker not found");
    engine.show().edit_cue_list().update(
        cue_id,
        [&](cue::Cue& cue) {
            // The marker is looked up inside the update, so `change` works on the cue handed over
            // for editing. The reference it receives is meant for the duration of that call only.
            auto marker = std::ranges::find(cue.markers, marker_id, &cue::TimelineMarker::id);
            if (marker != cue.markers.end()) outcome = change(*marker);
        },
        *engine.environment().clock);
    // A failure reported by `change` ends here without an undo step. `change` must therefore do
    // its checks before it touches the marker, as the callers below do; nothing here rolls back a
    // partial edit.
    if (!outcome) return fail(std::move(outcome.error()));
    if (*outcome == MarkerEditOutcome::unchanged) return {};
    // Reached only for a real change. The snapshot is moved in as the before side of the undo
    // step, so it must not be used after this line.
    cue_edit::finish(engine, command, label, {cue_id}, std::move(before));
    return {};
}

// Adds a new mapping under the first free id made from `base`.
Result<std::string> create_marker_mapping(Engine& engine, const cue::CueId& cue_id, std::string_view marker_id,
                                          std::string_view command, std::string_view label, std::string_view base_form,
                                          triggers::TriggerTarget target, triggers::RetriggerPolicy policy,
                                          std::string notes) {
    // Carries the new id out of the lambda, whose own return value can only say whether the marker
    // changed.
    std::string created;
    // The lambda moves `target` and `notes` out of this function's parameters, so it must not run
    // more than once per call; a second run would store moved-from values.
    Result<void> done = edit_marker(
        engine, cue_id, marker_id, command, label, [&](cue::TimelineMarker& marker) -> Result<MarkerEditOutcome> {
            // `base_form` is only known at run time, hence `fmt::runtime`, which gives up the
            // compile-time check. It must hold one placeholder, for the marker id:
            // "created:osc:{}" with marker M gives "created:osc:M".
            const std::string base = fmt::format(fmt::runtime(base_form), marker.id);
            std::optional<std::string> id = free_marker_mapping_id(marker, base);
            if (!id) return fail("Failed to create mapping");
            // Copied before the next statement moves the id into the mapping.
            created = *id;
            marker.trigger_mappings.push_back(
                new_marker_mapping(std::move(*id), std::move(target), policy, std::move(notes)));
            return MarkerEditOutcome::changed;
        });
    if (!done) return fail(std::move(done.error()));
    return created;
}

}  // namespace

// Returns the name shown to the operator, used in the notes of new mappings. The views point at
// string literals, so they stay valid after the call.
std::string_view trigger_family_label(triggers::TriggerTargetFamily family) {
    // In the order of the families.
    static constexpr std::array<std::string_view, 8> kLabels{
        "Internal Cue", "MA3", "QLab", "OSC", "MIDI", "HTTP / Webhook", "Resolume", "Timecode"};
    // Stops the build when a family is added without a label. It compares only the counts, so a
    // label put in the wrong place goes unnoticed.
    static_assert(kLabels.size() == json::Describe<triggers::TriggerTargetFamily>::spellings.size());
    const auto index = static_cast<std::size_t>(family);
    // A value outside the enum gives an empty label instead of reading past the array.
    return index < kLabels.size() ? kLabels[index] : std::string_view();
}

// Creates a mapping with default settings for the given family and returns its id. A cue target
// ignores a retrigger while it is active; targets of the other families allow it.
Result<std::string> Engine::create_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id,
                                                   triggers::TriggerTargetFamily family) {
    const std::string_view name = json::spelling(family);
    const auto policy = family == triggers::TriggerTargetFamily::internal_cue
                            ? triggers::RetriggerPolicy::ignore_while_active
                            : triggers::RetriggerPolicy::allow;
    // The doubled braces survive this first formatting as a plain placeholder, which
    // `create_marker_mapping` then fills with the marker id: "osc" gives "created:osc:{}".
    return create_marker_mapping(*this, cue_id, marker_id, "trigger_mapping.create", "Create trigger mapping",
                                 fmt::format("created:{}:{{}}", name), default_mapping_target(family), policy,
                                 fmt::format("New {} mapping", trigger_family_label(family)));
}

// Takes the same path as `create_trigger_mapping` does for a cue target, but with a command name,
// id base and notes text of its own.
Result<std::string> Engine::create_internal_cue_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id) {
    return create_marker_mapping(*this, cue_id, marker_id, "trigger_mapping.create_internal_cue",
                                 "Create InternalCue trigger mapping", "created:internal:{}",
                                 default_mapping_target(triggers::TriggerTargetFamily::internal_cue),
                                 triggers::RetriggerPolicy::ignore_while_active, "New InternalCue mapping");
}

// Replaces a stored mapping as a whole, not member by member. The stored one is found by the id
// inside `mapping`, so a save cannot rename a mapping: a changed id is reported as not found, or
// replaces the mapping that already bears it.
Result<void> Engine::save_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id,
                                          triggers::TriggerMapping mapping) {
    return edit_marker(*this, cue_id, marker_id, "trigger_mapping.save", "Save trigger mapping",
                       [&](cue::TimelineMarker& marker) -> Result<MarkerEditOutcome> {
                           auto it =
                               std::ranges::find(marker.trigger_mappings, mapping.id, &triggers::TriggerMapping::id);
                           if (it == marker.trigger_mappings.end()) return fail("Mapping not found");
                           // Saving identical content leaves no undo step. The comparison has to
                           // come before the assignment, which moves out of `mapping`.
                           if (*it == mapping) return MarkerEditOutcome::unchanged;
                           *it = std::move(mapping);
                           return MarkerEditOutcome::changed;
                       });
}

// Removes one mapping by id. An unknown id is a failure rather than an unchanged result, so the
// caller learns that nothing was deleted.
Result<void> Engine::delete_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id,
                                            std::string_view mapping_id) {
    return edit_marker(*this, cue_id, marker_id, "trigger_mapping.delete", "Delete trigger mapping",
                       [&](cue::TimelineMarker& marker) -> Result<MarkerEditOutcome> {
                           auto it =
                               std::ranges::find(marker.trigger_mappings, mapping_id, &triggers::TriggerMapping::id);
                           if (it == marker.trigger_mappings.end()) return fail("Mapping not found");
                           marker.trigger_mappings.erase(it);
                           return MarkerEditOutcome::changed;
                       });
}

// Turns a marker's older single-cue trigger into an explicit mapping that starts the same cue. It
// works once per marker: the mapping it adds makes a second conversion fail while that mapping
// remains.
Result<void> Engine::convert_legacy_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id) {
    return edit_marker(
        *this, cue_id, marker_id, "trigger_mapping.convert_legacy", "Convert legacy trigger mapping",
        [&](cue::TimelineMarker& marker) -> Result<MarkerEditOutcome> {
            // The order matters: the optional cue id is dereferenced only after it is known to be
            // set. An id of nothing but white space counts as no id.
            const bool qualifies = marker.trigger_enabled && marker.trigger_cue_id &&
                                   !util::trim_white_space(marker.trigger_cue_id->text).empty() &&
                                   marker.trigger_mappings.empty();
            if (!qualifies) {
                return fail("Marker does not have a valid legacy trigger to convert, or already has explicit mappings");
            }
            triggers::TriggerTarget target;
            // The cue id is copied, not moved, since the marker keeps its own.
            target.family = triggers::InternalCueTarget{*marker.trigger_cue_id, triggers::InternalCueAction::go};
            // The legacy members stay as they are: an explicit list takes
            // precedence over them from now on.
            marker.trigger_mappings.push_back(new_marker_mapping(
                fmt::format("converted:legacy:{}", marker.id), std::move(target),
                triggers::RetriggerPolicy::ignore_while_active, "Converted from legacy trigger fields"));
            return MarkerEditOutcome::changed;
        });
}

// Unlike marker mappings, a control mapping brings its id from the caller, who must supply one not
// yet in use. The stored mapping is a copy; the argument itself is returned.
Result<triggers::TriggerMapping> Engine::create_control_mapping(triggers::TriggerMapping mapping) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    if (mapping.id.empty()) return fail("Mapping ID is required");
    if (show().find_control_mapping(mapping.id)) return fail(fmt::format("Mapping ID already exists: {}", mapping.id));
    // Taken after the checks and before the mapping is added, so undo leads back to a show without
    // it.
    project::ProjectFile before = project_snapshot();
    show().add_control_mapping(mapping);
    record_mutation("control_mapping.create", fmt::format("Create {} mapping", mapping.id), {}, std::move(before));
    sync_state();
    return mapping;
}

// `id` names the stored mapping and `mapping` replaces it whole, including its id, so this is also
// how a control mapping is renamed.
Result<triggers::TriggerMapping> Engine::update_control_mapping(std::string_view id, triggers::TriggerMapping mapping) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const triggers::TriggerMapping* stored = show().find_control_mapping(id);
    if (!stored) return fail(fmt::format("Mapping not found: {}", id));
    // Two control mappings under one id could no longer be told apart by
    // update or delete; a rename to a free id is fine.
    if (mapping.id != id && show().find_control_mapping(mapping.id)) {
        // Renaming A to B fails while B exists. Updating A under its own id never gets here,
        // because the first half of the test is already false.
        return fail(fmt::format("Mapping ID already exists: {}", mapping.id));
    }
    project::ProjectFile before = project_snapshot();
    // `id` is only a view and may point into the very mapping that is replaced next. The copy
    // keeps the old id readable for the undo label.
    const std::string looked_up(id);
    show().replace_control_mapping(id, mapping);
    // Every light is sent again, also those whose state did not change: the
    // mapping may now light another control or profile.
    trigger_intake().forget_controller_lights();
    record_mutation("control_mapping.update", fmt::format("Update {} mapping", looked_up), {}, std::move(before));
    sync_state();
    return mapping;
}

// Deletes the mapping first and darkens its control last, so that the feedback pass, which walks
// the stored mappings, no longer finds this one and lights it again.
Result<void> Engine::delete_control_mapping(std::string_view id) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    if (!show().find_control_mapping(id)) return fail(fmt::format("Mapping not found: {}", id));
    project::ProjectFile before = project_snapshot();
    // The lookup above found the id, so the result is dereferenced without another test. The copy
    // outlives the stored mapping and is still needed for the undo label and the light.
    const triggers::TriggerMapping removed = *show().remove_control_mapping(id);
    record_mutation("control_mapping.delete", fmt::format("Delete {} mapping", removed.id), {}, std::move(before));
    sync_state();
    turn_off_control_light(removed);
    return {};
}

}  // namespace tiberlin::core
