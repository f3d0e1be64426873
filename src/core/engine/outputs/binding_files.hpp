#pragma once
// This workstation's audio bindings on disk, one file per project (none: the
// untitled show): read at a load, a restore or a new project, written after
// a binding edit and at a save. A failure is logged and refuses nothing.
// A binding request writes its file once the engine lock is let go
// (Engine::leave_file_writes).

#include <optional>
#include <string>
#include <vector>

#include "audio/bindings.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

class AudioOutputs;

// The bindings file of the project at `project_path`, as the load installs
// it: no store or no file gives no bindings.
Result<audio::AudioBindingMap> read_audio_bindings(const std::optional<audio::AudioBindingStore>& store,
                                                   const std::optional<std::string>& project_path);
// A file that cannot be read or parsed leaves the show with no bindings.
void install_audio_bindings(AudioOutputs& audio, Result<audio::AudioBindingMap> loaded);
// Both of the above, for the project's path.
void load_audio_bindings(AudioOutputs& audio, const std::optional<std::string>& project_path);
// Writes the bindings when the store exists.
void save_audio_bindings(const AudioOutputs& audio, const std::optional<std::string>& project_path);

// The show's main bus (its first bus of role main, else its first bus),
// when this workstation has no binding for it, bound to the default output
// device (else the first listed) from channel 0 with 2 channels (1 on a
// mono device), enabled but not required, and saved unless the file there
// could not be used (a newer version's is never written over). The binding made; none
// when it had one, or there is no bus or no device.
std::optional<audio::AudioOutputBinding> bind_unbound_main_bus(AudioOutputs& audio,
                                                               const std::vector<audio::AudioBus>& buses,
                                                               const std::optional<std::string>& project_path);
// The same for a show just opened (loaded, made new or restored), with a
// warning: a show brought from another workstation sounds on this one's
// default device rather than not at all.
void bind_main_bus_of_opened_show(AudioOutputs& audio, const std::vector<audio::AudioBus>& buses,
                                  const std::optional<std::string>& project_path);

// What a write of the bindings file needs.
struct BindingsWrite {
    audio::AudioBindingStore store;
    std::optional<std::string> project_path;
    audio::AudioBindingMap bindings;

    // A failure is logged, as at once.
    void write() const;
};

}  // namespace tiberlin::core
