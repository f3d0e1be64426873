#pragma once
// The engine the engine benchmarks run: no user folders, no platform MIDI
// port listing, seeded ids; and the grouped show they measure.

#include <memory>
#include <string>
#include <string_view>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "outputs/control_outputs.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/test_ids.hpp"
#include "util/mono_time.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::core::bench {

inline std::unique_ptr<Engine> make_bench_engine() {
    EngineEnvironment env = EngineEnvironment::from_environment([](std::string_view) { return std::nullopt; });
    env.ids = std::make_shared<util::SeededIdSource>(1);
    env.midi_outputs = std::make_shared<NoMidiOutputs>();
    return std::make_unique<Engine>(std::move(env));
}

// Groups of ten: a group cue followed by nine three-minute audio cues inside
// it, each with `notes` when given.
inline void add_grouped_cues(Engine& engine, std::size_t cue_count, std::string_view notes = {}) {
    const util::SystemClock clock;
    util::SeededIdSource ids(2);
    for (std::size_t i = 0; i < cue_count; ++i) {
        const bool group = i % 10 == 0;
        cue::Cue c =
            cue::Cue::make("Cue " + std::to_string(i), group ? cue::CueType::group : cue::CueType::audio, clock, ids);
        if (!group) {
            c.parent_id = engine.show().cue_list().cues()[i - i % 10].id;
            c.file_path = "/show/media/track-" + std::to_string(i) + ".wav";
            c.duration_ms = 180000;
            if (!notes.empty()) c.notes = std::string(notes);
        }
        engine.show().edit_cue_list().push_back(std::move(c));
    }
}

// Starts the cue's timer now, in its running phase, as GO would.
inline void start_running(Engine& engine, const cue::Cue& c) {
    const util::MonoTime now = engine.environment().clock->now_mono();
    CueTimer t;
    t.instance_id = c.id.text;
    t.scheduled_start = now;
    t.phase_started_at = now;
    t.actual_start = now;
    t.duration_ms = c.duration_ms;
    t.phase = CuePhase::running;
    testing_view(engine).playback().timers().start_run(c.id, t);
}

}  // namespace tiberlin::core::bench
