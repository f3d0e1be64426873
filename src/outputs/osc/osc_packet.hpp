#pragma once
// The OSC 1.0 packet model shared by every OSC sender and the OSC listener: a
// packet is a message (address pattern and typed arguments) or a bundle (a
// time tag and nested packets). osc_codec.hpp turns packets into bytes and
// back.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tiberlin::outputs::osc {

// An NTP time stamp: seconds since 1900-01-01 and a binary fraction of a
// second (2^32 = one second).
struct OscTime {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;

    bool operator==(const OscTime&) const = default;
};

// The time tag of a moment given in milliseconds since the UNIX epoch. The
// seconds wrap modulo 2^32 (in 2036), as NTP era 0 does.
OscTime osc_time_from_unix_ms(std::uint64_t unix_ms);

// RGBA colour argument (tag r).
struct OscColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
    bool operator==(const OscColor&) const = default;
};

// Four-byte MIDI message argument (tag m): port id, status byte, two data bytes.
struct OscMidiMessage {
    std::uint8_t port = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    bool operator==(const OscMidiMessage&) const = default;
};

struct OscNil {
    bool operator==(const OscNil&) const = default;
};

struct OscInfinitum {
    bool operator==(const OscInfinitum&) const = default;
};

// Blob argument (tag b): opaque bytes.
struct OscBlob {
    std::vector<std::uint8_t> bytes;
    bool operator==(const OscBlob&) const = default;
};

// A character argument (tag c): one Unicode scalar value sent as 32 bits.
struct OscChar {
    char32_t value = 0;
    bool operator==(const OscChar&) const = default;
};

struct OscType;

// An array argument (tags [ and ]): the elements between the brackets.
struct OscArray {
    std::vector<OscType> items;
    bool operator==(const OscArray&) const;
};

// One argument. Alternatives and their tags: int32 i, int64 h, float f,
// double d, string s, blob b, time t, char c, colour r, MIDI m, bool T/F,
// nil N, infinitum I, array [ ].
struct OscType {
    using Value = std::variant<std::int32_t, std::int64_t, float, double, std::string, OscBlob, OscTime, OscChar,
                               OscColor, OscMidiMessage, bool, OscNil, OscInfinitum, OscArray>;
    Value value;

    OscType() = default;
    OscType(Value v) : value(std::move(v)) {}  // NOLINT: implicit on purpose, arguments read as values

    static OscType of_int(std::int32_t v) { return OscType(Value(std::in_place_type<std::int32_t>, v)); }
    static OscType of_long(std::int64_t v) { return OscType(Value(std::in_place_type<std::int64_t>, v)); }
    static OscType of_float(float v) { return OscType(Value(std::in_place_type<float>, v)); }
    static OscType of_double(double v) { return OscType(Value(std::in_place_type<double>, v)); }
    static OscType of_string(std::string v) { return OscType(Value(std::in_place_type<std::string>, std::move(v))); }
    static OscType of_bool(bool v) { return OscType(Value(std::in_place_type<bool>, v)); }

    // IEEE equality for floats: a NaN argument never equals another.
    bool operator==(const OscType&) const = default;
};

inline bool OscArray::operator==(const OscArray& other) const { return items == other.items; }

struct OscMessage {
    std::string address;
    std::vector<OscType> arguments;
    bool operator==(const OscMessage&) const = default;
};

struct OscPacket;

struct OscBundle {
    OscTime time;
    std::vector<OscPacket> content;
    bool operator==(const OscBundle&) const;
};

struct OscPacket {
    std::variant<OscMessage, OscBundle> value;

    OscPacket() = default;
    OscPacket(OscMessage message) : value(std::move(message)) {}  // NOLINT: a message is a packet
    OscPacket(OscBundle bundle) : value(std::move(bundle)) {}     // NOLINT: so is a bundle

    bool operator==(const OscPacket&) const = default;
};

inline bool OscBundle::operator==(const OscBundle& other) const {
    return time == other.time && content == other.content;
}

}  // namespace tiberlin::outputs::osc
