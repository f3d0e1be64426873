#include "ipc/server/engine_handle.hpp"

#include "core/engine/engine.hpp"
#include "diagnostics/logging.hpp"

namespace tiberlin::ipc::server {

EngineHandle make_engine_handle(std::unique_ptr<core::Engine> engine) {
    return std::make_shared<EngineCell>(std::move(engine));
}

EngineGuard lock_engine(const EngineHandle& handle) {
    EngineGuard guard(handle->lock());
    if (guard.was_poisoned()) {
        diagnostics::logger("tiberlin::ipc::server")->warn("Engine mutex was poisoned; recovering data");
    }
    return guard;
}

}  // namespace tiberlin::ipc::server
