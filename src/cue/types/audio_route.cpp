#include "cue/types/audio_route.hpp"

namespace tiberlin::cue {

bool plays_sound(std::optional<AudioOutputRoute> route) {
    // No route plays like "master".
    return route.value_or(AudioOutputRoute::master) != AudioOutputRoute::none;
}

}  // namespace tiberlin::cue

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::AudioChannelMix)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::AudioChannelRoute)
