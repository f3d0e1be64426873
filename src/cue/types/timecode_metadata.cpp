#include "cue/types/timecode_metadata.hpp"

#include "util/unicode.hpp"

namespace tiberlin::cue {

json::Read<TimecodeChasePolicy> deserialize_chase_policy_with_fallback(json::Input& in) {
    // The whole value is taken first, so a malformed value fails as JSON
    // before its type is judged.
    auto value = in.capture();
    if (!value) return std::unexpected(value.error());
    if (value->type() == json::Type::null) return TimecodeChasePolicy::none;
    const auto* text = std::get_if<std::string>(&value->data);
    if (!text) return json::error("expected string for chase_policy");
    // In any case; every unknown word falls back to none.
    return json::from_spelling<TimecodeChasePolicy>(util::to_lower_full(*text)).value_or(TimecodeChasePolicy::none);
}

}  // namespace tiberlin::cue

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::TimecodeMetadata)
