// The preflight family: the check of a show before it runs. It answers
// while the show is locked, since that is when an operator asks.

#include "core/engine/engine.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "preflight/preflight_issue.hpp"

namespace tiberlin::ipc::server {

namespace {

Outcome preflight_check(MethodCall& call) { return Outcome::value(json::to_value(call.engine().preflight_check())); }

constexpr Method kPreflightMethods[] = {
    {"preflight.check", Gate::open, kUncorrelated, preflight_check},
};

}  // namespace

MethodFamily preflight_methods() { return kPreflightMethods; }

}  // namespace tiberlin::ipc::server
