// The tick's stage for audio preloads: the results of the armed audio cue's
// preload threads.

#include "core/engine/engine.hpp"

namespace tiberlin::core {

void Engine::take_in_audio_preload_results() {
    // No preload threads report yet.
}

}  // namespace tiberlin::core
