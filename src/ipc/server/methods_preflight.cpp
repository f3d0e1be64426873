// The preflight family: the check of a show before it runs. It answers
// while the show is locked, since that is when an operator asks.

#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/validation/preflight_view.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "preflight/preflight_issue.hpp"

namespace tiberlin::ipc::server {

namespace {

// The checks read media files and walk every cue: they run on a view with
// the engine lock let go, and only their outcome is handed back under it.
Outcome preflight_check(MethodCall& call) {
    const core::PreflightView view = call.engine().preflight_view();
    call.release_lock();
    const preflight::PreflightResult result = core::run_preflight(view);
    json::Value reply = json::to_value(result);
    call.lock_again();
    call.engine().settle_preflight(result.errors.empty());
    return Outcome::value(std::move(reply));
}

constexpr Method kPreflightMethods[] = {
    {"preflight.check", Gate::open, kUncorrelated, preflight_check},
};

}  // namespace

MethodFamily preflight_methods() { return kPreflightMethods; }

}  // namespace tiberlin::ipc::server
