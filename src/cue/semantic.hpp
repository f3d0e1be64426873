#pragma once
// The semantic vocabulary of a cue: what it means in the show, apart from what
// it does. The show-control outputs send it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::cue {

enum class CueCategory { music, lighting, video, automation, presentation, system };
enum class SemanticTag {
    intro,
    verse,
    chorus,
    drop,
    transition,
    blackout,
    speech,
    scene,
    impact,
    outro,
    ambient,
    intermission
};

// The list without repeats, each tag at the place of its first occurrence.
std::vector<SemanticTag> dedupe_tags(const std::vector<SemanticTag>& tags);
// Exact, case-sensitive; nothing for any other text.
std::optional<SemanticTag> tag_from_text(std::string_view text);
// The tags' lower-case names joined by "," (empty for no tags), as the
// console adapters and the OSC show feed send them.
std::string tags_text(const std::vector<SemanticTag>& tags);

}  // namespace tiberlin::cue

namespace tiberlin::json {

using namespace std::string_view_literals;

TIBERLIN_JSON_DESCRIBE_ENUM(cue::CueCategory, "CueCategory", "music", "lighting", "video", "automation", "presentation",
                            "system");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::SemanticTag, "SemanticTag", "intro", "verse", "chorus", "drop", "transition",
                            "blackout", "speech", "scene", "impact", "outro", "ambient", "intermission");

}  // namespace tiberlin::json
