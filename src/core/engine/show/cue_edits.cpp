/*
 * Writes requested field changes into a cue record and tells whether two records differ in more
 * than their update time. Both apply functions work member by member: an absent instruction leaves
 * its member alone, levels are clamped, and integers too large for their member are ignored. They
 * touch only the record they are given, so the timestamp, the journal and the events stay with the
 * caller. The comparison serves an edit that has a copy of the cue from before its change.
 */
#include "core/engine/show/cue_edits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tiberlin::core {

namespace {

// Gives 1.7 as 1, -0.2 as 0, and infinity as 0 rather than 1. The test for finite values has to
// come first, since std::clamp would let a NaN through.
float clamp_level(double value) {
    if (!std::isfinite(value)) return 0.0f;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// T is deduced from both arguments, so the member and the optional must hold exactly the same
// type; an integer of another width goes through replace_narrow instead.
template <class T>
void replace(T& member, const std::optional<T>& given) {
    if (given) member = *given;
}

// An integer that does not fit the member leaves it as it is: cutting it to
// its low bits would store a value nobody asked for.
template <class Narrow>
void replace_narrow(Narrow& member, const std::optional<std::uint64_t>& given) {
    // For a 16-bit port, 65535 is stored and 65536 is ignored, where a plain cast would have
    // stored 0. The comparison has to be made on the wide value, before the cast.
    if (given && *given <= std::numeric_limits<Narrow>::max()) member = static_cast<Narrow>(*given);
}

}  // namespace

// Fields the patch does not give keep their values, so one patch can be applied to many cues
// without levelling their other settings.
void apply_cue_property_patch(cue::Cue& cue, const CuePropertyPatch& patch) {
    if (patch.volume) cue.volume = clamp_level(*patch.volume);
    replace(cue.fade_in_ms, patch.fade_in_ms);
    replace(cue.fade_out_ms, patch.fade_out_ms);
    replace(cue.pre_wait_ms, patch.pre_wait_ms);
    replace(cue.post_wait_ms, patch.post_wait_ms);
    replace(cue.continue_mode, patch.continue_mode);
    replace(cue.collapsed, patch.collapsed);
    patch.audio_bus_id.apply_to(cue.audio_bus_id);
    // The patch has a plain optional here, so the empty text has to stand for clearing. In the
    // full update a FieldChange tells the two apart, and setting an empty text there stores an
    // empty text.
    if (patch.notes) {
        if (patch.notes->empty()) {
            cue.notes.reset();
        } else {
            cue.notes = *patch.notes;
        }
    }
}

// Each instruction writes its own member and reads no other, so the order of the lines does not
// affect the result. The measured lengths in `media_lengths` are not read here: a new file path by
// itself leaves duration_ms as it was.
void apply_cue_update(cue::Cue& cue, const CueUpdate& u) {
    replace(cue.name, u.name);
    replace(cue.osc_host, u.osc_host);
    replace(cue.osc_address, u.osc_address);
    replace(cue.http_url, u.http_url);
    replace(cue.http_body, u.http_body);
    replace(cue.http_path, u.http_path);
    replace(cue.image_background, u.image_background);
    replace(cue.timer_overlay_label, u.timer_overlay_label);
    u.notes.apply_to(cue.notes);

    replace(cue.pre_wait_ms, u.pre_wait_ms);
    replace(cue.duration_ms, u.duration_ms);
    replace(cue.post_wait_ms, u.post_wait_ms);
    replace(cue.fade_in_ms, u.fade_in_ms);
    replace(cue.fade_out_ms, u.fade_out_ms);
    replace(cue.fade_stop_ms, u.fade_stop_ms);
    replace(cue.start_offset_ms, u.start_offset_ms);
    replace(cue.http_timeout_ms, u.http_timeout_ms);
    replace(cue.video_default_transition_duration_ms, u.video_default_transition_duration_ms);

    // Levels arrive as doubles and may be out of range, so they go through clamp_level instead of
    // replace.
    if (u.volume) cue.volume = clamp_level(*u.volume);
    if (u.manual_intensity) cue.manual_intensity = clamp_level(*u.manual_intensity);

    replace_narrow(cue.osc_port, u.osc_port);
    replace_narrow(cue.midi_channel, u.midi_channel);
    replace_narrow(cue.midi_note, u.midi_note);
    replace_narrow(cue.midi_velocity, u.midi_velocity);
    replace_narrow(cue.midi_controller, u.midi_controller);
    replace_narrow(cue.midi_value, u.midi_value);
    replace_narrow(cue.midi_program, u.midi_program);

    replace(cue.collapsed, u.collapsed);
    replace(cue.is_transition, u.is_transition);
    replace(cue.is_critical, u.is_critical);
    replace(cue.video_loop, u.video_loop);
    replace(cue.video_muted, u.video_muted);
    replace(cue.audio_loop, u.audio_loop);
    replace(cue.memo_requires_ack, u.memo_requires_ack);

    // These members are optional themselves, so each change has three outcomes: leave, set or
    // clear. Ids and paths are stored as given; a new parent_id changes the field only and does
    // not move the cue within the list.
    u.file_path.apply_to(cue.file_path);
    u.video_path.apply_to(cue.video_path);
    u.image_path.apply_to(cue.image_path);
    u.parent_id.apply_to(cue.parent_id);
    u.audio_bus_id.apply_to(cue.audio_bus_id);
    u.target_cue_id.apply_to(cue.target_cue_id);
    u.call_target_cue_id.apply_to(cue.call_target_cue_id);
    u.osc_target_profile_id.apply_to(cue.osc_target_profile_id);
    u.midi_output_id.apply_to(cue.midi_output_id);
    u.midi_output_name.apply_to(cue.midi_output_name);
    u.midi_output_profile_id.apply_to(cue.midi_output_profile_id);
    u.http_endpoint_profile_id.apply_to(cue.http_endpoint_profile_id);

    replace(cue.continue_mode, u.continue_mode);
    replace(cue.fade_curve, u.fade_curve);
    replace(cue.category, u.category);
    replace(cue.midi_message_type, u.midi_message_type);
    replace(cue.http_method, u.http_method);
    replace(cue.image_fit_mode, u.image_fit_mode);
    replace(cue.video_fit_mode, u.video_fit_mode);
    replace(cue.video_playback_mode, u.video_playback_mode);
    replace(cue.video_default_transition_type, u.video_default_transition_type);
    replace(cue.call_mode, u.call_mode);
    replace(cue.group_mode, u.group_mode);
    replace(cue.timer_overlay_position, u.timer_overlay_position);
    replace(cue.timer_overlay_size, u.timer_overlay_size);
    replace(cue.timer_overlay_contrast, u.timer_overlay_contrast);
    replace(cue.timer_start_mode, u.timer_start_mode);
    replace(cue.memo_importance, u.memo_importance);
    u.audio_output_route.apply_to(cue.audio_output_route);
    u.visual_output_target.apply_to(cue.visual_output_target);

    // Lists are replaced whole, never merged: a given but empty list empties the member, and an
    // absent one leaves it.
    replace(cue.osc_arguments, u.osc_arguments);
    replace(cue.http_headers, u.http_headers);
    replace(cue.markers, u.markers);
    // Tags A, B, A are stored as A, B.
    if (u.semantic_tags) cue.semantic_tags = cue::dedupe_tags(*u.semantic_tags);
    replace(cue.runtime_actions, u.runtime_actions);
    u.start_condition.apply_to(cue.start_condition);
    u.continue_condition.apply_to(cue.continue_condition);
    u.wait_until_condition.apply_to(cue.wait_until_condition);
    u.flow_control.apply_to(cue.flow_control);
    u.visual_geometry.apply_to(cue.visual_geometry);
    u.timecode_trigger.apply_to(cue.timecode_trigger);
    u.prep_metadata.apply_to(cue.prep_metadata);
    u.beat_grid.apply_to(cue.beat_grid);
}

bool same_apart_from_update_time(const cue::Cue& a, const cue::Cue& b) {
    if (a.updated_at == b.updated_at) return a == b;
    // Evening out the timestamp on a copy lets the record's own equality decide about everything
    // else, with no list of fields to keep up here. Equal timestamps take the return above and
    // save the copy.
    cue::Cue copy = b;
    copy.updated_at = a.updated_at;
    return a == copy;
}

}  // namespace tiberlin::core
