// Seek and scrub: moving the playhead of a running cue.

#include "ipc/server/methods.hpp"

namespace tiberlin::ipc::server {

MethodFamily cue_playback_methods() { return {}; }

}  // namespace tiberlin::ipc::server
