#pragma once
// Preparation metadata: when it says anything, it replaces a cue's own
// semantic members as a whole.

#include <optional>
#include <string>
#include <vector>

#include "cue/semantic.hpp"

namespace tiberlin::cue {

struct PrepMetadata {
    CueCategory category = CueCategory::music;
    std::vector<SemanticTag> semantic_tags;
    float intensity = 0.5f;
    bool is_transition = false;
    bool is_critical = false;
    std::optional<std::string> notes;

    // Intensity plays no part: a record that only sets it is still empty.
    bool is_empty() const;
    bool operator==(const PrepMetadata&) const = default;
};

}  // namespace tiberlin::cue

template <>
struct tiberlin::json::Describe<tiberlin::cue::PrepMetadata> {
    using P = cue::PrepMetadata;
    static constexpr std::string_view name = "PrepMetadata";
    template <class = void>
    static auto members() {
        return json::members(
            member("category", &P::category).defaulted(), member("semantic_tags", &P::semantic_tags).defaulted(),
            member("intensity", &P::intensity).default_to(0.5f), member("is_transition", &P::is_transition).defaulted(),
            member("is_critical", &P::is_critical).defaulted(), member("notes", &P::notes).defaulted());
    }
};
