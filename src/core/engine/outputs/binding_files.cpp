#include "core/engine/outputs/binding_files.hpp"

#include "core/engine/outputs/audio_outputs.hpp"
#include "diagnostics/logging.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kBindingFilesLogTarget = "tiberlin::core::engine";

}  // namespace

Result<audio::AudioBindingMap> read_audio_bindings(const std::optional<audio::AudioBindingStore>& store,
                                                   const std::optional<std::string>& project_path) {
    if (!store) return audio::AudioBindingMap{};
    return store->load(project_path);
}

void install_audio_bindings(AudioOutputs& audio, Result<audio::AudioBindingMap> loaded) {
    if (!loaded) {
        diagnostics::logger(kBindingFilesLogTarget)->warn("Failed to load audio bindings: {}", loaded.error());
        audio.replace_bindings({});
        return;
    }
    audio.replace_bindings(std::move(*loaded));
}

void load_audio_bindings(AudioOutputs& audio, const std::optional<std::string>& project_path) {
    install_audio_bindings(audio, read_audio_bindings(audio.binding_store(), project_path));
}

void save_audio_bindings(const AudioOutputs& audio, const std::optional<std::string>& project_path) {
    if (auto saved = audio.save_bindings(project_path); !saved) {
        diagnostics::logger(kBindingFilesLogTarget)->warn("Failed to save audio bindings: {}", saved.error());
    }
}

}  // namespace tiberlin::core
