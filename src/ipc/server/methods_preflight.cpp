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

Outcome preflight_check(MethodCall& call) {
    json::Value reply;
    check_preflight(call, &reply);
    return Outcome::value(std::move(reply));
}

constexpr Method kPreflightMethods[] = {
    {"preflight.check", Gate::open, kUncorrelated, preflight_check},
};

}  // namespace

// The checks read media files and walk every cue: they run on a view with
// the engine lock let go, and only their outcome is handed back under it.
bool check_preflight(MethodCall& call, json::Value* reply) {
    return call.run(Staged{.taken = call.engine().preflight_view(),
                           .work =
                               [reply](const core::PreflightView& view) {
                                   const preflight::PreflightResult result = core::run_preflight(view);
                                   if (reply) *reply = json::to_value(result);
                                   return result.errors.empty();
                               },
                           .commit =
                               [&call](bool passing) {
                                   call.engine().settle_preflight(passing);
                                   return passing;
                               }});
}

MethodFamily preflight_methods() { return kPreflightMethods; }

}  // namespace tiberlin::ipc::server
