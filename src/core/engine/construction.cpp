// Building the engine, and its small operations: shutdown, the show lock,
// cue lookup and engine time.

#include <fmt/format.h>

#include "core/engine/engine.hpp"
#include "diagnostics/logging.hpp"
#include "json/error.hpp"
#include "outputs/midi/midi_sender.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kLogTarget = "tiberlin::core::engine";

}  // namespace

Engine::Engine(EngineEnvironment env) : environment(std::move(env)) {
    // A neighbour left out is one this engine does without.
    if (!environment.clock) environment.clock = std::make_shared<util::SystemClock>();
    if (!environment.ids) environment.ids = std::make_shared<util::OsIdSource>();
    if (!environment.output_devices) environment.output_devices = std::make_shared<audio::NoOutputDevices>();
    if (!environment.midi_outputs) environment.midi_outputs = std::make_shared<NoMidiOutputs>();
    if (!environment.control_validation)
        environment.control_validation = std::make_shared<UncheckedControlValidation>();
    if (!environment.output_senders) environment.output_senders = std::make_shared<NoOutputSenders>();
    const util::Clock& clock = *environment.clock;

    // Identity of this run.
    state.session_id = environment.ids->new_id();
    state.version_info = version::VersionInfo::default_info();

    project_metadata = project::ProjectMetadata::make(std::string(project::kUntitledShowName), clock);

    // Without a backend the engine runs silent; the reason is shown to the
    // front end and audio operations report their own errors.
    if (environment.audio_backend_factory) {
        auto backend = environment.audio_backend_factory(std::nullopt);
        if (backend) {
            audio_backend = std::move(*backend);
        } else {
            audio_backend_error = std::move(backend.error());
        }
    } else {
        audio_backend_error = std::string(kNoAudioBackendText);
    }

    // The first snapshot, before any synchronisation.
    state.engine_status = EngineStatus::starting;
    state.current_project_name = std::string(project::kUntitledShowName);
    state.audio_buses = {audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName))};
    state.audio_backend_name = audio_backend ? audio_backend->backend_name() : std::string();
    state.audio_backend_status = audio_backend_error ? audio::AudioBackendStatus::failed(*audio_backend_error)
                                                     : audio::AudioBackendStatus::ready();
    state.build_stamp = build_stamp();
    state.timecode = timecode::TimecodeState{};
    state.program_output.emplace(std::string(output::kMainOutputId), output::ProgramOutputState{});
    state.logical_outputs = {output::Output::default_output()};

    const util::MonoTime now = clock.now_mono();
    started_at = now;
    last_timing_update_at = now;
    output_registry = output::OutputRegistry::with_default();
    audio_buses = {audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName))};

    // Without a configuration folder bindings are kept in memory only.
    if (environment.config_dir) {
        auto store = audio::AudioBindingStore::open(*environment.config_dir / "audio" / "bindings");
        if (store) {
            audio_binding_store = std::move(*store);
        } else {
            diagnostics::logger(kLogTarget)->warn("{}", store.error());
        }
    }

    // One sender for the engine's whole life keeps each port's connection
    // open between MIDI cues. It asks the MIDI system for nothing yet: a
    // machine without MIDI runs, and its MIDI cues fail with the reason.
    if (environment.midi_system) midi_sender = std::make_shared<outputs::midi::MidiSender>(environment.midi_system);

    timecode_clock = timecode::InternalTimecodeClock::stopped_at(now);
    timecode_config = timecode::TimecodeConfig{};
    timecode_runtime_policy = timecode_config.runtime_policy;
    stop_fade_ms = 2000;
    preview_status = PreviewStatus::stopped;
    cue_tree_dirty = true;
    output_devices_dirty = true;

    state.video_audio_path = "ffmpeg";
    state.media_ffmpeg_enabled = true;
    diagnostics::logger(kLogTarget)
        ->info("Engine audio path initialized media_ffmpeg_enabled={} audio_backend_name={} video_audio_path={}",
               state.media_ffmpeg_enabled, json::debug_quoted(state.audio_backend_name),
               json::debug_quoted(state.video_audio_path));

    make_default_audio_binding();
}

Engine::~Engine() {
    // Anything raised while the members below are torn down is dropped.
    event_sender.reset();
}

void Engine::make_default_audio_binding() {
    audio::OutputDeviceConfig inventory =
        environment.output_devices ? environment.output_devices->output_inventory() : audio::OutputDeviceConfig{};
    if (audio_bindings.empty()) {
        const audio::OutputDeviceInfo* device = nullptr;
        for (const auto& d : inventory.devices) {
            if (d.is_default) {
                device = &d;
                break;
            }
        }
        if (!device && !inventory.devices.empty()) device = &inventory.devices.front();

        const audio::AudioBus* bus = nullptr;
        for (const auto& b : audio_buses) {
            if (b.role == audio::AudioBusRole::main) {
                bus = &b;
                break;
            }
        }
        if (!bus && !audio_buses.empty()) bus = &audio_buses.front();

        if (device && bus) {
            const std::uint16_t channels = device->channels && *device->channels <= 1 ? 1 : 2;
            auto binding = audio::AudioOutputBinding::make(bus->id, *device, 0, channels);
            binding.required = false;
            audio_bindings.set_binding(std::move(binding));
            save_audio_bindings();
        }
    }
    state.audio_bindings = audio_bindings.resolve_all(audio_buses, inventory.devices);
    output_device_config = std::move(inventory);
}

void Engine::save_audio_bindings() {
    if (!audio_binding_store) return;
    if (auto saved = audio_binding_store->save(project_path, audio_bindings.bindings()); !saved) {
        diagnostics::logger(kLogTarget)->warn("Failed to save audio bindings: {}", saved.error());
    }
}

void Engine::shutdown() {
    // Set directly: shutting down is not a change the snapshot is rebuilt for.
    state.engine_status = EngineStatus::shutting_down;
    diagnostics::logger(kLogTarget)->info("Engine shutting down");
    mtc_input_stop_listener();
    mtc_last_error.reset();
}

void Engine::mtc_input_stop_listener() {
    mtc_device_label.reset();
    mtc_stop_requested = false;
}

void Engine::set_show_lock(bool locked) {
    if (locked) {
        if (!show_locked) {
            ++advisory_generation;
            clear_deferred_advisory_jobs();
        }
        show_locked = true;
    } else {
        show_locked = false;
        stop_active_cue_ltc_internal(std::nullopt);
    }
    analysis_throttled = locked;
    sync_state();
}

void Engine::clear_deferred_advisory_jobs() {
    deferred_beat_grid_jobs.clear();
    deferred_first_beat_jobs.clear();
}

void Engine::stop_active_cue_ltc_internal(const std::optional<cue::CueId>& cue_id) {
    if (!active_cue_ltc_output) return;
    if (cue_id && active_cue_ltc_output->cue_id != cue_id->text) return;
    const timecode::ActiveCueLtcOutput output = std::move(*active_cue_ltc_output);
    active_cue_ltc_output.reset();
    if (!output.device_name) {
        if (audio_backend) audio_backend->stop(output.voice_id);
    } else if (auto it = device_backends.find(*output.device_name); it != device_backends.end() && it->second) {
        it->second->stop(output.voice_id);
    }
    cue_ltc_runtime = timecode::CueLtcRuntimeStatus{};
}

const cue::Cue* Engine::get_cue(const cue::CueId& id) const { return cue_list.find(id); }

std::uint64_t Engine::engine_ms(util::MonoTime instant) const {
    if (instant <= started_at) return 0;
    return util::ms_between(started_at, instant);
}

std::uint64_t Engine::engine_now_ms() const { return engine_ms(environment.clock->now_mono()); }

timecode::LtcInputSummary Engine::ltc_input_status() const {
    // The LTC input starts disabled: its capture is configured on request.
    return timecode::LtcInputSummary{};
}

output::ProgramOutputState& Engine::program_output_for_id_mut(const std::string& output_id) {
    return state.program_output[output_id];
}

output::ProgramOutputState& Engine::main_program_output_mut() {
    return program_output_for_id_mut(std::string(output::kMainOutputId));
}

}  // namespace tiberlin::core
