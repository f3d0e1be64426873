#pragma once
// The one flat record every cue kind shares. Each kind uses its share of the
// members; the others keep their values. Members are in declaration order,
// which is the order of the writers and of the array form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cue/id.hpp"
#include "cue/semantic.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "cue/types/audio_route.hpp"
#include "cue/types/beat_grid.hpp"
#include "cue/types/control_protocol.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/ltc_output.hpp"
#include "cue/types/prep_metadata.hpp"
#include "cue/types/timecode_metadata.hpp"
#include "cue/types/timecode_trigger.hpp"
#include "cue/types/timeline_marker.hpp"
#include "cue/types/timeline_phrase.hpp"
#include "cue/types/visual_placement.hpp"
#include "cue/types/visual_transition.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"
#include "variables/actions.hpp"
#include "variables/conditions.hpp"
#include "video_transition/video_transition_type.hpp"

namespace tiberlin::cue {

// The text behind an image when a cue names none.
std::string default_image_background();

// What a cue's semantic members come to: the members preparation metadata has.
using ResolvedSemanticMetadata = PrepMetadata;

struct Cue {
    CueId id;
    std::string name;
    CueType cue_type = CueType::memo;
    std::optional<std::string> notes;
    std::string created_at;
    std::string updated_at;
    std::uint64_t pre_wait_ms = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t post_wait_ms = 0;
    std::optional<std::string> file_path;
    float volume = 1.0f;
    std::uint64_t fade_in_ms = 0;
    std::uint64_t fade_out_ms = 0;
    std::uint64_t fade_stop_ms = 0;
    FadeCurve fade_curve = FadeCurve::linear;
    std::uint64_t start_offset_ms = 0;
    std::optional<std::string> audio_bus_id;
    bool audio_loop = false;
    std::optional<CueId> parent_id;
    bool collapsed = false;
    ContinueMode continue_mode = ContinueMode::manual;
    MediaReadiness readiness = MediaReadiness::unloaded;
    std::vector<SemanticTag> semantic_tags;
    CueCategory category = CueCategory::music;
    float manual_intensity = 0.5f;
    bool is_transition = false;
    bool is_critical = false;
    std::optional<CueId> target_cue_id;
    std::string osc_host = default_osc_host();
    std::uint16_t osc_port = kDefaultOscPort;
    std::string osc_address = default_osc_address();
    std::vector<OscArgument> osc_arguments;
    std::optional<std::string> osc_target_profile_id;
    std::optional<std::string> midi_output_id;
    std::optional<std::string> midi_output_name;
    std::optional<std::string> midi_output_profile_id;
    MidiMessageType midi_message_type = MidiMessageType::note_on;
    std::uint8_t midi_channel = 1;
    std::uint8_t midi_note = 60;
    std::uint8_t midi_velocity = 100;
    std::uint8_t midi_controller = 1;
    std::uint8_t midi_value = 127;
    std::uint8_t midi_program = 1;
    std::string http_url = default_http_url();
    HttpMethod http_method = HttpMethod::get;
    std::vector<HttpHeader> http_headers;
    std::string http_body;
    std::uint64_t http_timeout_ms = 3000;
    std::optional<std::string> http_endpoint_profile_id;
    std::string http_path;
    std::optional<std::string> image_path;
    ImageFitMode image_fit_mode = ImageFitMode::contain;
    std::string image_background = default_image_background();
    std::optional<std::string> video_path;
    ImageFitMode video_fit_mode = ImageFitMode::contain;
    bool video_loop = false;
    bool video_muted = true;
    VideoPlaybackMode video_playback_mode = VideoPlaybackMode::autonomous;
    video_transition::VideoTransitionType video_default_transition_type = video_transition::VideoTransitionType::cut;
    std::uint64_t video_default_transition_duration_ms = 1000;
    std::vector<TimelineMarker> markers;
    std::vector<TimelinePhrase> phrases;
    std::optional<CueId> call_target_cue_id;
    CallMode call_mode = CallMode::fire_and_continue;
    std::optional<TimecodeTrigger> timecode_trigger;
    std::optional<VisualOutputTarget> visual_output_target = VisualOutputTarget::main();
    std::optional<VisualGeometry> visual_geometry;
    std::int32_t visual_layer = 0;
    std::optional<VisualTransitionConfig> visual_enter_transition;
    std::optional<VisualTransitionConfig> visual_exit_transition;
    std::optional<AudioOutputRoute> audio_output_route = AudioOutputRoute::master;
    std::optional<std::vector<AudioChannelRoute>> audio_channel_map;
    std::optional<BeatGrid> beat_grid;
    GroupMode group_mode = GroupMode::sequential;
    TimerOverlayPosition timer_overlay_position = TimerOverlayPosition::center;
    std::string timer_overlay_label;
    TimerOverlaySize timer_overlay_size = TimerOverlaySize::large;
    TimerOverlayContrast timer_overlay_contrast = TimerOverlayContrast::normal;
    TimerStartMode timer_start_mode = TimerStartMode::auto_start;
    MemoImportance memo_importance = MemoImportance::info;
    bool memo_requires_ack = false;
    std::optional<PrepMetadata> prep_metadata;
    std::optional<TimecodeMetadata> timecode_metadata;
    std::optional<CueLtcOutputAssignment> ltc_output;
    std::optional<variables::CueCondition> start_condition;
    std::optional<variables::CueCondition> continue_condition;
    std::vector<variables::RuntimeAction> runtime_actions;
    std::optional<FlowControl> flow_control;
    std::optional<variables::CueCondition> wait_until_condition;
    std::vector<ActorVoiceTrack> actor_voice_tracks;

    // A new top-level cue of the given kind: a fresh id, the creation time in
    // both timestamps, and the starting values of its kind.
    static Cue make(std::string name, CueType type, const util::Clock& clock, util::IdSource& ids);
    static Cue make(std::string name, CueType type);

    // The preparation metadata when it says anything, else the cue's own members.
    ResolvedSemanticMetadata resolved_semantic_metadata() const;

    // Member by member over all members; floats as IEEE numbers.
    bool operator==(const Cue&) const;

    // Defined once in cue.cpp: with 90 members, every unit that copies or
    // destroys a cue would otherwise compile its own copy of each.
    Cue();
    Cue(const Cue&);
    Cue(Cue&&) noexcept;
    Cue& operator=(const Cue&);
    Cue& operator=(Cue&&) noexcept;
    ~Cue();
};

}  // namespace tiberlin::cue

template <>
struct tiberlin::json::Describe<tiberlin::cue::Cue> {
    static constexpr std::string_view name = "Cue";
    static constexpr bool compiled_apart = true;
    // The table below as the codec takes it: defined in cue_members.hpp,
    // which only cue.cpp (where the codec is built) and a test include.
    static auto members();
    // The member table: names, defaults and omissions, in the members'
    // order. A template over the record, so that every other unit only
    // reads past it: instantiated, it costs seconds of compile time.
    template <class C>
    static auto table();
};

template <class C>
auto tiberlin::json::Describe<tiberlin::cue::Cue>::table() {
    return json::members(
        member("id", &C::id), member("name", &C::name), member("cue_type", &C::cue_type),
        // Plain optional: none when absent, yet still required in the array form.
        member("notes", &C::notes), member("created_at", &C::created_at), member("updated_at", &C::updated_at),
        member("pre_wait_ms", &C::pre_wait_ms).defaulted(), member("duration_ms", &C::duration_ms).defaulted(),
        member("post_wait_ms", &C::post_wait_ms).defaulted(), member("file_path", &C::file_path).defaulted(),
        member("volume", &C::volume).default_to(1.0f), member("fade_in_ms", &C::fade_in_ms).defaulted(),
        member("fade_out_ms", &C::fade_out_ms).defaulted(), member("fade_stop_ms", &C::fade_stop_ms).defaulted(),
        member("fade_curve", &C::fade_curve).defaulted(), member("start_offset_ms", &C::start_offset_ms).defaulted(),
        member("audio_bus_id", &C::audio_bus_id).defaulted(), member("audio_loop", &C::audio_loop).defaulted(),
        member("parent_id", &C::parent_id).defaulted(), member("collapsed", &C::collapsed).defaulted(),
        member("continue_mode", &C::continue_mode).defaulted(), member("readiness", &C::readiness).defaulted(),
        member("semantic_tags", &C::semantic_tags).defaulted(), member("category", &C::category).defaulted(),
        member("manual_intensity", &C::manual_intensity).default_to(0.5f),
        member("is_transition", &C::is_transition).defaulted(), member("is_critical", &C::is_critical).defaulted(),
        member("target_cue_id", &C::target_cue_id).defaulted(),
        member("osc_host", &C::osc_host).default_to(cue::default_osc_host()),
        member("osc_port", &C::osc_port).default_to(cue::kDefaultOscPort),
        member("osc_address", &C::osc_address).default_to(cue::default_osc_address()),
        member("osc_arguments", &C::osc_arguments).defaulted(),
        member("osc_target_profile_id", &C::osc_target_profile_id).defaulted(),
        member("midi_output_id", &C::midi_output_id).defaulted(),
        member("midi_output_name", &C::midi_output_name).defaulted(),
        member("midi_output_profile_id", &C::midi_output_profile_id).defaulted(),
        member("midi_message_type", &C::midi_message_type).defaulted(),
        member("midi_channel", &C::midi_channel).default_to(1), member("midi_note", &C::midi_note).default_to(60),
        member("midi_velocity", &C::midi_velocity).default_to(100),
        member("midi_controller", &C::midi_controller).default_to(1),
        member("midi_value", &C::midi_value).default_to(127), member("midi_program", &C::midi_program).default_to(1),
        member("http_url", &C::http_url).default_to(cue::default_http_url()),
        member("http_method", &C::http_method).defaulted(), member("http_headers", &C::http_headers).defaulted(),
        member("http_body", &C::http_body).defaulted(), member("http_timeout_ms", &C::http_timeout_ms).default_to(3000),
        member("http_endpoint_profile_id", &C::http_endpoint_profile_id).defaulted(),
        member("http_path", &C::http_path).defaulted(), member("image_path", &C::image_path).defaulted(),
        member("image_fit_mode", &C::image_fit_mode).defaulted(),
        member("image_background", &C::image_background).default_to(cue::default_image_background()),
        member("video_path", &C::video_path).defaulted(), member("video_fit_mode", &C::video_fit_mode).defaulted(),
        member("video_loop", &C::video_loop).defaulted(), member("video_muted", &C::video_muted).default_to(true),
        member("video_playback_mode", &C::video_playback_mode).defaulted(),
        member("video_default_transition_type", &C::video_default_transition_type).defaulted(),
        member("video_default_transition_duration_ms", &C::video_default_transition_duration_ms).default_to(1000),
        member("markers", &C::markers).defaulted(), member("phrases", &C::phrases).defaulted(),
        member("call_target_cue_id", &C::call_target_cue_id).defaulted(),
        member("call_mode", &C::call_mode).defaulted(), member("timecode_trigger", &C::timecode_trigger).defaulted(),
        member("visual_output_target", &C::visual_output_target)
            .default_to(std::optional<cue::VisualOutputTarget>(cue::VisualOutputTarget::main())),
        member("visual_geometry", &C::visual_geometry).defaulted().omit_when_none(),
        member("visual_layer", &C::visual_layer).defaulted(),
        member("visual_enter_transition", &C::visual_enter_transition).defaulted().omit_when_none(),
        member("visual_exit_transition", &C::visual_exit_transition).defaulted().omit_when_none(),
        member("audio_output_route", &C::audio_output_route)
            .default_to(std::optional<cue::AudioOutputRoute>(cue::AudioOutputRoute::master)),
        member("audio_channel_map", &C::audio_channel_map).defaulted().omit_when_none(),
        member("beat_grid", &C::beat_grid).defaulted(), member("group_mode", &C::group_mode).defaulted(),
        member("timer_overlay_position", &C::timer_overlay_position).defaulted(),
        member("timer_overlay_label", &C::timer_overlay_label).defaulted(),
        member("timer_overlay_size", &C::timer_overlay_size).default_to(cue::TimerOverlaySize::large),
        member("timer_overlay_contrast", &C::timer_overlay_contrast).defaulted(),
        member("timer_start_mode", &C::timer_start_mode).defaulted(),
        member("memo_importance", &C::memo_importance).defaulted(),
        member("memo_requires_ack", &C::memo_requires_ack).defaulted(),
        member("prep_metadata", &C::prep_metadata).defaulted().omit_when_none(),
        member("timecode_metadata", &C::timecode_metadata).defaulted().omit_when_none(),
        member("ltc_output", &C::ltc_output).defaulted().omit_when_none(),
        member("start_condition", &C::start_condition).defaulted().omit_when_none(),
        member("continue_condition", &C::continue_condition).defaulted().omit_when_none(),
        member("runtime_actions", &C::runtime_actions).defaulted().omit_when_empty(),
        member("flow_control", &C::flow_control).defaulted().omit_when_none(),
        member("wait_until_condition", &C::wait_until_condition).defaulted().omit_when_none(),
        member("actor_voice_tracks", &C::actor_voice_tracks).defaulted().omit_when_empty());
}

TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::Cue)
