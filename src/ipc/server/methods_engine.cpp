// The engine family: the front end's transport controls and its general
// questions to the engine. Each method reads its parameters, calls one
// engine operation and answers with its outcome.

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/state/engine_state.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "version/version.hpp"

namespace tiberlin::ipc::server {

namespace {

// The longest fade a stop may be given.
constexpr std::uint64_t kMaxStopFadeMs = 30'000;

Outcome ping(MethodCall&) { return Outcome::value("pong"); }

Outcome get_version(MethodCall& call) { return Outcome::value(json::to_value(call.engine().state.version_info)); }

Outcome get_state(MethodCall& call) {
    core::Engine& engine = call.engine();
    // The snapshot's clock is current to the millisecond of the request.
    engine.state.engine_monotonic_ms = engine.engine_now_ms();
    // Written straight to text: the state holds every cue, whole.
    return Outcome::rendered(core::engine_state_to_json(engine.state));
}

Outcome get_stop_fade_ms(MethodCall& call) { return Outcome::value(call.engine().stop_fade_ms); }

Outcome set_stop_fade_ms(MethodCall& call) {
    core::Engine& engine = call.engine();
    engine.stop_fade_ms = std::min(call.params().unsigned_integer("fade_ms").value_or(0), kMaxStopFadeMs);
    engine.sync_state();
    return Outcome::null();
}

Outcome set_show_lock(MethodCall& call) {
    auto locked = call.params().boolean("locked");
    if (!locked) return Outcome::invalid_params("Missing locked");
    call.engine().set_show_lock(*locked);
    return Outcome::null();
}

Outcome shutdown(MethodCall& call) {
    call.engine().shutdown();
    return Outcome::null();
}

// One answer for both names the front end asks with.
Outcome journal_state(MethodCall& call) { return Outcome::value(json::to_value(call.engine().journal_status())); }

json::Value as_is(json::Value value) { return value; }

Outcome undo(MethodCall& call) { return Outcome::from(call.engine().undo(), as_is); }

Outcome redo(MethodCall& call) { return Outcome::from(call.engine().redo(), as_is); }

// Transport. The dispatcher has opened the correlated command already.

Outcome go(MethodCall& call) { return Outcome::from(call.engine().go()); }

constexpr Method kEngineMethods[] = {
    {"engine.get_state", Gate::open, kUncorrelated, get_state},
    {"engine.get_stop_fade_ms", Gate::open, kUncorrelated, get_stop_fade_ms},
    {"engine.get_version", Gate::open, kUncorrelated, get_version},
    {"engine.go", Gate::open, "go", go},
    {"engine.journal_state", Gate::open, kUncorrelated, journal_state},
    {"engine.ping", Gate::open, kUncorrelated, ping},
    {"engine.redo", Gate::open, kUncorrelated, redo},
    {"engine.set_show_lock", Gate::open, kUncorrelated, set_show_lock},
    {"engine.set_stop_fade_ms", Gate::open, kUncorrelated, set_stop_fade_ms},
    {"engine.shutdown", Gate::open, kUncorrelated, shutdown},
    {"engine.undo", Gate::open, kUncorrelated, undo},
    {"history.get_state", Gate::open, kUncorrelated, journal_state},
};

}  // namespace

MethodFamily engine_methods() { return kEngineMethods; }

}  // namespace tiberlin::ipc::server
