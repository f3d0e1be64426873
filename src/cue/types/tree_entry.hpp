#pragma once
// One row of the cue tree the front end displays (written only).

#include <cstdint>
#include <optional>

#include "cue/id.hpp"
#include "json/describe.hpp"

namespace tiberlin::cue {

struct CueTreeEntry {
    CueId cue_id;
    std::uint64_t depth = 0;
    bool visible = true;
    std::optional<CueId> parent_id;
    bool has_children = false;
    bool collapsed = false;
    bool operator==(const CueTreeEntry&) const = default;
};

}  // namespace tiberlin::cue

template <>
struct tiberlin::json::Describe<tiberlin::cue::CueTreeEntry> {
    using E = cue::CueTreeEntry;
    static constexpr std::string_view name = "CueTreeEntry";
    template <class = void>
    static auto members() {
        return json::members(member("cue_id", &E::cue_id), member("depth", &E::depth), member("visible", &E::visible),
                             member("parent_id", &E::parent_id), member("has_children", &E::has_children),
                             member("collapsed", &E::collapsed));
    }
};
