/*
 * Drops repeated tags from a list and turns tags into text and back through the spellings
 * described for the enum.
 */
#include "cue/semantic.hpp"

#include <bitset>

namespace tiberlin::cue {

std::vector<SemanticTag> dedupe_tags(const std::vector<SemanticTag>& tags) {
    // One bit per described tag, indexed by the enum value; test throws std::out_of_range for a
    // value past them.
    std::bitset<json::variant_count<SemanticTag>()> seen;
    std::vector<SemanticTag> out;
    for (const auto tag : tags) {
        const auto index = static_cast<std::size_t>(tag);
        if (seen.test(index)) continue;
        seen.set(index);
        out.push_back(tag);
    }
    return out;
}

std::optional<SemanticTag> tag_from_text(std::string_view text) { return json::from_spelling<SemanticTag>(text); }

std::string tags_text(const std::vector<SemanticTag>& tags) {
    std::string out;
    for (const auto tag : tags) {
        if (!out.empty()) out += ',';
        out += json::spelling(tag);
    }
    return out;
}

}  // namespace tiberlin::cue
