#include "cue/types/cue.hpp"

#include "cue/types/cue_members.hpp"
#include "json/json.hpp"

namespace tiberlin::cue {

std::string default_image_background() { return "black"; }

Cue::Cue() = default;
Cue::Cue(const Cue&) = default;
Cue::Cue(Cue&&) noexcept = default;
Cue& Cue::operator=(const Cue&) = default;
Cue& Cue::operator=(Cue&&) noexcept = default;
Cue::~Cue() = default;
bool Cue::operator==(const Cue&) const = default;

Cue Cue::make(std::string name, CueType type, const util::Clock& clock, util::IdSource& ids) {
    Cue cue;
    // One reading of the clock, so a new cue's two timestamps are equal.
    cue.created_at = util::now_time_text(clock);
    cue.updated_at = cue.created_at;
    cue.id = CueId(ids.new_id());
    cue.name = std::move(name);
    cue.cue_type = type;
    cue.duration_ms = type == CueType::timer ? 60000 : 0;
    cue.readiness = type == CueType::audio ? MediaReadiness::unloaded : MediaReadiness::ready;
    if (type == CueType::image || type == CueType::video) cue.visual_geometry = VisualGeometry{};
    return cue;
}

Cue Cue::make(std::string name, CueType type) {
    static const util::SystemClock clock;
    util::OsIdSource ids;
    return make(std::move(name), type, clock, ids);
}

ResolvedSemanticMetadata Cue::resolved_semantic_metadata() const {
    if (prep_metadata && !prep_metadata->is_empty()) {
        return *prep_metadata;
    }
    return ResolvedSemanticMetadata{category, semantic_tags, manual_intensity, is_transition, is_critical, notes};
}

}  // namespace tiberlin::cue

// The cue codec is instantiated here once; other translation units use it
// through the extern declarations in cue.hpp.
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::Cue)
