#pragma once
// The compact picture of the running show that external systems follow (the
// OSC and WebSocket feeds, the console adapters): every cue with its status
// and times, the armed cue and the ids of what runs, pauses and fades. Built
// outside the engine lock from what was taken under it; a plain value that
// subscribers may copy.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cue/id.hpp"
#include "cue/records.hpp"
#include "cue/semantic.hpp"
#include "cue/types/enums.hpp"
#include "json/describe.hpp"

namespace tiberlin::showfeed {

// A cue's status as the feed shows it; the hash counts it by its position
// here. The builder never produces condition_waiting.
enum class ShowFeedCueStatus : std::uint8_t {
    idle,
    armed,
    pre_waiting,
    condition_waiting,
    running,
    paused,
    post_waiting,
    fading_out,
    completed,
    stopped,
    error
};

struct ShowFeedCue {
    cue::CueId id;
    std::string title;
    cue::CueType cue_type = cue::CueType::memo;
    ShowFeedCueStatus status = ShowFeedCueStatus::idle;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t remaining_ms = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t pre_wait_ms = 0;
    std::uint64_t post_wait_ms = 0;
    float volume = 0;
    std::uint64_t fade_in_ms = 0;
    std::uint64_t fade_out_ms = 0;
    std::optional<std::string> audio_bus_id;
    cue::ContinueMode continue_mode = cue::ContinueMode::manual;
    std::optional<float> energy;             // always present
    std::optional<float> waveform_position;  // always none
    std::vector<cue::SemanticTag> semantic_tags;
    cue::CueCategory category = cue::CueCategory::music;
    float intensity_level = 0;
    bool is_transition = false;
    bool is_critical = false;

    bool operator==(const ShowFeedCue&) const = default;
};

// What the next plain GO starts.
struct ShowFeedCuePreview {
    cue::CueId id;
    std::string title;
    cue::CueType cue_type = cue::CueType::memo;
    std::uint64_t duration_ms = 0;
    cue::ContinueMode continue_mode = cue::ContinueMode::manual;
    std::vector<cue::SemanticTag> semantic_tags;
    cue::CueCategory category = cue::CueCategory::music;
    bool is_transition = false;
    bool is_critical = false;

    bool operator==(const ShowFeedCuePreview&) const = default;
};

struct ShowFeedSnapshot {
    std::uint64_t timestamp_ms = 0;  // wall clock, milliseconds since 1970
    std::string schema_version = "1.0.0";
    bool show_mode_locked = false;
    std::optional<std::string> armed_cue_id;
    std::vector<ShowFeedCue> current_cues;  // the whole cue list, in order
    std::optional<ShowFeedCuePreview> next_cue;
    std::vector<std::string> running_cue_ids;
    std::vector<std::string> paused_cue_ids;
    std::vector<std::string> fading_cue_ids;

    bool operator==(const ShowFeedSnapshot&) const = default;
};

// The live intensity of a cue: 0.7 of its authored intensity and 0.3 of its
// live energy, each limited to 0..1, and the sum limited again.
float intensity_level(float intensity, float energy);

// The compact JSON text of a snapshot, members in declared order.
std::string to_json_text(const ShowFeedSnapshot& snapshot);

// What a snapshot is built from, taken under the engine lock in time that
// does not grow with the show: the cue records are shared with the engine's
// list (never copied), and only the cues with a timer are looked at. The
// snapshot itself is built from it later, on any thread.
struct ShowFeedSource {
    struct Timer {
        ShowFeedCueStatus status = ShowFeedCueStatus::idle;
        std::uint64_t elapsed_ms = 0;
        std::uint64_t reference_ms = 0;  // what remaining_ms counts down from
    };
    std::uint64_t timestamp_ms = 0;
    bool show_mode_locked = false;
    std::optional<cue::CueId> armed_cue_id;
    cue::CueRecords cues;
    std::unordered_map<cue::CueId, Timer> timers;
    std::map<std::string, float> cue_energy;
};

namespace snapshot {

ShowFeedSnapshot build(const ShowFeedSource& source);

}  // namespace snapshot

}  // namespace tiberlin::showfeed

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(showfeed::ShowFeedCueStatus, "ShowFeedCueStatus", "idle", "armed", "pre_waiting",
                            "condition_waiting", "running", "paused", "post_waiting", "fading_out", "completed",
                            "stopped", "error");

TIBERLIN_JSON_DESCRIBE(showfeed::ShowFeedCue, "ShowFeedCue",
                       member("id", &T::id),
                       member("title", &T::title),
                       member("cue_type", &T::cue_type),
                       member("status", &T::status),
                       member("elapsed_ms", &T::elapsed_ms),
                       member("remaining_ms", &T::remaining_ms),
                       member("duration_ms", &T::duration_ms),
                       member("pre_wait_ms", &T::pre_wait_ms),
                       member("post_wait_ms", &T::post_wait_ms),
                       member("volume", &T::volume),
                       member("fade_in_ms", &T::fade_in_ms),
                       member("fade_out_ms", &T::fade_out_ms),
                       member("audio_bus_id", &T::audio_bus_id),
                       member("continue_mode", &T::continue_mode),
                       member("energy", &T::energy),
                       member("waveform_position", &T::waveform_position),
                       member("semantic_tags", &T::semantic_tags),
                       member("category", &T::category),
                       member("intensity_level", &T::intensity_level),
                       member("is_transition", &T::is_transition),
                       member("is_critical", &T::is_critical));

TIBERLIN_JSON_DESCRIBE(showfeed::ShowFeedCuePreview, "ShowFeedCuePreview",
                       member("id", &T::id),
                       member("title", &T::title),
                       member("cue_type", &T::cue_type),
                       member("duration_ms", &T::duration_ms),
                       member("continue_mode", &T::continue_mode),
                       member("semantic_tags", &T::semantic_tags),
                       member("category", &T::category),
                       member("is_transition", &T::is_transition),
                       member("is_critical", &T::is_critical));

TIBERLIN_JSON_DESCRIBE(showfeed::ShowFeedSnapshot, "ShowFeedSnapshot",
                       member("timestamp_ms", &T::timestamp_ms),
                       member("schema_version", &T::schema_version),
                       member("show_mode_locked", &T::show_mode_locked),
                       member("armed_cue_id", &T::armed_cue_id),
                       member("current_cues", &T::current_cues),
                       member("next_cue", &T::next_cue),
                       member("running_cue_ids", &T::running_cue_ids),
                       member("paused_cue_ids", &T::paused_cue_ids),
                       member("fading_cue_ids", &T::fading_cue_ids));

}  // namespace tiberlin::json

// Compiled once, in snapshot.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::showfeed::ShowFeedCue)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::showfeed::ShowFeedCuePreview)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::showfeed::ShowFeedSnapshot)
