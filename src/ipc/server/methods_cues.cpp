// The cue family: creating, editing, moving and reading cues.

#include "ipc/server/methods.hpp"

namespace tiberlin::ipc::server {

MethodFamily cue_methods() { return {}; }

}  // namespace tiberlin::ipc::server
