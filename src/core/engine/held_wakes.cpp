/*
 * Collects one hold from each engine part that wakes a thread, so a caller under the engine lock
 * can keep them together as one value.
 */
#include "core/engine/held_wakes.hpp"

#include "core/engine/engine.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/publish/publication.hpp"

namespace tiberlin::core {

HeldWakes Engine::hold_wakes() {
    // The order must match the fields of HeldWakes: they share one type, so two swapped entries
    // would still compile.
    return {media().hold_job_starts(),
            publication().hold_show_feed_wakes(),
            outputs().audio().hold_device_watch_wakes(),
            outputs().control().hold_midi_output_watch_wakes(),
            publication().hold_file_look_wakes(),
            outputs().audio().armed_stream().hold_wakes()};
}

}  // namespace tiberlin::core
