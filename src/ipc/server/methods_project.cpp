// The project family: files, profiles and audio buses of the show.

#include "ipc/server/methods.hpp"

namespace tiberlin::ipc::server {

MethodFamily project_methods() { return {}; }

}  // namespace tiberlin::ipc::server
