#pragma once
// The main audio backend is opened when something first needs to play, not
// at start-up; a failure is kept so that every later start reports it
// without asking the device again.

namespace tiberlin::core {

class Engine;

// Opens the backend on the selected device unless one is open or the last
// attempt failed.
void open_audio_backend_if_missing(Engine& engine);

}  // namespace tiberlin::core
