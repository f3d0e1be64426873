/*
 * Runs readiness checks over a show's cues, audio bus bindings, output profiles and external LTC
 * input, and appends what it finds to the PreflightResult that the caller passes in. Nothing is
 * stored between calls, and the checks return nothing, so findings pile up in the caller's result.
 * One helper works differently: it gathers the ids of the buses that cues sound on, in the form
 * the binding check takes to tell an error from a warning. Issues are added either directly or
 * through a local helper that also attaches a hash of a key chosen at the call site.
 */
#include "core/engine/validation/engine_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "cue/records.hpp"
#include "cue/types/audio_route.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/target_profiles.hpp"
#include "json/describe.hpp"
#include "media/file_extension.hpp"
#include "preflight/media_checks.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/timecode.hpp"
#include "util/saturating_time.hpp"
#include "util/unicode.hpp"

namespace tiberlin::core {

namespace {

using preflight::compute_condition_hash;
using preflight::PreflightIssue;
using preflight::PreflightResult;
using preflight::PreflightSeverity;

// The hash depends on `key` alone, not on the title, message, severity or cue. A caller must
// therefore put into the key everything that should make two conditions differ. Wording can change
// without changing the hash.
void add_hashed(PreflightResult& out, PreflightSeverity severity, std::optional<std::string> cue_id,
                std::string_view code, std::string title, std::string message, const std::string& key) {
    out.add(PreflightIssue{severity, std::move(cue_id), std::string(code), std::move(title), std::move(message),
                           compute_condition_hash(key)});
}

// The error_code overload keeps a failed lookup from throwing: an unreadable or absent path simply
// yields false. A directory yields false too, while a symlink is followed to its target.
bool existing_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Expects a cue with a non-zero duration, since the trims are measured against it; the caller
// skips the others. A track's mode sets how serious a finding is: a problem with the file is an
// error for a show-enabled track, and a warning or nothing otherwise.
void check_actor_voice_tracks(const cue::Cue& cue, const std::optional<std::filesystem::path>& project_folder,
                              std::span<const audio::AudioBus> buses, PreflightResult& out) {
    for (const cue::ActorVoiceTrack& track : cue.actor_voice_tracks) {
        const bool show_enabled = track.mode == cue::ActorVoiceTrackMode::show_enabled;
        // A track without a file is reported only when it is show-enabled. Either way the
        // `continue` skips the trim, name and bus checks, so such a track yields at most one
        // issue.
        if (track.file_path.empty()) {
            if (show_enabled) {
                out.add_error(cue.id.text, "actor_voice_track.missing_file", "Actor voice track has no file",
                              fmt::format("Actor voice track '{}' for cue '{}' is enabled in Show but has no audio "
                                          "file.",
                                          track.actor_name, cue.name));
            }
            continue;
        }
        // Unlike an empty path, a path that leads to no file does not end the work on this track.
        // The checks below still run, so one track can yield several issues.
        if (!existing_regular_file(preflight::resolve_media_path(track.file_path, project_folder))) {
            std::string message = fmt::format("Actor voice track '{}' for cue '{}' references a missing file: {}.",
                                              track.actor_name, cue.name, track.file_path);
            // Both branches use the same code and text and differ only in severity.
            if (show_enabled) {
                out.add_error(cue.id.text, "actor_voice_track.file_missing", "Actor voice track file missing",
                              std::move(message));
            } else {
                out.add_warning(cue.id.text, "actor_voice_track.file_missing", "Actor voice track file missing",
                                std::move(message));
            }
        }
        // Trims near the top of the range must not wrap round to a small sum.
        if (util::saturating_add(track.start_trim_ms, track.end_trim_ms) > cue.duration_ms) {
            // Trims of 3000 and 2500 ms on a 5000 ms cue add up to 5500 and are reported. Trims
            // that add up to exactly 5000 pass, though they leave nothing to hear.
            out.add_warning(
                cue.id.text, "actor_voice_track.trims_exceed_parent", "Actor voice trims exceed parent duration",
                fmt::format("Actor voice track '{}' for cue '{}' has start/end trims ({}/{} ms) that exceed "
                            "the cue duration ({} ms).",
                            track.actor_name, cue.name, track.start_trim_ms, track.end_trim_ms, cue.duration_ms));
        }
        // Trimming first makes a name of nothing but spaces count as no name.
        if (show_enabled && util::trim_white_space(track.actor_name).empty()) {
            out.add_error(
                cue.id.text, "actor_voice_track.show_enabled_no_actor",
                "Show-enabled actor voice track has no actor name",
                fmt::format("Actor voice track for cue '{}' is enabled in Show but has no actor name.", cue.name));
        }
        // A track with no bus id is left alone; only an id that matches no bus in `buses` is
        // reported.
        if (track.audio_bus_id && std::ranges::find(buses, *track.audio_bus_id, &audio::AudioBus::id) == buses.end()) {
            out.add_warning(cue.id.text, "actor_voice_track.bus_missing", "Actor voice track bus not found",
                            fmt::format("Actor voice track '{}' for cue '{}' references an unknown audio bus '{}'.",
                                        track.actor_name, cue.name, *track.audio_bus_id));
        }
    }
}

// A fade as long as the cue is accepted: with a 5000 ms cue, 5000 passes and 5001 warns. The
// caller must rule out a duration of 0 first, or every non-zero fade would be reported.
void fade_exceeds(const cue::Cue& cue, std::uint64_t fade_ms, std::string_view which, std::string_view code,
                  std::string_view title, PreflightResult& out) {
    if (fade_ms <= cue.duration_ms) return;
    out.add_warning(cue.id.text, code, title,
                    fmt::format("Audio cue '{}' has a {} of {} ms, which is longer than its duration of {} ms.",
                                cue.name, which, fade_ms, cue.duration_ms));
}

// Works for any profile type with a public `id` member that compares with a string. The match is
// exact, and an empty list makes every id count as missing.
template <class Profile>
bool has_profile(std::span<const Profile> profiles, const std::string& id) {
    return std::ranges::find(profiles, id, &Profile::id) != profiles.end();
}

// A cue of `label` ("OSC") that names a `kind` ("target") profile the show no
// longer has.
void profile_missing(const cue::Cue& cue, std::string_view code, std::string_view label, std::string_view kind,
                     const std::string& id, PreflightResult& out) {
    // The profile id is the whole hash key, so two cues that name the same lost profile get equal
    // hashes and are told apart by their cue ids.
    add_hashed(out, PreflightSeverity::warning, cue.id.text, code, fmt::format("{} {} profile missing", label, kind),
               fmt::format("{} cue '{}' references {} profile '{}' that no longer exists.", label, cue.name, kind, id),
               id);
}

}  // namespace

// Every state other than locked leads to the same single warning, which belongs to no cue. The
// message carries the details that tell the states apart.
void check_external_ltc_input(const timecode::LtcInputSummary& input, PreflightResult& out) {
    if (input.state == timecode::LtcInputState::locked) return;
    const std::string_view device =
        input.config.device_name_label ? std::string_view(*input.config.device_name_label) : "Device unresolved";
    const std::string_view detected =
        input.detected_rate ? timecode::rate_label(*input.detected_rate) : std::string_view("unknown");
    // The separator is part of the error text, so a summary without an error does not end in a
    // dangling dot.
    const std::string error = input.last_error ? fmt::format(" \u00b7 {}", *input.last_error) : std::string();
    // The channel is counted from 0 in the config and from 1 in the message, so channel 0 reads as
    // "Input 1".
    out.add_warning(std::nullopt, "timecode.external_ltc_readiness", "External LTC input is not locked",
                    fmt::format("{} \u00b7 Input {} \u00b7 {} \u00b7 expected {} \u00b7 detected {}{}", device,
                                unsigned{input.config.channel} + 1, json::debug_name(input.state),
                                timecode::rate_label(input.configured_rate), detected, error));
}

// Collects ids into a set, so a bus shared by many cues appears once. The ids are taken as the
// cues hold them and are not checked against the buses that exist.
std::set<std::string> buses_cues_play_on(const cue::CueRecords& cues) {
    std::set<std::string> used;
    for (const cue::Cue& cue : cues) {
        const bool sounds =
            cue.cue_type == cue::CueType::audio || (cue.cue_type == cue::CueType::video && !cue.video_muted);
        // A muted video or a route that plays no sound drops the whole cue, including the buses of
        // its actor voice tracks.
        if (!sounds || !cue::plays_sound(cue.audio_output_route)) continue;
        // A cue without a bus id adds nothing here, but the loop below still looks at its voice
        // tracks, which name their own buses. A track's mode is not consulted.
        if (cue.audio_bus_id) used.insert(*cue.audio_bus_id);
        if (cue.cue_type != cue::CueType::audio) continue;
        for (const cue::ActorVoiceTrack& track : cue.actor_voice_tracks)
            if (track.audio_bus_id) used.insert(*track.audio_bus_id);
    }
    return used;
}

// Bindings that are unbound are weighed by use: the main bus or an unused bus gives a warning,
// another bus in `played_on` an error. The invalid and unavailable statuses are errors whether or
// not a cue plays on the bus.
void check_audio_bindings(std::span<const audio::ResolvedAudioBinding> rows, const std::set<std::string>& played_on,
                          PreflightResult& out) {
    using S = audio::AudioBindingStatus;
    // The main bus is bound to the default device when a show opens on a
    // workstation that has no binding for it; another bus cues play on has
    // no such fallback, and those cues would fail at GO.
    const auto found = std::ranges::find(rows, audio::AudioBusRole::main, &audio::ResolvedAudioBinding::bus_role);
    // Takes the first row with the main role, or the first row of all if none has it. The pointer
    // is null only when there are no rows, and then the loop below does not run.
    const audio::ResolvedAudioBinding* main = found != rows.end() ? &*found : rows.empty() ? nullptr : &rows.front();
    for (const audio::ResolvedAudioBinding& row : rows) {
        // The status's display name, as the condition hash keys take it.
        const std::string status = json::debug_name(row.status);
        // There is no default case, so a status added to the enum without a case here would pass
        // without any issue.
        switch (row.status) {
            case S::resolved:
                break;
            case S::unbound:
                // Rows are compared by address, so exactly one row counts as main even if several
                // carry that role. `row` must stay a reference for this to work; a copy would
                // never match.
                if (&row != main && played_on.contains(row.bus_id)) {
                    add_hashed(out, PreflightSeverity::error, std::nullopt, "audio_binding.unbound",
                               fmt::format("Audio bus '{}' has no device binding", row.bus_name),
                               fmt::format("{} Cues play on it: bind it to a device with audio.bindings.set.",
                                           row.reason ? *row.reason
                                                      : fmt::format("Bus '{}' has no device binding.", row.bus_name)),
                               fmt::format("unbound:{}:{}", row.bus_id, status));
                    // Leaves the switch, so the warning below is not added on top of the error.
                    // Both use the same code and key, hence the same hash for the same bus.
                    break;
                }
                add_hashed(out, PreflightSeverity::warning, std::nullopt, "audio_binding.unbound",
                           fmt::format("Audio bus '{}' has no device binding", row.bus_name),
                           row.reason ? *row.reason
                                      : fmt::format("Bind '{}' to a physical device and channel range in Settings "
                                                    "\u2192 Audio.",
                                                    row.bus_name),
                           fmt::format("unbound:{}:{}", row.bus_id, status));
                break;
            // The two statuses share a code and title, but the status is part of the key, so a
            // change from one to the other gives a different key.
            case S::channel_range_invalid:
            case S::channel_capability_changed:
                add_hashed(out, PreflightSeverity::error, std::nullopt, "audio_binding.channel_invalid",
                           fmt::format("Audio bus '{}' channel range is invalid", row.bus_name),
                           row.reason ? *row.reason : std::string(status),
                           fmt::format("channel:{}:{}", row.bus_id, status));
                break;
            // Four causes end in one code. The row's own reason is the message where there is one,
            // otherwise the status name.
            case S::device_missing:
            case S::device_ambiguous:
            case S::device_unavailable:
            case S::unsupported_format:
                add_hashed(out, PreflightSeverity::error, std::nullopt, "audio_binding.device_unavailable",
                           fmt::format("Audio bus '{}' binding cannot resolve", row.bus_name),
                           row.reason ? *row.reason : std::string(status),
                           fmt::format("device:{}:{}", row.bus_id, status));
                break;
        }
    }
}

// No failure text means nothing to report. The text is also the hash key, so a failure with other
// wording counts as another condition.
void check_audio_backend(const std::optional<std::string>& failure, PreflightResult& out) {
    if (!failure) return;
    add_hashed(out, PreflightSeverity::warning, std::nullopt, "audio.backend_failed",
               "Audio backend failed to initialize",
               fmt::format("Audio cues may not play until an output device is available. ({})", *failure), *failure);
}

// `decoded_lengths` is looked up with the file path exactly as the cue stores it, so its keys must
// be spelt the same way. The checks that need no cue duration come first, because a cue without
// one leaves the loop body early.
void check_audio_cue_settings(const cue::CueRecords& cues, const std::optional<std::filesystem::path>& project_folder,
                              std::span<const audio::AudioBus> buses,
                              const std::unordered_map<std::string, std::uint64_t>& decoded_lengths,
                              PreflightResult& out) {
    for (const cue::Cue& cue : cues) {
        if (cue.cue_type != cue::CueType::audio) continue;
        if (cue.readiness == cue::MediaReadiness::failed) {
            out.add_error(cue.id.text, "media.audio_decode_failed", "Audio file cannot be decoded",
                          fmt::format("Audio cue '{}' references a file that could not be opened or decoded "
                                      "(unsupported format, corrupt, or unreadable).",
                                      cue.name));
        }
        // A length of 0 is one the analysis has not learnt yet.
        if (cue.file_path) {
            const auto known = decoded_lengths.find(*cue.file_path);
            const std::uint64_t decoded_ms = known == decoded_lengths.end() ? 0 : known->second;
            // Reaching the end already counts: for a 10000 ms file an offset of 10000 is an error
            // and 9999 passes. The test for 0 matters, since without it every offset would exceed
            // an unknown length.
            if (decoded_ms != 0 && cue.start_offset_ms >= decoded_ms) {
                out.add_error(cue.id.text, "audio.start_offset_exceeds_duration", "Start offset exceeds audio duration",
                              fmt::format("Audio cue '{}' has a start offset of {} ms, but the decoded file length is "
                                          "{} ms. The cue would start after the audio ends.",
                                          cue.name, cue.start_offset_ms, decoded_ms));
            }
        }
        if (cue.audio_loop && cue.fade_out_ms != 0) {
            out.add_warning(cue.id.text, "audio.loop_with_fade_out", "Fade-out set on looping cue",
                            fmt::format("Audio cue '{}' is set to loop, but also has a fade-out ({} ms). The fade-out "
                                        "will not be heard because the cue repeats indefinitely.",
                                        cue.name, cue.fade_out_ms));
        }
        // With a duration of 0 any fade or trim would look too long, so the comparisons below, and
        // the voice track checks with them, are left out.
        if (cue.duration_ms == 0) continue;
        fade_exceeds(cue, cue.fade_in_ms, "fade-in", "audio.fade_in_exceeds_duration", "Fade-in exceeds cue duration",
                     out);
        fade_exceeds(cue, cue.fade_out_ms, "fade-out", "audio.fade_out_exceeds_duration",
                     "Fade-out exceeds cue duration", out);
        fade_exceeds(cue, cue.fade_stop_ms, "fade-stop", "audio.fade_stop_exceeds_duration",
                     "Fade-stop exceeds cue duration", out);
        check_actor_voice_tracks(cue, project_folder, buses, out);
    }
}

// The extension check applies to every video cue, the marker and loop checks only to stepped ones.
// All of them give warnings, never errors.
void check_video_cue_settings(const cue::CueRecords& cues, PreflightResult& out) {
    for (const cue::Cue& cue : cues) {
        if (cue.cue_type != cue::CueType::video) continue;
        // An absent or blank path is passed over here, so it is not mistaken for a file with a bad
        // extension. Trimming serves only this test; the extension check gets the path as stored.
        if (cue.video_path && !util::trim_white_space(*cue.video_path).empty() &&
            !media::is_playable_video_extension(*cue.video_path)) {
            out.add_warning(cue.id.text, "video.unsupported_extension", "Unsupported video format",
                            fmt::format("Video cue '{}' uses a file extension that may not be supported: {}. Supported "
                                        "formats: mp4, mov, webm, m4v.",
                                        cue.name, *cue.video_path));
        }
        if (cue.video_playback_mode != cue::VideoPlaybackMode::stepped) continue;
        // Markers of other categories do not count, so a stepped video with plenty of markers can
        // still be reported.
        const bool has_steps = std::ranges::any_of(cue.markers, [](const cue::TimelineMarker& marker) {
            return marker.category == cue::TimelineMarkerCategory::presentation_step;
        });
        if (!has_steps) {
            out.add_warning(cue.id.text, "video.stepped_no_markers", "Stepped video has no Presentation Step markers",
                            fmt::format("Video cue '{}' is in Stepped mode but has no Presentation Step markers. Add "
                                        "markers to define pause points, or switch to Autonomous mode.",
                                        cue.name));
        }
        // Independent of the marker check: a looping stepped video without step markers gets both
        // warnings.
        if (cue.video_loop) {
            out.add_warning(cue.id.text, "video.loop_with_stepped", "Loop enabled on stepped video",
                            fmt::format("Video cue '{}' is in Stepped mode but also set to loop. Looping can "
                                        "desynchronise the backend timer from the frontend video in stepped mode.",
                                        cue.name));
        }
    }
}

// A cue that names no profile is not reported, and cue types other than OSC, MIDI and HTTP are
// ignored. Each cue yields at most one issue.
void check_output_profiles(const cue::CueRecords& cues, const OutputProfiles& profiles, PreflightResult& out) {
    for (const cue::Cue& cue : cues) {
        switch (cue.cue_type) {
            // The braces confine `id` to this case; without them the later case labels would jump
            // past its initialisation, which does not compile.
            case cue::CueType::osc: {
                if (!cue.osc_target_profile_id) break;
                const std::string& id = *cue.osc_target_profile_id;
                if (!has_profile(profiles.osc, id)) {
                    profile_missing(cue, "output.osc_profile_missing", "OSC", "target", id, out);
                } else if (!profiles.osc_enabled) {
                    // Reached only when the profile exists, so a missing profile takes precedence
                    // over a disabled adapter. Both use the profile id as key, which leaves the
                    // code to tell them apart.
                    add_hashed(
                        out, PreflightSeverity::warning, cue.id.text, "output.osc_disabled", "OSC output disabled",
                        fmt::format("OSC cue '{}' will not send because the OSC output adapter is disabled.", cue.name),
                        id);
                }
                break;
            }
            // MIDI and HTTP cues are checked only for a profile that is gone; the enabled flag
            // above concerns OSC alone.
            case cue::CueType::midi:
                if (cue.midi_output_profile_id && !has_profile(profiles.midi, *cue.midi_output_profile_id))
                    profile_missing(cue, "output.midi_profile_missing", "MIDI", "output", *cue.midi_output_profile_id,
                                    out);
                break;
            case cue::CueType::http:
                if (cue.http_endpoint_profile_id && !has_profile(profiles.http, *cue.http_endpoint_profile_id))
                    profile_missing(cue, "output.http_profile_missing", "HTTP", "endpoint",
                                    *cue.http_endpoint_profile_id, out);
                break;
            default:
                break;
        }
    }
}

}  // namespace tiberlin::core
