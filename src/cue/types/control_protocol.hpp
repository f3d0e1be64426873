#pragma once
// The small records that describe one outgoing control message: an OSC
// argument, an HTTP method and header, the MIDI message kind, and the
// defaults of a cue's own OSC and HTTP destination. They only store settings;
// validating and sending belong to the senders.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "json/json.hpp"

namespace tiberlin::cue {

// The four kinds of OSC argument. They stand outside OscArgument so that they
// are complete (and default-constructible) where its variant is declared.
namespace osc_argument {
struct Int {
    std::int32_t value = 0;
    bool operator==(const Int&) const = default;
};
struct Float {
    float value = 0.0f;
    bool operator==(const Float&) const = default;
};
struct String {
    std::string value;
    bool operator==(const String&) const = default;
};
struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
};
}  // namespace osc_argument

// One argument of an OSC message, tagged by "type" with its "value".
struct OscArgument {
    using Int = osc_argument::Int;
    using Float = osc_argument::Float;
    using String = osc_argument::String;
    using Bool = osc_argument::Bool;
    using Kind = std::variant<Int, Float, String, Bool>;

    Kind kind;

    static OscArgument of_int(std::int32_t v) { return OscArgument{Int{v}}; }
    static OscArgument of_float(float v) { return OscArgument{Float{v}}; }
    static OscArgument of_string(std::string v) { return OscArgument{String{std::move(v)}}; }
    static OscArgument of_bool(bool v) { return OscArgument{Bool{v}}; }

    // Same variant with an equal value; floats compare as 32-bit floats.
    bool operator==(const OscArgument&) const = default;
};

enum class HttpMethod { get, post, put, patch, delete_ };

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

// The kind of MIDI message a cue or trigger target sends.
enum class MidiMessageType { note_on, note_off, control_change, program_change, pitch_bend };

// Defaults of a cue's own OSC and HTTP destination.
inline constexpr std::string_view kDefaultOscHost = "127.0.0.1";
inline constexpr std::string_view kDefaultOscAddress = "/lumatrel/test";
inline constexpr std::string_view kDefaultHttpUrl = "http://127.0.0.1:8080/";
// The port a new cue sends OSC to.
inline constexpr std::uint16_t kDefaultOscPort = 8000;

std::string default_osc_host();
std::string default_osc_address();
std::string default_http_url();

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_TAGGED(cue::OscArgument::Int, "OscArgument::Int", "int",
                              member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_TAGGED(cue::OscArgument::Float, "OscArgument::Float", "float",
                              member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_TAGGED(cue::OscArgument::String, "OscArgument::String", "string",
                              member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_TAGGED(cue::OscArgument::Bool, "OscArgument::Bool", "bool",
                              member("value", &T::value));
template <>
struct Describe<cue::OscArgument> {
    static constexpr std::string_view name = "OscArgument";
    static constexpr std::string_view tag = "type";
    static constexpr auto variant = &cue::OscArgument::kind;
};

TIBERLIN_JSON_DESCRIBE_ENUM(cue::HttpMethod, "HttpMethod", "get", "post", "put", "patch", "delete");

TIBERLIN_JSON_DESCRIBE(cue::HttpHeader, "HttpHeader",
                       member("name", &T::name),
                       member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_ENUM(cue::MidiMessageType, "MidiMessageType", "note_on", "note_off", "control_change",
                            "program_change", "pitch_bend");

}  // namespace tiberlin::json

TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::cue::OscArgument)

// Compiled once, in control_protocol.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::OscArgument::Int)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::OscArgument::Float)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::OscArgument::String)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::OscArgument::Bool)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::HttpHeader)
