#pragma once
// The checks of each cue type, `check_<type>_cue`, which the project pass
// runs for a cue after its parent and its markers. Every type has its own,
// in the file of this folder where it fits (one with nothing to check has an
// empty one); the type list of cue/types/enums.hpp declares them all here,
// so a missing one fails the link with its name.

#include <filesystem>
#include <optional>
#include <span>

#include "cue/types/enums.hpp"
#include "preflight/preflight_issue.hpp"

namespace tiberlin::audio {
struct AudioBus;
}
namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::preflight {

class CueLookup;

// What a cue's checks may read beside the cue itself.
struct CueCheckContext {
    const CueLookup& cues;
    const std::optional<std::filesystem::path>& project_folder;
    std::span<const audio::AudioBus> buses;
};

#define TIBERLIN_DECLARE_CUE_CHECKS(type, spelling) \
    void check_##type##_cue(const cue::Cue& cue, const CueCheckContext& context, PreflightResult& out);
TIBERLIN_CUE_TYPES(TIBERLIN_DECLARE_CUE_CHECKS)
#undef TIBERLIN_DECLARE_CUE_CHECKS

}  // namespace tiberlin::preflight
