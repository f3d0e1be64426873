#pragma once
// The requests that write and read show files (project.save,
// engine.autosave, project.load): the engine lock is held for the view and
// for the outcome, never for the text or the file work in between
// (core/engine/show/show_file_writes.hpp, project_load.hpp). A save's view
// is taken in its turn; its text is written on the server's file-work thread
// (Outcome::file_work), in the order the views were taken, while later
// requests are served; its reply comes when the file is written.

#include <any>

#include "ipc/server/method.hpp"

namespace tiberlin::ipc::server {

Outcome save_project_file(MethodCall& call);
Outcome write_autosave_file(MethodCall& call);

// project.load: the file is read and parsed by the prepare step, before the
// engine lock; the media that moved with it are looked for and the media
// files probed with the lock let go; the show is replaced under it.
std::any read_project_before_load(const Params& params);
Outcome load_project_file(MethodCall& call);

}  // namespace tiberlin::ipc::server
