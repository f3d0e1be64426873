#pragma once
// The project's named control destinations: cues and trigger targets name a
// profile by id so that a destination can be changed in one place. Readers
// take the texts as they are; uniqueness, resolving and URL checks belong to
// the operations that replace the lists and to the senders.

#include <algorithm>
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
template <class Profile>
const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view id) {
    const auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == id; });
    return it == profiles.end() ? nullptr : &*it;
}

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(cue::OscTargetProfile, "OscTargetProfile",
                       member("id", &T::id),
                       member("name", &T::name),
                       member("host", &T::host),
                       member("port", &T::port));

TIBERLIN_JSON_DESCRIBE(cue::MidiOutputProfile, "MidiOutputProfile",
                       member("id", &T::id),
                       member("name", &T::name),
                       member("output_id", &T::output_id),
                       member("output_name", &T::output_name));

TIBERLIN_JSON_DESCRIBE(cue::HttpEndpointProfile, "HttpEndpointProfile",
                       member("id", &T::id),
                       member("name", &T::name),
                       member("base_url", &T::base_url),
                       member("headers", &T::headers).defaulted());

}  // namespace tiberlin::json

// Compiled once, in target_profiles.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::OscTargetProfile)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::MidiOutputProfile)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::HttpEndpointProfile)
