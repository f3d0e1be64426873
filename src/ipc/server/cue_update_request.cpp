// The member table of cue.update. Each member has one of three rules:
//   set          - a value of the expected type sets the field; anything
//                  else (absent, null, another type) leaves it;
//   set or clear - absent leaves the field, a value of the expected type
//                  sets it, any other value (null included) clears it;
//   record       - set or clear, read with the record's own reader; a value
//                  that does not read clears.
// Enumerated texts outside their table give the table's first value.

#include "ipc/server/cue_update_request.hpp"

#include "ipc/server/cue_member_readers.hpp"
#include "ipc/server/params.hpp"
#include "json/json.hpp"

namespace tiberlin::ipc::server {

namespace {

using core::FieldChange;

// Sets the value read, or clears the field when nothing read.
template <class T>
FieldChange<T> set_or_clear(std::optional<T> read) {
    return read ? FieldChange<T>::set(std::move(*read)) : FieldChange<T>::clear();
}

// The set rule of text, boolean and spelled is Params' own.
class MemberReader : public Params {
public:
    explicit MemberReader(const Params& params) : Params(params) {}

    // set
    std::optional<std::uint64_t> integer(std::string_view name) const { return unsigned_integer(name); }
    // Narrowed to 32 bits first: a number beyond that range is no value.
    std::optional<double> real(std::string_view name) const {
        auto narrow = real32(name);
        if (!narrow) return std::nullopt;
        return static_cast<double>(*narrow);
    }
    // A list read element by element, kept only when the member is an array.
    template <class T>
    std::optional<std::vector<T>> list(std::string_view name, std::vector<T> (*read)(const json::Value&)) const {
        const json::Value* v = get(name);
        if (!v || !v->is_array()) return std::nullopt;
        return read(*v);
    }

    // set or clear
    template <class T = std::string>
    FieldChange<T> text_or_clear(std::string_view name) const {
        const json::Value* v = get(name);
        if (!v) return {};
        if (const std::string* s = v->as_string()) return FieldChange<T>::set(T(*s));
        return FieldChange<T>::clear();
    }

    // record
    template <class T>
    FieldChange<T> record(std::string_view name) const {
        if (!get(name)) return {};
        return set_or_clear(readable<T>(name));
    }
    // The same as a plain optional: none when absent, then the record or none.
    template <class T>
    std::optional<std::optional<T>> record_given(std::string_view name) const {
        if (!get(name)) return std::nullopt;
        return readable<T>(name);
    }
};

FieldChange<cue::BeatGrid> beat_grid_change(const json::Value* value, const cue::BeatGrid* current_grid) {
    if (!value) return {};
    std::optional<BeatGridPayload> payload = read_beat_grid_payload(*value);
    if (!payload) return FieldChange<cue::BeatGrid>::clear();
    cue::BeatGrid merged = current_grid ? *current_grid : payload->grid;
    merged.merge_update_payload(std::move(payload->grid), payload->has_analysis, payload->has_correction,
                                payload->has_marker_corrections);
    return FieldChange<cue::BeatGrid>::set(std::move(merged));
}

}  // namespace

CueUpdateRequest read_cue_update(const Params& params, const cue::BeatGrid* current_grid) {
    const MemberReader m(params);
    CueUpdateRequest request;
    core::CueUpdate& u = request.update;

    u.name = m.text("name");
    if (auto notes = m.text("notes")) u.notes = FieldChange<std::string>::set(std::move(*notes));
    u.pre_wait_ms = m.integer("pre_wait_ms");
    u.duration_ms = m.integer("duration_ms");
    u.post_wait_ms = m.integer("post_wait_ms");
    u.file_path = m.text_or_clear("file_path");
    u.volume = m.real("volume");
    u.fade_in_ms = m.integer("fade_in_ms");
    u.fade_out_ms = m.integer("fade_out_ms");
    u.fade_stop_ms = m.integer("fade_stop_ms");
    u.start_offset_ms = m.integer("start_offset_ms");
    u.audio_bus_id = m.text_or_clear("audio_bus_id");
    u.parent_id = m.text_or_clear<cue::CueId>("parent_id");
    u.collapsed = m.boolean("collapsed");
    u.continue_mode = m.spelled("continue_mode", cue::ContinueMode::manual);
    u.semantic_tags = m.list("semantic_tags", read_semantic_tags);
    u.category = m.spelled("category", cue::CueCategory::music);
    u.manual_intensity = m.real("manual_intensity");
    u.is_transition = m.boolean("is_transition");
    u.is_critical = m.boolean("is_critical");
    u.target_cue_id = m.text_or_clear<cue::CueId>("target_cue_id");
    u.fade_curve = m.spelled("fade_curve", cue::FadeCurve::linear);
    u.osc_host = m.text("osc_host");
    // Ports and MIDI numbers go to the engine whole: one beyond the member's
    // width is refused there, never cut to its low bits.
    u.osc_port = m.integer("osc_port");
    u.osc_address = m.text("osc_address");
    u.osc_arguments = m.list("osc_arguments", read_osc_arguments);
    u.midi_output_id = m.text_or_clear("midi_output_id");
    u.midi_output_name = m.text_or_clear("midi_output_name");
    u.midi_output_profile_id = m.text_or_clear("midi_output_profile_id");
    u.midi_message_type = m.spelled("midi_message_type", cue::MidiMessageType::note_on);
    u.midi_channel = m.integer("midi_channel");
    u.midi_note = m.integer("midi_note");
    u.midi_velocity = m.integer("midi_velocity");
    u.midi_controller = m.integer("midi_controller");
    u.midi_value = m.integer("midi_value");
    u.midi_program = m.integer("midi_program");
    u.http_url = m.text("http_url");
    u.http_method = m.spelled("http_method", cue::HttpMethod::get);
    u.http_headers = m.list("http_headers", read_http_headers);
    u.http_body = m.text("http_body");
    u.http_timeout_ms = m.integer("http_timeout_ms");
    u.http_endpoint_profile_id = m.text_or_clear("http_endpoint_profile_id");
    u.http_path = m.text("http_path");
    u.image_path = m.text_or_clear("image_path");
    u.image_fit_mode = m.spelled("image_fit_mode", cue::ImageFitMode::contain);
    u.image_background = m.text("image_background");
    u.video_path = m.text_or_clear("video_path");
    u.video_fit_mode = m.spelled("video_fit_mode", cue::ImageFitMode::contain);
    u.video_loop = m.boolean("video_loop");
    u.video_muted = m.boolean("video_muted");
    u.video_playback_mode = m.spelled("video_playback_mode", cue::VideoPlaybackMode::autonomous);
    u.video_default_transition_type =
        m.spelled("video_default_transition_type", video_transition::VideoTransitionType::cut);
    u.video_default_transition_duration_ms = m.integer("video_default_transition_duration_ms");
    u.audio_loop = m.boolean("audio_loop");
    u.osc_target_profile_id = m.text_or_clear("osc_target_profile_id");
    u.markers = m.list("markers", read_timeline_markers);
    request.phrases = m.list("phrases", read_timeline_phrases);
    if (const json::Value* routing = m.get("audio_channel_map")) {
        if (routing->is_null()) {
            request.audio_channel_map.emplace();
        } else if (routing->is_array()) {
            if (auto read = json::from_value<std::vector<cue::AudioChannelRoute>>(*routing))
                request.audio_channel_map = std::move(*read);
        }
    }
    u.call_target_cue_id = m.text_or_clear<cue::CueId>("call_target_cue_id");
    u.call_mode = m.spelled("call_mode", cue::CallMode::fire_and_continue);

    if (const json::Value* trigger = m.get("timecode_trigger")) {
        u.timecode_trigger = set_or_clear(read_timecode_trigger(*trigger));
    }
    if (const json::Value* target = m.get("visual_output_target")) {
        const std::string* text = target->as_string();
        u.visual_output_target =
            text ? FieldChange<cue::VisualOutputTarget>::set(cue::VisualOutputTarget::from_text(*text))
                 : FieldChange<cue::VisualOutputTarget>::clear();
    }
    if (m.get("audio_output_route")) {
        u.audio_output_route = set_or_clear(m.spelled("audio_output_route", cue::AudioOutputRoute::master));
    }
    u.beat_grid = beat_grid_change(m.get("beat_grid"), current_grid);
    if (const json::Value* prep = m.get("prep_metadata")) {
        u.prep_metadata = set_or_clear(read_prep_metadata(*prep));
    }
    u.group_mode = m.spelled("group_mode", cue::GroupMode::sequential);
    u.timer_overlay_position = m.spelled("timer_overlay_position", cue::TimerOverlayPosition::center);
    u.timer_overlay_label = m.text("timer_overlay_label");
    u.timer_overlay_size = m.spelled("timer_overlay_size", cue::TimerOverlaySize::large);
    u.timer_overlay_contrast = m.spelled("timer_overlay_contrast", cue::TimerOverlayContrast::normal);
    u.timer_start_mode = m.spelled("timer_start_mode", cue::TimerStartMode::auto_start);
    u.memo_importance = m.spelled("memo_importance", cue::MemoImportance::info);
    u.memo_requires_ack = m.boolean("memo_requires_ack");
    request.timecode_metadata = m.record_given<cue::TimecodeMetadata>("timecode_metadata");
    request.ltc_output = m.record_given<cue::CueLtcOutputAssignment>("ltc_output");
    u.start_condition = m.record<variables::CueCondition>("start_condition");
    u.continue_condition = m.record<variables::CueCondition>("continue_condition");
    if (const json::Value* actions = m.get("runtime_actions")) {
        // Null, or a list that does not read, empties the cue's actions.
        u.runtime_actions = json::from_value<std::vector<variables::RuntimeAction>>(*actions).value_or(
            std::vector<variables::RuntimeAction>{});
    }
    u.flow_control = m.record<cue::FlowControl>("flow_control");
    u.wait_until_condition = m.record<variables::CueCondition>("wait_until_condition");
    u.visual_geometry = m.record<cue::VisualGeometry>("visual_geometry");
    return request;
}

}  // namespace tiberlin::ipc::server
