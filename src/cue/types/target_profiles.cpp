#include "cue/types/target_profiles.hpp"

#include <algorithm>

namespace tiberlin::cue {

namespace {
template <class P>
const P* first_with_id(const std::vector<P>& profiles, std::string_view id) {
    auto it = std::find_if(profiles.begin(), profiles.end(), [&](const P& p) { return p.id == id; });
    return it == profiles.end() ? nullptr : &*it;
}
}  // namespace

const OscTargetProfile* find_profile(const std::vector<OscTargetProfile>& profiles, std::string_view id) {
    return first_with_id(profiles, id);
}

const MidiOutputProfile* find_profile(const std::vector<MidiOutputProfile>& profiles, std::string_view id) {
    return first_with_id(profiles, id);
}

const HttpEndpointProfile* find_profile(const std::vector<HttpEndpointProfile>& profiles, std::string_view id) {
    return first_with_id(profiles, id);
}

}  // namespace tiberlin::cue

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscTargetProfile)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::MidiOutputProfile)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::HttpEndpointProfile)
