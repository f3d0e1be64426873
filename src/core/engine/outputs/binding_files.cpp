#include "core/engine/outputs/binding_files.hpp"

#include "core/engine/outputs/audio_outputs.hpp"
#include "diagnostics/logging.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kBindingFilesLogTarget = "tiberlin::core::engine";

thread_local BindingWritesAfterUnlock* binding_writes_after_unlock = nullptr;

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
        after->leave(*audio.binding_store(), project_path, audio.bindings());
        return;
    }
    log_failed_binding_save(audio.save_bindings(project_path));
}

BindingWritesAfterUnlock::BindingWritesAfterUnlock() : outer_(binding_writes_after_unlock) {
    binding_writes_after_unlock = this;
}

BindingWritesAfterUnlock::~BindingWritesAfterUnlock() {
    binding_writes_after_unlock = outer_;
    write();
}

BindingWritesAfterUnlock* BindingWritesAfterUnlock::current() { return binding_writes_after_unlock; }

void BindingWritesAfterUnlock::leave(audio::AudioBindingStore store, std::optional<std::string> project_path,
                                     audio::AudioBindingMap bindings) {
    left_.emplace(Write{std::move(store), std::move(project_path), std::move(bindings)});
}

void BindingWritesAfterUnlock::write() {
    if (!left_) return;
    Write left = std::move(*left_);
    left_.reset();
    log_failed_binding_save(left.store.save(left.project_path, left.bindings));
}

}  // namespace tiberlin::core
