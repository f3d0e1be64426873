#pragma once
// What the cue editing operations take: a cue to create, the field changes
// of a full cue update, and the quick property patch. The request layer
// builds them from a request's parameters, leniently; the engine applies
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cue/types/cue.hpp"
#include "media/recovery/media_path_field.hpp"

namespace tiberlin::core {

using media::media_field_for;
using media::MediaPathField;

// One cue to create.
struct CueCreateItem {
    std::string name = "Untitled";
    cue::CueType cue_type = cue::CueType::group;
    std::optional<cue::CueId> parent_id;
    std::optional<cue::CueId> insert_after_id;
    std::optional<cue::CueId> insert_before_id;
    // Written only when the item has a media field.
    std::optional<std::string> media_path;
    std::optional<MediaPathField> media_field;
    std::optional<cue::GroupMode> group_mode;
    // The media file's length as looked at before the edit, outside the
    // engine lock, when `media_probed`; otherwise the edit looks itself.
    bool media_probed = false;
    std::optional<std::uint64_t> media_length_ms;
};

// A change of an optional member: leave it, set it, or clear it.
template <class T>
class FieldChange {
public:
    FieldChange() = default;
    static FieldChange set(T value) { return FieldChange(std::optional<T>(std::move(value))); }
    static FieldChange clear() { return FieldChange(std::optional<T>()); }

    bool leaves() const { return !change_; }
    bool sets() const { return change_ && change_->has_value(); }
    // The value to set; only when sets().
    const T& value() const { return **change_; }

    // Applies the change to the member.
    void apply_to(std::optional<T>& member) const {
        if (change_) member = *change_;
    }

private:
    explicit FieldChange(std::optional<T> change) : change_(std::move(change)) {}
    std::optional<std::optional<T>> change_;
};

// The lengths of the files a cue update names in file_path and video_path,
// as looked at before the edit, outside the engine lock, each when its
// `*_probed`; otherwise the edit looks itself. None: the file gave no length.
struct CueUpdateMediaLengths {
    bool file_probed = false;
    std::optional<std::uint64_t> file_length_ms;
    bool video_probed = false;
    std::optional<std::uint64_t> video_length_ms;
};

// The full update of one cue: one instruction per member. An absent
// optional leaves its member as it is. Integers are given as read; one that
// does not fit its member (a port above 65535, a MIDI number above 255)
// counts as a value of the wrong type and leaves the member unchanged.
struct CueUpdate {
    std::optional<std::string> name, osc_host, osc_address, http_url, http_body, http_path, image_background,
        timer_overlay_label;
    FieldChange<std::string> notes;
    std::optional<std::uint64_t> pre_wait_ms, duration_ms, post_wait_ms, fade_in_ms, fade_out_ms, fade_stop_ms,
        start_offset_ms, http_timeout_ms, video_default_transition_duration_ms;
    // Clamped to 0..1; a value that is not finite counts as 0.
    std::optional<double> volume, manual_intensity;
    std::optional<std::uint64_t> osc_port;
    std::optional<std::uint64_t> midi_channel, midi_note, midi_velocity, midi_controller, midi_value, midi_program;
    std::optional<bool> collapsed, is_transition, is_critical, video_loop, video_muted, audio_loop, memo_requires_ack;
    FieldChange<std::string> file_path, video_path, image_path, audio_bus_id, osc_target_profile_id, midi_output_id,
        midi_output_name, midi_output_profile_id, http_endpoint_profile_id;
    FieldChange<cue::CueId> parent_id, target_cue_id, call_target_cue_id;
    std::optional<cue::ContinueMode> continue_mode;
    std::optional<cue::FadeCurve> fade_curve;
    std::optional<cue::CueCategory> category;
    std::optional<cue::MidiMessageType> midi_message_type;
    std::optional<cue::HttpMethod> http_method;
    std::optional<cue::ImageFitMode> image_fit_mode, video_fit_mode;
    std::optional<cue::VideoPlaybackMode> video_playback_mode;
    std::optional<video_transition::VideoTransitionType> video_default_transition_type;
    std::optional<cue::CallMode> call_mode;
    std::optional<cue::GroupMode> group_mode;
    std::optional<cue::TimerOverlayPosition> timer_overlay_position;
    std::optional<cue::TimerOverlaySize> timer_overlay_size;
    std::optional<cue::TimerOverlayContrast> timer_overlay_contrast;
    std::optional<cue::TimerStartMode> timer_start_mode;
    std::optional<cue::MemoImportance> memo_importance;
    FieldChange<cue::AudioOutputRoute> audio_output_route;
    FieldChange<cue::VisualOutputTarget> visual_output_target;
    std::optional<std::vector<cue::OscArgument>> osc_arguments;
    std::optional<std::vector<cue::HttpHeader>> http_headers;
    std::optional<std::vector<cue::TimelineMarker>> markers;
    // Repeats are dropped, first occurrences kept.
    std::optional<std::vector<cue::SemanticTag>> semantic_tags;
    std::optional<std::vector<variables::RuntimeAction>> runtime_actions;
    FieldChange<variables::CueCondition> start_condition, continue_condition, wait_until_condition;
    FieldChange<cue::FlowControl> flow_control;
    FieldChange<cue::VisualGeometry> visual_geometry;
    FieldChange<cue::TimecodeTrigger> timecode_trigger;
    FieldChange<cue::PrepMetadata> prep_metadata;
    FieldChange<cue::BeatGrid> beat_grid;
    // Not an instruction: what the new media files measured, if looked at.
    CueUpdateMediaLengths media_lengths;
};

// The quick patch of one or many cues.
struct CuePropertyPatch {
    std::optional<double> volume;  // clamped to 0..1
    std::optional<std::uint64_t> fade_in_ms, fade_out_ms, pre_wait_ms, post_wait_ms;
    std::optional<cue::ContinueMode> continue_mode;
    FieldChange<std::string> audio_bus_id;
    // Given: a non-empty text replaces the notes, the empty text clears them.
    std::optional<std::string> notes;
    std::optional<bool> collapsed;
};

// Applies the patch to one cue record; no timestamp.
void apply_cue_property_patch(cue::Cue& cue, const CuePropertyPatch& patch);

// The cue with every instruction of the update applied; no timestamp.
void apply_cue_update(cue::Cue& cue, const CueUpdate& update);

// Equal apart from updated_at: the test that tells an edit from a no-op.
bool same_apart_from_update_time(const cue::Cue& a, const cue::Cue& b);

}  // namespace tiberlin::core
