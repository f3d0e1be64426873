// Checks of the cues that send messages to other equipment: OSC, MIDI and
// HTTP cues left at their starting targets, empty or malformed addresses and
// URLs, MIDI values outside 7 bits and HTTP time-outs outside their range.
// The cue records alone are read: nothing is sent and no name is resolved.

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "cue/types/cue.hpp"
#include "preflight/cue_type_checks.hpp"
#include "util/unicode.hpp"

namespace tiberlin::preflight {

namespace {

// Both bounds are allowed values: 100 and 60000 pass, 99 and 60001 do not. The messages in
// check_http_cue spell the two numbers out, so a change here needs the same change there.
constexpr std::uint64_t kMinHttpTimeoutMs = 100;
constexpr std::uint64_t kMaxHttpTimeoutMs = 60000;
// The largest number that 7 bits hold, 2^7 - 1. The message in check_7_bits repeats it as literal
// text.
constexpr std::uint8_t kMax7Bit = 127;

// Takes an address the caller has already trimmed, so a space found here lies inside it. The empty
// test comes first because front() on an empty view is undefined. "/go" passes; "go", "/" and "/go
// 1" do not.
bool valid_osc_address(std::string_view address) {
    return !address.empty() && address.front() == '/' && address != "/" && address.find(' ') == std::string_view::npos;
}

// A lower-case http:// or https:// scheme followed by a host: the piece after
// the first "://" (up to another "://") is not empty and not a path.
bool valid_http_url(std::string_view url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    // For https the separator is found at 5, so the rest begins at 8. A URL that ends there leaves
    // nothing and one with a third slash leaves a path, and both fail. When no second separator
    // follows, find gives npos and the whole rest is kept.
    std::string_view rest = url.substr(url.find("://") + 3);
    rest = rest.substr(0, rest.find("://"));
    return !rest.empty() && rest.front() != '/';
}

// An error when `value` does not fit in 7 bits.
void check_7_bits(const cue::Cue& cue, std::string_view code, std::string_view title, std::string_view what,
                  std::string_view plural, unsigned value, PreflightResult& out) {
    // The limit itself passes: 127 adds nothing and 128 gives one error under the caller's code.
    // The plural is passed in because some, such as velocities, are not formed by adding an s.
    if (value <= kMax7Bit) return;
    out.add_error(cue.id.text, code, title,
                  fmt::format("MIDI cue '{}' uses {} {}, which is out of range. Valid {} are 0\u2013127.", cue.name,
                              what, value, plural));
}

}  // namespace

void check_osc_cue(const cue::Cue& cue, const CueCheckContext&, PreflightResult& out) {
    // A new cue stores no host and port 0: not yet given a target, which is
    // worth a warning but is no broken target. With a profile the cue sends
    // to the profile's host and port instead.
    const bool never_aimed = cue.osc_host.empty() && cue.osc_port == 0;
    // All three fields must still hold their defaults; changing one of them, even only the port,
    // counts as having chosen a target.
    const bool test_target = cue.osc_address == cue::kDefaultOscAddress && cue.osc_host == cue::kDefaultOscHost &&
                             cue.osc_port == cue::kDefaultOscPort;
    if (!cue.osc_target_profile_id && (test_target || never_aimed)) {
        out.add_warning(cue.id.text, "output.osc_unconfigured", "Unconfigured OSC target",
                        fmt::format("OSC cue '{}' uses default test address. Verify target before show.", cue.name));
    }
    // A half-filled target is an error: an empty host with port 9000 is reported here, a named
    // host with port 0 in the next check. A host of white space alone with port 0 gets both
    // errors, because never_aimed tests the host untrimmed.
    if (!never_aimed && util::trim_white_space(cue.osc_host).empty()) {
        out.add_error(cue.id.text, "osc.host_empty", "OSC host is empty",
                      fmt::format("OSC cue '{}' has an empty host address.", cue.name));
    }
    if (!never_aimed && cue.osc_port == 0) {
        out.add_error(cue.id.text, "osc.port_zero", "OSC port is zero",
                      fmt::format("OSC cue '{}' has a port of 0. Valid ports are 1\u201365535.", cue.name));
    }
    const std::string_view address = util::trim_white_space(cue.osc_address);
    if (!valid_osc_address(address)) {
        out.add_error(cue.id.text, "osc.address_invalid", "Invalid OSC address",
                      fmt::format("OSC cue '{}' has an invalid address '{}'. OSC addresses must start with '/' and "
                                  "cannot be exactly '/' or contain spaces.",
                                  cue.name, address));
    }
}

void check_midi_cue(const cue::Cue& cue, const CueCheckContext&, PreflightResult& out) {
    // Either a device or a profile is enough to silence this warning, and the value checks below
    // run whether or not one is selected.
    if (!cue.midi_output_id && !cue.midi_output_profile_id) {
        out.add_warning(cue.id.text, "output.midi_unconfigured", "No MIDI output configured",
                        fmt::format("MIDI cue '{}' has no output device or profile selected.", cue.name));
    }
    // Channels are stored counting from 1, so 0 and 17 are the nearest values that fail.
    if (cue.midi_channel == 0 || cue.midi_channel > 16) {
        out.add_error(cue.id.text, "midi.channel_out_of_range", "MIDI channel out of range",
                      fmt::format("MIDI cue '{}' uses channel {}, which is out of range. Valid channels are 1\u201316.",
                                  cue.name, unsigned{cue.midi_channel}));
    }
    using cue::MidiMessageType;
    // Only the fields that the message type uses are tested: a control change whose note is 200
    // gets no finding for that note. Pitch bend is tested through midi_value, the same field that
    // holds a control change's value.
    switch (cue.midi_message_type) {
        case MidiMessageType::note_on:
        case MidiMessageType::note_off:
            check_7_bits(cue, "midi.note_out_of_range", "MIDI note out of range", "note", "notes", cue.midi_note, out);
            check_7_bits(cue, "midi.velocity_out_of_range", "MIDI velocity out of range", "velocity", "velocities",
                         cue.midi_velocity, out);
            break;
        case MidiMessageType::control_change:
            check_7_bits(cue, "midi.controller_out_of_range", "MIDI controller out of range", "controller",
                         "controllers", cue.midi_controller, out);
            check_7_bits(cue, "midi.value_out_of_range", "MIDI value out of range", "value", "values", cue.midi_value,
                         out);
            break;
        case MidiMessageType::program_change:
            check_7_bits(cue, "midi.program_out_of_range", "MIDI program out of range", "program", "programs",
                         cue.midi_program, out);
            break;
        case MidiMessageType::pitch_bend:
            check_7_bits(cue, "midi.pitch_bend_out_of_range", "MIDI pitch-bend MSB out of range", "pitch-bend MSB",
                         "MSB values", cue.midi_value, out);
            break;
    }
}

void check_http_cue(const cue::Cue& cue, const CueCheckContext&, PreflightResult& out) {
    const std::string_view url = util::trim_white_space(cue.http_url);
    // A blank URL gives this one warning and skips the other URL tests, but the time-out and
    // header checks below still run.
    if (url.empty()) {
        out.add_warning(cue.id.text, "output.http_empty", "Empty HTTP URL",
                        fmt::format("HTTP cue '{}' has an empty URL.", cue.name));
    } else {
        // An endpoint profile silences only this warning; the form of the cue's own URL is tested
        // either way.
        if (cue.http_url == cue::kDefaultHttpUrl && !cue.http_endpoint_profile_id) {
            out.add_warning(cue.id.text, "output.http_default", "Default HTTP target",
                            fmt::format("HTTP cue '{}' uses default localhost URL. Verify target before show.",
                                        cue.name));
        }
        if (!valid_http_url(url)) {
            out.add_error(cue.id.text, "http.url_invalid", "Invalid HTTP URL",
                          fmt::format("HTTP cue '{}' has an invalid URL '{}'. URLs must use http:// or https:// and "
                                      "include a host.",
                                      cue.name, url));
        }
    }
    if (cue.http_timeout_ms < kMinHttpTimeoutMs) {
        out.add_error(cue.id.text, "http.timeout_too_low", "HTTP timeout too low",
                      fmt::format("HTTP cue '{}' has a timeout of {} ms, which is below the minimum of 100 ms.",
                                  cue.name, cue.http_timeout_ms));
    } else if (cue.http_timeout_ms > kMaxHttpTimeoutMs) {
        out.add_error(cue.id.text, "http.timeout_too_high", "HTTP timeout too high",
                      fmt::format("HTTP cue '{}' has a timeout of {} ms, which exceeds the maximum of 60000 ms.",
                                  cue.name, cue.http_timeout_ms));
    }
    for (const cue::HttpHeader& header : cue.http_headers) {
        if (util::trim_white_space(header.name).empty()) {
            out.add_error(cue.id.text, "http.header_name_empty", "HTTP header name is empty",
                          fmt::format("HTTP cue '{}' has a header with an empty name.", cue.name));
            // One finding per cue is enough, however many of its headers lack a name.
            break;
        }
    }
}

}  // namespace tiberlin::preflight
