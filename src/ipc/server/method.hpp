#pragma once
// What every request method is made of: one row of the method table (its
// name, whether the show lock refuses it, the detail of the correlated
// command it opens) and a handler that reads its parameters, calls the
// engine and says what to answer. A method that must read a file first
// (project.load) also has a prepare step, run before the engine lock is
// taken, whose result the handler finds in its call.
//
// A family of methods is one file of rows (methods_engine.cpp, ...):
//
//   Outcome set_show_lock(MethodCall& call) {
//       auto locked = call.params().boolean("locked");
//       if (!locked) return Outcome::invalid_params("Missing locked");
//       call.engine().set_show_lock(*locked);
//       return Outcome::null();
//   }
//   constexpr Method kRows[] = {
//       {"engine.set_show_lock", Gate::open, kUncorrelated, set_show_lock},
//       {"engine.go", Gate::open, "go", go},
//   };

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ipc/server/engine_handle.hpp"
#include "ipc/server/params.hpp"
#include "ipc/types/json_rpc.hpp"
#include "json/spliced_text.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace tiberlin::ipc::server {

struct Waiting;

// What a method answers: a result (a value, or compact JSON text already
// rendered) or an error with its code; or, for a request that waits on the
// network or a device, the wait that will give one (Outcome::later).
class Outcome {
public:
    static Outcome null() { return Outcome(json::Value()); }
    static Outcome value(json::Value v) { return Outcome(std::move(v)); }
    // `compact_json` must be the text writing the result value would give.
    static Outcome rendered(json::SplicedText compact_json) { return Outcome(Rendered{std::move(compact_json)}); }
    static Outcome error(std::int32_t code, std::string message) {
        return Outcome(JsonRpcError{code, std::move(message), std::nullopt});
    }
    // -32602 with the method's short text ("Missing id").
    static Outcome invalid_params(std::string message) { return error(error_code::invalid_params, std::move(message)); }
    // -32000 with the engine's text, unchanged.
    static Outcome engine_error(std::string message) { return error(error_code::engine_error, std::move(message)); }

    // Null on success, else the engine's error.
    static Outcome from(Result<void> result) {
        if (!result) return engine_error(std::move(result.error()));
        return null();
    }
    // The value in its JSON form on success, else the engine's error.
    template <class T, class ToJson>
    static Outcome from(Result<T> result, ToJson&& to_json) {
        if (!result) return engine_error(std::move(result.error()));
        return value(std::forward<ToJson>(to_json)(std::move(*result)));
    }

    // The rest of the request runs later, without the engine lock and
    // without holding up the request loop; its outcome is the reply.
    static Outcome later(std::move_only_function<Outcome(const EngineHandle&, std::stop_token)> wait);
    // The same for file work (a save written, a state rendered from the view
    // the handler took): it runs on the server's one file-work thread, after
    // the file work of the requests before it, and is never cancelled, so
    // files are written in the order their views were taken and a save asked
    // for is made before the process ends.
    static Outcome file_work(std::move_only_function<Outcome(const EngineHandle&, std::stop_token)> work);

    // The wait of a waiting outcome, taken out of it; null for any other.
    std::shared_ptr<Waiting> take_waiting();
    const JsonRpcError* error() const { return std::get_if<JsonRpcError>(&data_); }
    const json::Value* result() const { return std::get_if<json::Value>(&data_); }

    JsonRpcResponse into_response(std::uint64_t id) &&;

private:
    struct Rendered {
        json::SplicedText text;
    };
    explicit Outcome(json::Value v) : data_(std::move(v)) {}
    explicit Outcome(Rendered r) : data_(std::move(r)) {}
    explicit Outcome(JsonRpcError e) : data_(std::move(e)) {}
    explicit Outcome(std::shared_ptr<Waiting> w) : data_(std::move(w)) {}

    std::variant<json::Value, Rendered, JsonRpcError, std::shared_ptr<Waiting>> data_;
};

// The part of a request that waits on the network or a device. It runs on a
// thread of the server's own, with the engine unlocked (it takes the lock
// itself for what it applies to the engine), and gives the request's
// outcome. A stop is requested at shutdown: the wait then ends as soon as it
// can, answering as a cancelled request does.
struct Waiting {
    std::move_only_function<Outcome(const EngineHandle&, std::stop_token)> wait;
    bool file_work = false;  // Outcome::file_work
};

inline Outcome Outcome::later(std::move_only_function<Outcome(const EngineHandle&, std::stop_token)> wait) {
    return Outcome(std::make_shared<Waiting>(Waiting{std::move(wait)}));
}

inline Outcome Outcome::file_work(std::move_only_function<Outcome(const EngineHandle&, std::stop_token)> work) {
    return Outcome(std::make_shared<Waiting>(Waiting{std::move(work), true}));
}

// A stage an operation does not have.
struct NoStage {};

// What an operation that may have nothing to do beside the lock takes.
template <class T>
struct MaybeWork {
    std::optional<T> taken;
};
template <class T>
MaybeWork<T> maybe_work(std::optional<T> taken) {
    return {std::move(taken)};
}
template <class T>
MaybeWork<T> maybe_work(bool any, T taken) {
    if (!any) return {};
    return {std::move(taken)};
}

// One operation that crosses the engine lock, in the four stages the lock
// gives it, run by `MethodCall::run`:
// - `taken`, what the work needs, copied out under the lock (a later stage
//   that asks for it is given it first; without a work, in place of what
//   the work found);
// - `work(taken)` beside the lock: a file, a device, a check over every
//   cue; it must not touch the engine, and the tick, never another request,
//   may run meanwhile. A `MaybeWork` taken empty has no work: the lock is
//   kept and what the work would have found is value-initialised;
// - `commit(found)`, or `commit(taken, found)`, under the lock again, taken
//   again whether the work returned or threw (without a commit the request
//   goes on under it, unless it has a release);
// - `release(done)` once the lock is let go for the rest of the request:
//   what the operation replaced (an old show) goes after the lock, and a
//   large reply is rendered without it.
template <class Taken, class Work = NoStage, class Commit = NoStage, class Release = NoStage>
struct Staged {
    Taken taken;
    Work work = {};
    Commit commit = {};
    Release release = {};
};

namespace staged_detail {
template <class T>
inline constexpr bool is_maybe = false;
template <class T>
inline constexpr bool is_maybe<MaybeWork<T>> = true;

// `f`'s result, a void one as std::monostate, so every stage has a value.
template <class F, class... A>
auto call_on(F& f, A&&... a) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, A...>>) {
        std::invoke(f, std::forward<A>(a)...);
        return std::monostate{};
    } else {
        return std::invoke(f, std::forward<A>(a)...);
    }
}
// A later stage given what the one before gave (nothing for a void one),
// after what the operation took when it asks for that too.
template <class F, class Taken, class T>
auto next_stage(F& f, Taken& taken, T&& found) {
    constexpr bool given = !std::is_same_v<std::decay_t<T>, std::monostate>;
    if constexpr (given && std::is_invocable_v<F&, Taken&, T>) {
        return call_on(f, taken, std::forward<T>(found));
    } else if constexpr (given) {
        return call_on(f, std::forward<T>(found));
    } else if constexpr (std::is_invocable_v<F&, Taken&>) {
        return call_on(f, taken);
    } else {
        return call_on(f);
    }
}
}  // namespace staged_detail

// One request being executed: the locked engine, the parameters and what
// the method's prepare step gave (empty without one).
class MethodCall {
public:
    MethodCall(const EngineHandle& handle, EngineGuard guard, const json::Value& params, std::any prepared = {})
        : handle_(handle), guard_(std::move(guard)), params_(params), prepared_(std::move(prepared)) {}

    // Precondition: the lock is held (always, unless released below).
    core::Engine& engine() { return guard_->engine(); }
    const Params& params() const { return params_; }
    std::any& prepared() { return prepared_; }

    // Releases the engine lock and takes it again, so that a tick waiting
    // for it runs in between. For the methods that must not hold the lock
    // from their parameters to their engine call.
    void let_tick_run() {
        guard_.reset();
        guard_.emplace(lock_engine(handle_));
    }
    // Between the steps of a long edit: lets go of the engine lock and takes
    // it again, and when another thread is waiting for it (the tick, a
    // trigger), lets that thread have it first. Requests after this one
    // still wait: the request loop is here.
    void pause_for_waiters();
    // Runs `op`'s stages in order (see Staged) and gives what its last one
    // gave; what `op` holds goes after that, with the lock let go when the
    // operation has a release.
    template <class Taken, class Work, class Commit, class Release>
    auto run(Staged<Taken, Work, Commit, Release> op);
    bool holds_lock() const { return guard_.has_value(); }
    // The shared engine, for an operation that hands it to another thread.
    const EngineHandle& handle() const { return handle_; }

private:
    void lock_again() {
        if (!guard_) guard_.emplace(lock_engine(handle_));
    }
    // `work(taken)` with the lock let go; the lock is taken again after it
    // when `take_again`, whether it returned or threw.
    template <class Work, class Taken>
    auto beside(Work& work, Taken& taken, bool take_again) {
        guard_.reset();
        try {
            auto worked = staged_detail::call_on(work, taken);
            if (take_again) lock_again();
            return worked;
        } catch (...) {
            if (take_again) lock_again();
            throw;
        }
    }

    const EngineHandle& handle_;
    std::optional<EngineGuard> guard_;
    Params params_;
    std::any prepared_;
};

template <class Taken, class Work, class Commit, class Release>
auto MethodCall::run(Staged<Taken, Work, Commit, Release> op) {
    constexpr bool works = !std::is_same_v<Work, NoStage>;
    constexpr bool commits = !std::is_same_v<Commit, NoStage>;
    constexpr bool releases = !std::is_same_v<Release, NoStage>;
    // Only a release after the work leaves the lock let go from there on.
    [[maybe_unused]] constexpr bool takes_again = commits || !releases;
    auto found = [&] {
        if constexpr (!works) {
            return std::monostate{};
        } else if constexpr (staged_detail::is_maybe<Taken>) {
            using Found = decltype(staged_detail::call_on(op.work, *op.taken.taken));
            if (!op.taken.taken) return Found{};
            return beside(op.work, *op.taken.taken, takes_again);
        } else {
            return beside(op.work, op.taken, takes_again);
        }
    }();
    auto finish = [&](auto done) {
        if constexpr (releases) {
            guard_.reset();
            return staged_detail::next_stage(op.release, op.taken, std::move(done));
        } else {
            return done;
        }
    };
    if constexpr (commits) {
        return finish(staged_detail::next_stage(op.commit, op.taken, std::move(found)));
    } else {
        return finish(std::move(found));
    }
}

enum class Gate : bool {
    open,       // served whatever the show lock
    show_lock,  // an editing method: "Show is locked" while the lock is on
};

// The correlation detail of a method that opens no correlated command.
inline constexpr std::string_view kUncorrelated{};
// A row's `after_file_work`, said as such.
inline constexpr bool kAfterFileWork = true;

using Handler = Outcome (*)(MethodCall&);

// The handler `Edit` with the files it saves written once the engine lock
// is let go, before its reply: its edits leave their writes to the lock's
// AfterUnlock (a file synced to disk takes too long for the lock).
Outcome edit_written_after_unlock(MethodCall& call, Outcome (*edit)(MethodCall&));
template <Outcome (*Edit)(MethodCall&)>
Outcome written_after_unlock(MethodCall& call) {
    return edit_written_after_unlock(call, Edit);
}
// Work done without the engine lock, from the parameters alone: it must not
// touch the engine. It never refuses; a failure is part of its result, for
// the handler to answer in its turn.
using Prepare = std::any (*)(const Params&);

// One row of the method table.
struct Method {
    std::string_view name;  // matched exactly, case and all
    Gate gate = Gate::open;
    // The detail text of the correlated command the method opens when its
    // params carry a string correlation_id; empty for none.
    std::string_view correlation_detail = kUncorrelated;
    Handler handler = nullptr;
    Prepare prepare = nullptr;
    // Served once the file work of the requests before it is done: it reads
    // or replaces what that work writes or applies (the project file, the
    // autosave folder, the show's path and dirty flag).
    bool after_file_work = false;
};

using MethodFamily = std::span<const Method>;

}  // namespace tiberlin::ipc::server
