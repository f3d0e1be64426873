/*
 * Loading runs in two steps: a read that leaves the outputs untouched, and an install that puts
 * the result into them, so the two can be run apart. The install also notes whether the read
 * failed, and the automatic binding of the main bus consults that note before it saves, so a load
 * has to come first. Failed saves, and failed reads handed to the install, end as warnings in the
 * log.
 */
#include "core/engine/outputs/binding_files.hpp"

#include <algorithm>

#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "diagnostics/logging.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kBindingFilesLogTarget = "tiberlin::core::engine";

void log_failed_binding_save(const Result<void>& saved) {
    if (!saved) diagnostics::logger(kBindingFilesLogTarget)->warn("Failed to save audio bindings: {}", saved.error());
}

}  // namespace

Result<audio::AudioBindingMap> read_audio_bindings(const std::optional<audio::AudioBindingStore>& store,
                                                   const std::optional<std::string>& project_path) {
    if (!store) return audio::AudioBindingMap{};
    return store->load(project_path);
}

void install_audio_bindings(AudioOutputs& audio, Result<audio::AudioBindingMap> loaded) {
    // Set on success too, so a good load clears the mark that an earlier project's damaged file
    // left.
    audio.note_bindings_file_unusable(!loaded);
    if (!loaded) {
        diagnostics::logger(kBindingFilesLogTarget)->warn("Failed to load audio bindings: {}", loaded.error());
        // The previous project's bindings must not carry over to a show whose own could not be
        // read.
        audio.replace_bindings({});
        return;
    }
    audio.replace_bindings(std::move(*loaded));
}

void load_audio_bindings(AudioOutputs& audio, const std::optional<std::string>& project_path) {
    install_audio_bindings(audio, read_audio_bindings(audio.binding_store(), project_path));
}

void save_audio_bindings(const AudioOutputs& audio, const std::optional<std::string>& project_path) {
    log_failed_binding_save(audio.save_bindings(project_path));
}

std::optional<audio::AudioOutputBinding> bind_unbound_main_bus(AudioOutputs& audio,
                                                               const std::vector<audio::AudioBus>& buses,
                                                               const std::optional<std::string>& project_path) {
    const auto main = std::ranges::find(buses, audio::AudioBusRole::main, &audio::AudioBus::role);
    // The test for an empty list comes before front(), which needs an element.
    const audio::AudioBus* bus = main != buses.end() ? &*main : buses.empty() ? nullptr : &buses.front();
    if (!bus || audio.bindings().contains(bus->id)) return std::nullopt;
    const std::vector<audio::OutputDeviceInfo>& devices = audio.listed_devices();
    const auto chosen = std::ranges::find(devices, true, &audio::OutputDeviceInfo::is_default);
    const audio::OutputDeviceInfo* device = chosen != devices.end() ? &*chosen
                                            : devices.empty()       ? nullptr
                                                                    : &devices.front();
    if (!device) return std::nullopt;
    // An unknown channel count is taken as stereo: no count or 8 gives 2, while 1 or 0 gives 1.
    const std::uint16_t channels = device->channels && *device->channels <= 1 ? 1 : 2;
    audio::AudioOutputBinding binding = audio::AudioOutputBinding::make(bus->id, *device, 0, channels);
    binding.required = false;
    audio.set_binding(binding);
    if (!audio.bindings_file_unusable()) save_audio_bindings(audio, project_path);
    return binding;
}

void bind_main_bus_of_opened_show(AudioOutputs& audio, const std::vector<audio::AudioBus>& buses,
                                  const std::optional<std::string>& project_path) {
    const auto bound = bind_unbound_main_bus(audio, buses, project_path);
    if (!bound) return;
    // The warning shows the bus by name, so the id in the binding is looked up again among the
    // same buses.
    const auto bus = std::ranges::find(buses, bound->bus_id, &audio::AudioBus::id);
    diagnostics::logger(kBindingFilesLogTarget)
        ->warn("Bus '{}' had no device binding on this workstation; bound to the default output device '{}'",
               bus != buses.end() ? bus->name : bound->bus_id, bound->device_name_label);
}

// Works from the values this struct holds and reads nothing from AudioOutputs, so the bindings
// there may change between the request and the write.
void BindingsWrite::write() const { log_failed_binding_save(store.save(project_path, bindings)); }

}  // namespace tiberlin::core
