/*
 * Builds cue member types from JSON values, taking each object's members through Params. An
 * element that lacks an essential member is dropped from its list, while other members that are
 * missing or unusable take a default or stay empty. The list readers share one filtering loop; the
 * single-object readers return nothing when the value cannot serve at all. No reason is passed on,
 * so a caller sees only a shorter list or an empty result.
 */
#include "ipc/server/cue_member_readers.hpp"

#include <limits>
#include <string_view>

#include "ipc/server/params.hpp"
#include "json/json.hpp"
#include "triggers/mapping.hpp"

namespace tiberlin::ipc::server {

namespace {

// An integer that fits in the member's width; a wider one counts as a value
// of the wrong type, never as its low bits.
template <class U>
std::optional<U> fitting(std::optional<std::uint64_t> value) {
    // For an 8-bit member 259 gives nothing, where a bare cast would give 3. The callers then
    // apply their own default.
    if (!value || *value > std::numeric_limits<U>::max()) return std::nullopt;
    return static_cast<U>(*value);
}

// Used for the grid and for its nested analysis, which each carry their own "stability".
cue::BeatGridStability stability_of(const Params& member) {
    return member.spelling<cue::BeatGridStability>("stability").value_or(cue::BeatGridStability::unknown);
}

cue::BeatGridReliability reliability_of(const Params& member) {
    return member.spelling<cue::BeatGridReliability>("reliability").value_or(cue::BeatGridReliability::unknown);
}

// Only a missing or non-object value gives nothing. An empty object still gives an analysis, with
// unknown stability and reliability and version 0. The members read without a fallback stay empty,
// so an absent figure is not mistaken for a zero.
std::optional<cue::BeatGridAnalysis> read_analysis(const json::Value* value) {
    if (!value || !value->is_object()) return std::nullopt;
    const Params member(*value);
    cue::BeatGridAnalysis analysis;
    analysis.bpm = member.real("bpm");
    analysis.first_beat_ms = member.unsigned_integer("first_beat_ms");
    analysis.offset_ms = member.unsigned_integer("offset_ms");
    analysis.confidence = member.real("confidence");
    analysis.stability = stability_of(member);
    analysis.reliability = reliability_of(member);
    analysis.algorithm = member.text("algorithm");
    analysis.analysis_version = fitting<std::uint32_t>(member.unsigned_integer("analysis_version")).value_or(0);
    analysis.cache_key = member.text("cache_key");
    analysis.media_fingerprint = member.text("media_fingerprint");
    analysis.created_at_ms = member.unsigned_integer("created_at_ms");
    return analysis;
}

// Separates two kinds of unclear input: no text at all means default_, while a text other than the
// three named here means manual.
cue::BeatGridSource source_of(const json::Value* value) {
    if (!value || !value->is_string()) return cue::BeatGridSource::default_;
    const std::string_view text = *value->as_string();
    if (text == "tap_tempo") return cue::BeatGridSource::tap_tempo;
    if (text == "detected") return cue::BeatGridSource::detected;
    if (text == "imported") return cue::BeatGridSource::imported;
    return cue::BeatGridSource::manual;
}

// "type" decides how "value" is read, and the value has to be of that type: {"type": "bool",
// "value": "yes"} gives nothing rather than a converted flag.
std::optional<cue::OscArgument> read_osc_argument(const json::Value& element) {
    const Params member(element);
    const auto type = member.text("type");
    const json::Value* value = member.get("value");
    if (!type || !value) return std::nullopt;
    if (*type == "int") {
        // Read at full width first, so that the range can be checked before narrowing. 3000000000
        // is above 2147483647 and drops the argument; a plain cast would send -1294967296.
        auto wide = member.signed_integer("value");
        if (!wide || *wide < std::numeric_limits<std::int32_t>::min() ||
            *wide > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return cue::OscArgument::of_int(static_cast<std::int32_t>(*wide));
    }
    if (*type == "float") {
        auto narrow = member.real32("value");
        if (!narrow) return std::nullopt;
        return cue::OscArgument::of_float(*narrow);
    }
    if (*type == "bool") {
        auto flag = member.boolean("value");
        if (!flag) return std::nullopt;
        return cue::OscArgument::of_bool(*flag);
    }
    if (*type == "string") {
        auto text = member.text("value");
        if (!text) return std::nullopt;
        return cue::OscArgument::of_string(std::move(*text));
    }
    // A type other than the four above drops the argument, and those after it move up one place in
    // the resulting list.
    return std::nullopt;
}

// A marker needs its id, name and time; without one of them it is dropped. All other members fall
// back, so a damaged colour or note does not cost the marker.
std::optional<cue::TimelineMarker> read_marker(const json::Value& element) {
    const Params member(element);
    auto id = member.text("id");
    auto name = member.text("name");
    auto time_ms = member.unsigned_integer("time_ms");
    if (!id || !name || !time_ms) return std::nullopt;
    cue::TimelineMarker marker;
    marker.id = std::move(*id);
    marker.name = std::move(*name);
    marker.time_ms = *time_ms;
    marker.color = member.text("color").value_or(cue::default_marker_color());
    marker.trigger_enabled = member.boolean("trigger_enabled").value_or(false);
    // Without a text here the marker's trigger_cue_id stays as constructed, rather than becoming
    // an id made from an empty string.
    if (auto target = member.text("trigger_cue_id")) marker.trigger_cue_id = cue::CueId(std::move(*target));
    // When no list can be read, the marker is kept with no mappings rather than dropped.
    marker.trigger_mappings = member.readable<std::vector<triggers::TriggerMapping>>("trigger_mappings")
                                  .value_or(std::vector<triggers::TriggerMapping>{});
    // An empty optional never equals `remaining`, so a missing or unreadable mode ends up as
    // elapsed.
    marker.time_mode = member.readable<cue::MarkerTimeMode>("time_mode") == cue::MarkerTimeMode::remaining
                           ? cue::MarkerTimeMode::remaining
                           : cue::MarkerTimeMode::elapsed;
    marker.category =
        member.readable<cue::TimelineMarkerCategory>("category").value_or(cue::TimelineMarkerCategory::none);
    marker.notes = member.text("notes").value_or("");
    return marker;
}

// Only the id is essential here. Unlike a marker, a phrase without a name or a start is kept, with
// an empty name and start 0.
std::optional<cue::TimelinePhrase> read_phrase(const json::Value& element) {
    const Params member(element);
    auto id = member.text("id");
    if (!id) return std::nullopt;
    cue::TimelinePhrase phrase;
    phrase.id = std::move(*id);
    phrase.name = member.text("name").value_or("");
    phrase.start_time_ms = member.unsigned_integer("start_time_ms").value_or(0);
    // One past the start; the largest start cannot go further.
    const std::uint64_t one_past = phrase.start_time_ms == std::numeric_limits<std::uint64_t>::max()
                                       ? phrase.start_time_ms
                                       : phrase.start_time_ms + 1;
    // Without an end the phrase gets a length of 1 ms: start 5000 gives end 5001, and a phrase
    // with neither time runs from 0 to 1.
    phrase.end_time_ms = member.unsigned_integer("end_time_ms").value_or(one_past);
    phrase.color = member.text("color").value_or(cue::default_marker_color());
    phrase.category =
        member.readable<cue::TimelineMarkerCategory>("category").value_or(cue::TimelineMarkerCategory::none);
    phrase.remarks = member.text("remarks").value_or("");
    return phrase;
}

// Applies `read` to every element and keeps what it gives.
template <class T, class Read>
std::vector<T> kept(const json::Value& list, Read read) {
    // Order and duplicates survive; elements for which `read` gives nothing vanish. A value that
    // is not an array gives an empty list, the same as an empty array. T is named by each caller
    // because it cannot be deduced from the arguments.
    std::vector<T> items;
    const json::Value::Array* elements = list.as_array();
    if (!elements) return items;
    for (const json::Value& element : *elements) {
        if (std::optional<T> item = read(element)) items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace

// Elements must be plain strings; a number or an object in the list is dropped.
std::vector<cue::SemanticTag> read_semantic_tags(const json::Value& list) {
    return kept<cue::SemanticTag>(list, [](const json::Value& element) -> std::optional<cue::SemanticTag> {
        if (const std::string* text = element.as_string()) return cue::tag_from_text(*text);
        return std::nullopt;
    });
}

// A header needs both its name and its value as text. Repeated names stay separate entries in the
// order sent.
std::vector<cue::HttpHeader> read_http_headers(const json::Value& list) {
    return kept<cue::HttpHeader>(list, [](const json::Value& element) -> std::optional<cue::HttpHeader> {
        const Params member(element);
        auto name = member.text("name");
        auto value = member.text("value");
        if (!name || !value) return std::nullopt;
        return cue::HttpHeader{std::move(*name), std::move(*value)};
    });
}

std::vector<cue::OscArgument> read_osc_arguments(const json::Value& list) {
    return kept<cue::OscArgument>(list, read_osc_argument);
}

std::vector<cue::TimelineMarker> read_timeline_markers(const json::Value& list) {
    return kept<cue::TimelineMarker>(list, read_marker);
}

std::vector<cue::TimelinePhrase> read_timeline_phrases(const json::Value& list) {
    return kept<cue::TimelinePhrase>(list, read_phrase);
}

// The timecode text is the one essential member. It is stored as sent, without a check of its
// format here.
std::optional<cue::TimecodeTrigger> read_timecode_trigger(const json::Value& value) {
    const Params member(value);
    auto timecode = member.text("timecode");
    if (!timecode) return std::nullopt;
    cue::TimecodeTrigger trigger;
    trigger.timecode = std::move(*timecode);
    trigger.enabled = member.boolean("enabled").value_or(false);
    // Compares an optional text, so a missing policy, like an unknown one, means fire_once. Firing
    // on every pass has to be asked for by its exact spelling.
    trigger.policy = member.text("policy") == "fire_every_pass" ? cue::TimecodeTriggerPolicy::fire_every_pass
                                                                : cue::TimecodeTriggerPolicy::fire_once;
    return trigger;
}

// An empty object is enough: it gives category music and intensity 0.5, with both flags off.
std::optional<cue::PrepMetadata> read_prep_metadata(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    const Params member(value);
    cue::PrepMetadata metadata;
    metadata.category = member.spelling<cue::CueCategory>("category").value_or(cue::CueCategory::music);
    // A missing member leaves the tags as constructed, while one that is present but not an array
    // gives an empty list.
    if (const json::Value* tags = member.get("semantic_tags")) metadata.semantic_tags = read_semantic_tags(*tags);
    metadata.intensity = member.real32("intensity").value_or(0.5f);
    metadata.is_transition = member.boolean("is_transition").value_or(false);
    metadata.is_critical = member.boolean("is_critical").value_or(false);
    metadata.notes = member.text("notes");
    return metadata;
}

// Fills a whole grid, so that an empty object gives a disabled one at 120 bpm in 4/4. Because
// defaults hide what was left out, the payload also carries flags that tell the caller which
// nested members were there.
std::optional<BeatGridPayload> read_beat_grid_payload(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    const Params member(value);
    BeatGridPayload payload;
    cue::BeatGrid& grid = payload.grid;
    grid.enabled = member.boolean("enabled").value_or(false);
    grid.source = source_of(member.get("source"));
    grid.bpm = member.real("bpm").value_or(120.0);
    grid.time_signature_numerator =
        fitting<std::uint8_t>(member.unsigned_integer("time_signature_numerator")).value_or(4);
    grid.time_signature_denominator =
        fitting<std::uint8_t>(member.unsigned_integer("time_signature_denominator")).value_or(4);
    grid.offset_ms = member.unsigned_integer("offset_ms").value_or(0);
    grid.locked = member.boolean("locked").value_or(false);
    grid.confidence = member.real("confidence");
    // Falls back to 1, while the version inside an analysis falls back to 0.
    grid.model_version = fitting<std::uint32_t>(member.unsigned_integer("model_version")).value_or(1);
    grid.stability = stability_of(member);
    grid.reliability = reliability_of(member);
    grid.analysis = read_analysis(member.get("analysis"));
    grid.correction = member.readable<cue::BeatGridCorrection>("correction").value_or(cue::BeatGridCorrection{});

    // Records presence, not success: with "analysis": 5 this is true although `grid.analysis` is
    // empty.
    payload.has_analysis = member.get("analysis") != nullptr;
    const json::Value* correction = member.get("correction");
    // `grid.correction` holds a default correction both when the member is absent and when it
    // cannot be read; this flag tells the two apart.
    payload.has_correction = correction != nullptr;
    // Asks the JSON member itself, since the correction read above does not show whether the list
    // was sent. The pointer test comes first because the member may be absent.
    payload.has_marker_corrections = correction && correction->find("marker_corrections") != nullptr;
    return payload;
}

}  // namespace tiberlin::ipc::server
