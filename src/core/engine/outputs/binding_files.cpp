#include "core/engine/outputs/binding_files.hpp"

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
    BindingWritesAfterUnlock* after = BindingWritesAfterUnlock::current();
    if (after && audio.binding_store()) {
        after->leave({*audio.binding_store(), project_path, audio.bindings()});
        return;
    }
    log_failed_binding_save(audio.save_bindings(project_path));
}

void BindingsWrite::write() const { log_failed_binding_save(store.save(project_path, bindings)); }

}  // namespace tiberlin::core
