// Where this workstation's audio goes: the output device (choosing another
// rebuilds the backend), the bindings of the show's buses to device
// channels (saved at once and resolved again after every change), the
// device listing and the backend's voice census.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "audio/backend.hpp"
#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/binding_files.hpp"
#include "core/engine/outputs/device_watch.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/cue_timer.hpp"
#include "json/describe.hpp"
#include "json/value.hpp"
#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_builder.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

// The limit is inclusive: a delay of 10000 passes and 10000.5 is refused. The refusal text in
// set_audio_binding spells out 10000 on its own, so both have to change together.
constexpr float kMaxBindingDelayMs = 10000.0f;

// Events built here are marked as the operator's doing and as a success, so callers emit them only
// after the binding has been changed.
runtime_events::RuntimeEventBuilder binding_event(runtime_events::RuntimeEventType type, std::string detail) {
    using namespace runtime_events;
    RuntimeEventBuilder event(type, RuntimeEventSource::operator_, RuntimeEventResult::success);
    event.detail(std::move(detail));
    return event;
}

}  // namespace

// Every refusal comes before switch_device, so a failed call leaves the running backend and the
// selected device as they were. No name skips the search in the list and hands the empty choice to
// the factory.
Result<void> Engine::set_output_device(std::optional<std::string> device_name) {
    // The switch destroys the main backend, and with it the voices it plays, so one timer in an
    // active phase is enough to refuse.
    for (const auto& [id, timer] : playback().timers()) {
        if (is_active_phase(timer.phase)) return fail("Stop all playback before switching output device");
    }
    if (outputs().ltc().test_playing()) return fail("Stop LTC test output before switching output device");
    if (!environment().audio_backend_factory) return fail(std::string(kNoAudioBackendText));
    if (device_name) {
        // The choice is checked against the devices as they are now, and
        // that look becomes the list everything goes by.
        look_at_output_devices_now();
        // Taken after the look, because the look may replace the list this reference leads to.
        const auto& devices = outputs().audio().listed_devices();
        if (std::ranges::find(devices, *device_name, &audio::OutputDeviceInfo::name) == devices.end()) {
            // The backend would fall back to the default device and ignore
            // every binding; the operator keeps the device and bindings they had.
            return fail(fmt::format("Selected output device '{}' not found", *device_name));
        }
    }
    // The new backend is created while the old one still exists: if the factory fails, the old one
    // simply stays in use.
    auto created = environment().audio_backend_factory(device_name);
    if (!created) return fail(std::move(created.error()));

    outputs().audio().switch_device(std::move(device_name), std::move(*created));
    // This second look has to follow the switch: the probe asks about the selected device, which
    // is the new one only from here on.
    look_at_output_devices_now();
    sync_state();
    return {};
}

const std::optional<std::string>& Engine::selected_output_device() const { return outputs().audio().selected_device(); }

// Before the first device look this gives an empty listing. The selected name is filled in from
// the current choice, whatever the stored list says.
audio::OutputDeviceConfig Engine::list_output_devices() const {
    audio::OutputDeviceConfig config = outputs().audio().device_list().value_or(audio::OutputDeviceConfig{});
    config.selected_device_name = outputs().audio().selected_device();
    return config;
}

// All checks run before the binding is stored, so a refused call changes neither the bindings nor
// their file. The device is looked for in the last listing taken, without a new look at the
// hardware.
Result<audio::ResolvedAudioBinding> Engine::set_audio_binding(const std::string& bus_id, const std::string& device_name,
                                                              std::uint16_t first_channel, std::uint16_t channel_count,
                                                              bool enabled, float delay_ms, bool required,
                                                              std::optional<std::vector<std::uint16_t>> channel_map) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const audio::AudioBus* bus = show().find_audio_bus(bus_id);
    if (!bus) return fail(fmt::format("Bus '{}' not found", bus_id));
    // The iterator found below points into this local copy, so the copy has to live until the
    // binding is built, and a change of the stored list cannot invalidate it.
    const audio::OutputDeviceConfig inventory = list_output_devices();
    const auto device = std::ranges::find(inventory.devices, device_name, &audio::OutputDeviceInfo::name);
    if (device == inventory.devices.end()) return fail(fmt::format("Device '{}' not available", device_name));
    // Checked ahead of the range: NaN compares false with both limits and would pass the next two
    // tests.
    if (!std::isfinite(delay_ms)) return fail("delay_ms must be a finite number");
    if (delay_ms < 0.0f) return fail("delay_ms must not be negative");
    if (delay_ms > kMaxBindingDelayMs) return fail(fmt::format("delay_ms must not exceed {} ms", 10000));

    audio::AudioOutputBinding binding = audio::AudioOutputBinding::make(bus_id, *device, first_channel, channel_count);
    // An explicit map replaces the one that make chose, but only once it has been checked against
    // the channel count and the device's channels. Without one, the binding keeps what make gave
    // it.
    if (channel_map) {
        if (auto valid =
                audio::AudioOutputBinding::validate_explicit_map(*channel_map, channel_count, device->channels);
            !valid)
            return fail(std::move(valid.error()));
        binding.channel_map = std::move(channel_map);
    }
    binding.enabled = enabled;
    binding.required = required;
    binding.delay_ms = delay_ms;

    // Copied for the event text, so that the bus pointer is not needed once the refresh and the
    // state sync have run.
    const std::string bus_name = bus->name;
    outputs().audio().set_binding(std::move(binding));
    save_bindings_file();
    // Resolved after set_binding, so the answer reflects the new binding. The same result supplies
    // the status in the event and is returned to the caller.
    audio::ResolvedAudioBinding resolved = outputs().audio().resolved_binding(*bus);
    refresh_audio_bindings();
    sync_state();
    emit_runtime_event(
        binding_event(runtime_events::RuntimeEventType::audio_binding_changed,
                      fmt::format("{} -> {} {}", bus_name, device_name, json::debug_name(resolved.status))));
    return resolved;
}

// Only an unknown bus is refused. A known bus without a binding goes through the same steps, so
// the file is still saved and the event still sent.
Result<void> Engine::remove_audio_binding(const std::string& bus_id) {
    if (!show().find_audio_bus(bus_id)) return fail(fmt::format("Bus '{}' not found", bus_id));
    outputs().audio().remove_binding(bus_id);
    save_bindings_file();
    refresh_audio_bindings();
    sync_state();
    emit_runtime_event(binding_event(runtime_events::RuntimeEventType::audio_binding_removed,
                                     fmt::format("Binding removed for bus {}", bus_id)));
    return {};
}

// Worked out afresh at each call from the show's buses and the last device list taken; it does not
// look at the devices itself.
std::vector<audio::ResolvedAudioBinding> Engine::resolve_audio_bindings_now() const {
    return outputs().audio().resolved_bindings(show().audio_buses());
}

// Looks on the calling thread and applies the result before returning, unlike
// watch_output_devices, which picks up looks asked for earlier. Without a device inventory the
// look is empty but still applied, so a search by name then finds nothing.
void Engine::look_at_output_devices_now() {
    DeviceLook look;
    if (environment().output_devices) {
        look.inventory = environment().output_devices->output_inventory();
        look.output_info = environment().output_devices->probe_output_device_info(outputs().audio().selected_device());
    }
    // Notes which device the probe described, since take_device_look keeps the details only if
    // that device is still the selected one.
    look.described_for = outputs().audio().selected_device();
    apply_device_look(std::move(look));
}

// Bindings are refreshed only when the look changed the device list. AudioOutputs keeps no
// factory, so it is told here whether another attempt at opening a backend could work.
void Engine::apply_device_look(DeviceLook look) {
    const bool backend_can_open = static_cast<bool>(environment().audio_backend_factory);
    if (outputs().audio().take_device_look(std::move(look), backend_can_open)) refresh_audio_bindings();
}

void Engine::report_lost_outputs() {
    using namespace runtime_events;
    AudioOutputs::OutputLossChange change = outputs().audio().look_at_lost_outputs();
    // Only changes since the last look are listed, so an output that stays lost causes no further
    // events or state syncs.
    if (change.lost.empty() && change.back.empty()) return;
    for (const audio::LostOutput& lost : change.lost) {
        const std::string text = audio::lost_output_text(lost.device, lost.reason);
        engine_log()->error("{}", text);
        RuntimeEventBuilder event(RuntimeEventType::endpoint_disconnected, RuntimeEventSource::engine,
                                  RuntimeEventResult::failed);
        event.detail(text);
        emit_runtime_event(std::move(event));
        // A cue's own voice is keyed by its id, its voice tracks' by
        // "{cue}#{track}".
        std::set<std::string> cues;
        // For "7#2" this keeps "7"; without a '#', find gives npos and substr keeps the whole
        // name. The set merges a cue's own voice with its tracks, so the cue gets one error per
        // lost output.
        for (const std::string& voice : lost.voices) cues.insert(voice.substr(0, voice.find('#')));
        for (const std::string& cue : cues) {
            const cue::CueId id{cue};
            // The timer is looked up at each turn, so a cue that has none by then is passed over.
            if (cue_timer(id)) handle_playback_error(id, text);
        }
    }
    // A returned device is only logged and announced here; no cue is started again.
    for (const std::string& device : change.back) {
        engine_log()->info("Audio output device '{}' is back", device);
        RuntimeEventBuilder event(RuntimeEventType::endpoint_connected, RuntimeEventSource::engine,
                                  RuntimeEventResult::success);
        event.detail(fmt::format("Audio output device '{}' is back", device));
        emit_runtime_event(std::move(event));
    }
    sync_state();
}

void Engine::watch_output_devices() {
    report_lost_outputs();
    const auto& interval = environment().device_watch_interval;
    // Without an interval or an inventory there is no periodic look, but lost outputs have already
    // been reported above.
    if (!interval || !environment().output_devices) return;
    const util::MonoTime now = environment().clock->now_mono();
    // The look handed back was requested on an earlier call, so a change in the devices shows up
    // here a tick or more after it was asked about.
    if (auto look = outputs().audio().watch_devices(environment().output_devices, now, *interval))
        apply_device_look(std::move(*look));
}

json::Value Engine::debug_voice_census() const {
    const audio::AudioBackend* backend = outputs().audio().backend();
    return backend ? backend->debug_voice_census() : json::Value();
}

// The write is either done at once or left as a callable for later. Each one left replaces the one
// before it, so after two quick changes only the second is still waiting. Without a store nothing
// is left, and the call goes on to save_audio_bindings.
void Engine::save_bindings_file() {
    const AudioOutputs& audio = outputs().audio();
    if (leaving_file_writes_ && audio.binding_store()) {
        left_bindings_write_ =
            [write = BindingsWrite{*audio.binding_store(), show().project_path(), audio.bindings()}] { write.write(); };
        return;
    }
    save_audio_bindings(audio, show().project_path());
}

}  // namespace tiberlin::core
