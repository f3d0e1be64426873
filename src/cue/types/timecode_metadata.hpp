#pragma once
// Where a cue sits on the show's timecode timeline. The record stores what it
// is given: the positions are timecode texts checked only by preflight, and
// the chase policy is kept for display, never applied at run time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::cue {

enum class TimecodeChasePolicy { none, start_only, follow, resync };

struct TimecodeMetadata {
    bool enabled = false;
    std::optional<std::string> start_timecode;
    std::optional<std::string> end_timecode;
    std::int64_t offset_ms = 0;
    std::optional<std::string> note;
    TimecodeChasePolicy chase_policy = TimecodeChasePolicy::none;

    bool operator==(const TimecodeMetadata&) const = default;
};

// The lenient reader of a stored chase policy, so that files written with
// other spellings still load: null and unknown texts give `none`, any letter
// case is accepted; a value that is not a text fails with
// "expected string for chase_policy".
json::Read<TimecodeChasePolicy> deserialize_chase_policy_with_fallback(json::Input& in);

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::TimecodeChasePolicy, "TimecodeChasePolicy", "none", "start_only", "follow", "resync");

template <>
struct Describe<cue::TimecodeMetadata> {
    using T = cue::TimecodeMetadata;
    static constexpr std::string_view name = "TimecodeMetadata";
    template <class = void>
    static auto members() {
        // The three texts have no default in the array form: an array must
        // reach `note`, though an object may leave them out.
        return json::members(member("enabled", &T::enabled).defaulted(), member("start_timecode", &T::start_timecode),
                             member("end_timecode", &T::end_timecode), member("offset_ms", &T::offset_ms).defaulted(),
                             member("note", &T::note),
                             member("chase_policy", &T::chase_policy)
                                 .defaulted()
                                 .read_with(&cue::deserialize_chase_policy_with_fallback));
    }
};

}  // namespace tiberlin::json

// Compiled once, in timecode_metadata.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::TimecodeMetadata)
