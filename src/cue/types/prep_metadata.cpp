#include "cue/types/prep_metadata.hpp"

namespace tiberlin::cue {

bool PrepMetadata::is_empty() const {
    return category == CueCategory::music && semantic_tags.empty() && !is_transition && !is_critical &&
           (!notes || notes->empty());
}

}  // namespace tiberlin::cue
