#pragma once
// The requests that write show files (project.save, engine.autosave): the
// engine lock is held for the view and for the outcome, never for the text
// or the file work in between (core/engine/show/show_file_writes.hpp).

#include "ipc/server/method.hpp"

namespace tiberlin::ipc::server {

Outcome save_project_file(MethodCall& call);
Outcome write_autosave_file(MethodCall& call);

}  // namespace tiberlin::ipc::server
