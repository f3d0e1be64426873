// Building the engine, and its small operations: shutdown, the show lock,
// cue lookup and engine time.

#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "audio/diag_tap.hpp"
#include "core/engine/after_unlock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/binding_files.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "inputs/profiles.hpp"
#include "json/error.hpp"
#include "outputs/control_outputs.hpp"
#include "outputs/midi/midi_sender.hpp"
#include "platform/devio/devio.hpp"
#include "project/schema/project_metadata.hpp"
#include "template/library_file.hpp"
#include "timecode/ltc_input/manager.hpp"
#include "timecode/timecode_config.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::core {

Engine::Engine(EngineEnvironment env)
    : environment_(std::make_unique<EngineEnvironment>(std::move(env))),
      show_(std::make_unique<ShowDocument>()),
      playback_(std::make_unique<Playback>()),
      runtime_(std::make_unique<RuntimeRecords>()),
      media_(std::make_unique<MediaWork>()),
      outputs_(std::make_unique<EngineOutputs>()),
      hardware_profiles_(std::make_unique<inputs::HardwareProfileAdapterRegistry>()),
      publication_(std::make_unique<Publication>()),
      trigger_intake_(std::make_unique<TriggerIntake>()) {
    // A neighbour left out is one this engine does without.
    if (!environment().clock) environment().clock = std::make_shared<util::SystemClock>();
    if (!environment().ids) environment().ids = std::make_shared<util::OsIdSource>();
    if (!environment().output_devices) environment().output_devices = std::make_shared<audio::NoOutputDevices>();
    if (!environment().midi_outputs) environment().midi_outputs = std::make_shared<NoMidiOutputs>();
    if (!environment().control_validation)
        environment().control_validation = std::make_shared<UncheckedControlValidation>();
    if (!environment().output_senders) environment().output_senders = std::make_shared<NoOutputSenders>();
    const util::Clock& clock = *environment().clock;

    hardware_profiles().profiles.load_builtin_profiles();

    // Identity of this run.
    runtime().begin_session(environment().ids->new_id());

    show().reset_for_new_show(project::ProjectMetadata::make(std::string(project::kUntitledShowName), clock));
    // The user's template library, read once for the engine's whole life.
    templates::LoadedLibrary loaded =
        templates::load_template_library(environment().templates_path, clock, *environment().ids);
    templates_ = std::make_unique<templates::TemplateLibrary>(std::move(loaded.library));
    const bool reset = loaded.outcome == templates::LibraryLoad::unreadable ||
                       loaded.outcome == templates::LibraryLoad::unsupported_version ||
                       loaded.outcome == templates::LibraryLoad::unparsable;
    templates_file_unkept_ = reset && !loaded.backup;

    // Without a backend the engine runs silent; the reason is shown to the
    // front end and audio operations report their own errors.
    // No device is chosen yet: the default one.
    outputs().audio().open_backend(environment().audio_backend_factory);

    // The first snapshot, before any synchronisation.
    sync_first_state();

    const util::MonoTime now = clock.now_mono();
    playback().begin_at(now);
    playback().note_timing_update(now);
    trigger_intake().restart_input_thinning(show().trigger_input_config().max_triggers_per_second, now);

    // Without a configuration folder bindings are kept in memory only.
    if (environment().config_dir) {
        auto store = audio::AudioBindingStore::open(*environment().config_dir / "audio" / "bindings");
        if (store) {
            outputs().audio().use_binding_store(std::move(*store));
        } else {
            engine_log()->warn("{}", store.error());
        }
    }

    // One sender for the engine's whole life keeps each port's connection
    // open between MIDI cues. It asks the MIDI system for nothing yet: a
    // machine without MIDI runs, and its MIDI cues fail with the reason.
    if (environment().midi_system)
        outputs().control().use_midi_sender(std::make_shared<outputs::midi::MidiSender>(environment().midi_system));

    playback().timecode().begin_at(now);
    show().set_timecode_config(timecode::TimecodeConfig{});
    {
        timecode::LtcInput::Options ltc_options;
        ltc_options.config_dir = environment().config_dir;
        ltc_options.host = environment().input_host;
        if (!ltc_options.host)
            ltc_options.host = [] {
                return Result<std::shared_ptr<platform::devio::Host>>(
                    fail("No audio input is available in this build"));
            };
        ltc_options.clock = environment().clock;
        // A locked frame wakes the tick, which chases the clock with it.
        ltc_options.on_frame = environment().tick_wake;
        playback().timecode().attach_ltc_input(std::make_unique<timecode::LtcInput>(std::move(ltc_options)));
    }
    playback().timecode().use_runtime_policy(show().timecode_config().runtime_policy);
    media().start_caches(environment().cache_dir);

    engine_log()->info(
        "Engine audio path initialized media_ffmpeg_enabled={} audio_backend_name={} video_audio_path={}",
        kMediaFfmpegEnabled, json::debug_quoted(outputs().audio().backend_name()), json::debug_quoted(kVideoAudioPath));

    look_at_output_devices_now();
    (void)bind_unbound_main_bus(outputs().audio(), show().audio_buses(), show().project_path());
    refresh_audio_bindings();
    // Looked at again by the tick's outside watch.
    // Whether the previous autosave file exists is looked at in place here:
    // only while the engine is built, before anyone else holds it.
    show().set_previous_autosave_path(previous_autosave_in(environment().autosave_dir));
    if (environment().autosave_dir) publication().make_file_look_watch();
}

Engine::~Engine() {
    // A listener still running would call into the engine being torn down:
    // its door is closed first (a callback's turn under way ends), then the
    // listener is stopped; its thread goes to the joiner below.
    playback().mtc_input().end();
    // Anything raised while the members below are torn down is dropped.
    publication().stop_sending_events();
    // No decode thread outlives the engine: each is cancelled and goes to
    // the joiner, whose going waits for them within a bound (one in a read
    // that never returns is left to the process's end, never waited for).
    clear_video_audio_streaming_state();
    outputs().audio().armed_stream().drop();
    // The trigger listeners too: the MIDI one's thread closes its connection.
    trigger_intake().drop_listeners();
    // And the preloads' results not taken in: one may hold a video's sound.
    media().drop_preloads();
    try {
        take_after_unlock().finish();
    } catch (...) {
        // Only an allocation: what was not handed over is joined here.
    }
    // Nor any media job: each is cancelled and joined, but for one still in
    // a read past a bounded wait, left to the process's late threads.
    media().stop_jobs();
}

void Engine::shutdown() {
    // Not a change the snapshot is rebuilt for.
    publication().engine_shutting_down();
    engine_log()->info("Engine shutting down");
    playback().mtc_input().reset();
    // The diagnostic recordings get their real sizes before the process ends.
    audio::diag_tap::finalize();
}

void Engine::set_show_lock(bool locked) {
    if (locked) {
        if (!show().show_locked()) media().start_new_advisory_generation();
        show().set_locked(true);
    } else {
        show().set_locked(false);
        stop_active_cue_ltc_internal(std::nullopt);
    }
    sync_state();
}

void Engine::stop_active_cue_ltc_internal(const std::optional<cue::CueId>& cue_id) {
    std::optional<LtcOutputs::EndedCueLtc> ended = outputs().ltc().end_cue(cue_id);
    if (!ended) return;
    outputs().audio().stop_voice_on(ended->output.device_name, ended->output.voice_id);
    // Its feeder, whose voice is stopped, ends on its own; it is joined once
    // the engine lock is let go.
    outputs().audio().release_later(std::move(ended->stream));
}

const cue::Cue* Engine::get_cue(const cue::CueId& id) const { return show().cue_list().find(id); }

std::uint64_t Engine::engine_ms(util::MonoTime instant) const {
    if (instant <= playback().started_at()) return 0;
    return util::ms_between(playback().started_at(), instant);
}

std::uint64_t Engine::engine_now_ms() const { return engine_ms(environment().clock->now_mono()); }

}  // namespace tiberlin::core
