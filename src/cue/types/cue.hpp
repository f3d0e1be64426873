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

struct ResolvedSemanticMetadata {
    CueCategory category = CueCategory::music;
    std::vector<SemanticTag> semantic_tags;
    float intensity = 0.5f;
    bool is_transition = false;
    bool is_critical = false;
    std::optional<std::string> notes;
    bool operator==(const ResolvedSemanticMetadata&) const = default;
};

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
    // The 90-member table lives in cue_members.hpp, seen only by cue.cpp.
    static constexpr bool compiled_apart = true;
    static auto members();
};

TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::Cue)
