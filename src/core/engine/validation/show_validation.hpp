#pragma once
// The show validation over a cue list: media files that are missing,
// unreadable or (audio) not recognised by the decoder, and parent links that
// dangle or go round in a circle. Paths are taken as written, relative ones
// from the process's working folder.

#include <vector>

#include "core/engine/validation/validation_diagnostic.hpp"

namespace tiberlin::cue {
class CueRecords;
}

namespace tiberlin::core {

std::vector<ValidationDiagnostic> validate_show_cues(const cue::CueRecords& cues);

}  // namespace tiberlin::core
