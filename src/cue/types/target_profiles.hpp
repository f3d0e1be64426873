#pragma once
// The project's named control destinations: cues and trigger targets name a
// profile by id so that a destination can be changed in one place. Readers
// take the texts as they are; uniqueness, resolving and URL checks belong to
// the operations that replace the lists and to the senders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "json/json.hpp"

namespace tiberlin::cue {

struct OscTargetProfile {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const OscTargetProfile&) const = default;
};

struct MidiOutputProfile {
    std::string id;
    std::string name;
    std::string output_id;
    std::optional<std::string> output_name;
    bool operator==(const MidiOutputProfile&) const = default;
};

struct HttpEndpointProfile {
    std::string id;
    std::string name;
    std::string base_url;
    std::vector<HttpHeader> headers;
    bool operator==(const HttpEndpointProfile&) const = default;
};

// The first profile of a list with exactly this id (lists may repeat ids).
const OscTargetProfile* find_profile(const std::vector<OscTargetProfile>& profiles, std::string_view id);
const MidiOutputProfile* find_profile(const std::vector<MidiOutputProfile>& profiles, std::string_view id);
const HttpEndpointProfile* find_profile(const std::vector<HttpEndpointProfile>& profiles, std::string_view id);

}  // namespace tiberlin::cue

namespace tiberlin::json {

template <>
struct Describe<cue::OscTargetProfile> {
    static constexpr std::string_view name = "OscTargetProfile";
    template <class = void>
    static auto members() {
        using P = cue::OscTargetProfile;
        return json::members(member("id", &P::id), member("name", &P::name), member("host", &P::host),
                             member("port", &P::port));
    }
};

template <>
struct Describe<cue::MidiOutputProfile> {
    static constexpr std::string_view name = "MidiOutputProfile";
    template <class = void>
    static auto members() {
        using P = cue::MidiOutputProfile;
        return json::members(member("id", &P::id), member("name", &P::name), member("output_id", &P::output_id),
                             member("output_name", &P::output_name));
    }
};

template <>
struct Describe<cue::HttpEndpointProfile> {
    static constexpr std::string_view name = "HttpEndpointProfile";
    template <class = void>
    static auto members() {
        using P = cue::HttpEndpointProfile;
        return json::members(member("id", &P::id), member("name", &P::name), member("base_url", &P::base_url),
                             member("headers", &P::headers).defaulted());
    }
};

}  // namespace tiberlin::json

// Compiled once, in target_profiles.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::OscTargetProfile)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::MidiOutputProfile)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::HttpEndpointProfile)
