/*
 * Decides whether an observed input is the one a mapping describes, and builds the id under which
 * such an input is listed. The two mapping entry points pick the address family and pass its
 * fields to one predicate per protocol, which checks the protocol first and then compares texts
 * through `normalized_equal`. The id takes another path: the identity is written out as text and
 * that text is hashed. Matching ignores letter case while the id keeps the address as received, so
 * "/Go" and "/go" can match one mapping yet have two ids.
 */
#include "inputs/matcher.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cue/types/control_protocol.hpp"
#include "triggers/mapping.hpp"
#include "util/ascii.hpp"
#include "util/siphash.hpp"
#include "util/unicode.hpp"

namespace tiberlin::inputs {

namespace {

bool is_ascii_text(std::string_view text) {
    // `char` may be signed, and then bytes from 0x80 up would be negative and pass the test
    // without the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Unicode White_Space inside ASCII: tab to carriage return, and space.
std::string_view trim_ascii_white_space(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Whether the two texts are equal once trimmed and lower-cased. ASCII texts
// are compared in place: matching runs for every mapping of a show on every
// input, and nothing outside ASCII lower-cases into ASCII unless one side
// holds it.
bool normalized_equal(std::string_view a, std::string_view b) {
    // Both sides must be ASCII for the short way: the Kelvin sign (U+212A) lower-cases to "k", so
    // a text outside ASCII can still equal an ASCII one.
    if (is_ascii_text(a) && is_ascii_text(b))
        return util::equal_ignoring_ascii_case(trim_ascii_white_space(a), trim_ascii_white_space(b));
    return util::to_lower_full(util::trim_white_space(a)) == util::to_lower_full(util::trim_white_space(b));
}

bool osc_matches(std::string_view address, const CandidateIdentity& identity) {
    return identity.protocol == triggers::TriggerInputProtocol::osc && normalized_equal(address, identity.address);
}

bool midi_matches(cue::MidiMessageType type, std::uint8_t channel, std::uint8_t data1,
                  const CandidateIdentity& identity) {
    if (identity.protocol != triggers::TriggerInputProtocol::midi) return false;
    if (!normalized_equal(midi_message_type_label(type), identity.address)) return false;
    // A channel or data1 missing from the identity matches whatever the mapping asks for.
    // `parse_midi_bytes` fills in both, with channels from 1 to 16, so the mapping's channel has
    // to count from 1 too.
    if (identity.channel && *identity.channel != channel) return false;
    if (identity.data1 && *identity.data1 != data1) return false;
    return true;
}

bool http_matches(cue::HttpMethod method, std::string_view path, const CandidateIdentity& identity) {
    if (identity.protocol != triggers::TriggerInputProtocol::http) return false;
    // The method's display name ("Post") against the method as received.
    if (identity.method && !util::equal_ignoring_ascii_case(json::debug_name(method), *identity.method)) return false;
    return normalized_equal(path, identity.address);
}

}  // namespace

std::string candidate_identity_text(const CandidateIdentity& identity, const std::optional<std::string>& scope) {
    std::string text(json::spelling(identity.protocol));
    text.push_back('|');
    text += identity.address;
    if (identity.channel) fmt::format_to(std::back_inserter(text), "|ch{}", *identity.channel);
    // The number follows the tag directly: note_on on channel 1 with data1 60 and scope "pad" ends
    // in "|note_on|ch1|d160|pad". A change to this text changes the ids computed from it.
    if (identity.data1) fmt::format_to(std::back_inserter(text), "|d1{}", *identity.data1);
    if (identity.method) {
        text.push_back('|');
        text += util::to_lower_full(*identity.method);
    }
    if (scope) {
        text.push_back('|');
        text += *scope;
    }
    return text;
}

std::string compute_candidate_id(const CandidateIdentity& identity, const std::optional<std::string>& scope) {
    util::SipHasher13 hasher;
    hasher.write_str(candidate_identity_text(identity, scope));
    return "inbox-" + hasher.hex();
}

std::string_view midi_message_type_label(cue::MidiMessageType message_type) {
    // A value out of range reads as the last type.
    const auto index = static_cast<std::size_t>(message_type);
    // The cast to an unsigned type sends a negative value to the fallback as well, since it
    // becomes a very large index.
    return index < json::variant_count<cue::MidiMessageType>() ? json::spelling(message_type) : "pitch_bend";
}

bool source_matches_identity(const triggers::TriggerSource& source, const CandidateIdentity& identity) {
    using S = triggers::TriggerSource;
    if (const auto* osc = std::get_if<S::Osc>(&source.family)) return osc_matches(osc->address, identity);
    if (const auto* midi = std::get_if<S::Midi>(&source.family))
        return midi_matches(midi->message_type, midi->channel, midi->data1, identity);
    // `std::get` throws if the variant holds anything else, so a further source family needs its
    // own branch above this line.
    const auto& http = std::get<S::Http>(source.family);
    return http_matches(http.method, http.path, identity);
}

bool mapping_matches_identity(const triggers::TriggerMapping& mapping, const CandidateIdentity& identity) {
    // A source that does not match ends the search: the target is consulted only when there is no
    // source at all.
    if (mapping.source) return source_matches_identity(*mapping.source, identity);
    if (!mapping.target) return false;
    const auto& family = mapping.target->family;
    if (const auto* osc = std::get_if<triggers::OscTarget>(&family)) return osc_matches(osc->address, identity);
    if (const auto* midi = std::get_if<triggers::MidiTarget>(&family))
        return midi_matches(midi->message_type, midi->channel, midi->data1, identity);
    if (const auto* http = std::get_if<triggers::HttpTarget>(&family))
        return http_matches(http->method, http->path, identity);
    // Targets of other kinds describe no external input, so they match nothing.
    return false;
}

}  // namespace tiberlin::inputs
