#include "inputs/payload_summary.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <initializer_list>

namespace tiberlin::inputs {

namespace {

// An unsigned 8-bit number in `base` (10 or 16): one optional "+", then at
// least one digit; anything above 255 fails.
std::optional<std::uint8_t> read_payload_byte_in(std::string_view text, int base) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint8_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> read_payload_byte(std::string_view text, bool hex_first) {
    const int first = hex_first ? 16 : 10;
    const int second = hex_first ? 10 : 16;
    if (auto v = read_payload_byte_in(text, first)) return v;
    return read_payload_byte_in(text, second);
}

// Positions of the recognised keys, and one past them for any other key.
namespace payload_field {
enum : std::size_t { status, data1, data2, note, velocity, controller, value, program, channel, other };
}

constexpr std::array<std::string_view, payload_field::other> kPayloadKeyNames{
    "status", "data1", "data2", "note", "velocity", "controller", "value", "program", "channel"};

std::size_t payload_key_of(std::string_view key) {
    for (std::size_t i = 0; i < kPayloadKeyNames.size(); ++i) {
        if (kPayloadKeyNames[i] == key) return i;
    }
    return payload_field::other;
}

// The next token of `text` from `pos` on, skipping Unicode white space;
// empty at the end.
std::string_view next_payload_token(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(pos);
    // Ill-formed bytes are not white space: they belong to a token.
    auto white_at = [&](std::int32_t at, std::int32_t& next) {
        next = at;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        return c >= 0 && u_isUWhiteSpace(c);
    };
    std::int32_t next = 0;
    while (i < length && white_at(i, next)) i = next;
    const std::int32_t begin = i;
    while (i < length && !white_at(i, next)) i = next;
    pos = static_cast<std::size_t>(i);
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
}

}  // namespace

std::optional<MidiPayload> read_payload_summary(std::string_view summary) {
    // ICU indexes text with int32_t; a summary is a few dozen bytes.
    if (summary.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    std::array<std::optional<std::uint8_t>, payload_field::other> fields{};
    std::size_t pos = 0;
    while (true) {
        const std::string_view token = next_payload_token(summary, pos);
        if (token.empty()) break;
        const auto equals = token.find('=');
        if (equals == std::string_view::npos) continue;
        const std::size_t key = payload_key_of(token.substr(0, equals));
        // Every value must read, even under a key that is then ignored.
        auto byte = read_payload_byte(token.substr(equals + 1), key == payload_field::status);
        if (!byte) return std::nullopt;
        if (key != payload_field::other) fields[key] = *byte;
    }

    if (!fields[payload_field::status]) return std::nullopt;
    MidiPayload out;
    switch (*fields[payload_field::status] >> 4) {
        case 0x8:
            out.message_type = cue::MidiMessageType::note_off;
            break;
        case 0x9:
            out.message_type = cue::MidiMessageType::note_on;
            break;
        case 0xB:
            out.message_type = cue::MidiMessageType::control_change;
            break;
        case 0xC:
            out.message_type = cue::MidiMessageType::program_change;
            break;
        case 0xE:
            out.message_type = cue::MidiMessageType::pitch_bend;
            break;
        default:
            return std::nullopt;
    }
    namespace f = payload_field;
    // The first of the keys that is present.
    auto first_of = [&](std::initializer_list<std::size_t> keys) -> std::optional<std::uint8_t> {
        for (const std::size_t key : keys) {
            if (fields[key]) return fields[key];
        }
        return std::nullopt;
    };
    const auto first = first_of({f::data1, f::note, f::controller, f::program});
    if (!first) return std::nullopt;
    out.data1 = out.message_type == cue::MidiMessageType::pitch_bend ? 0 : *first;
    out.channel = fields[f::channel].value_or(static_cast<std::uint8_t>((*fields[f::status] & 0x0F) + 1));
    out.data2 = first_of({f::data2, f::velocity, f::value}).value_or(0);
    return out;
}

}  // namespace tiberlin::inputs
