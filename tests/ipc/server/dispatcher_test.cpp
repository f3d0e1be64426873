// The dispatcher's frame around every method: requests without id, exact
// names, the show-lock gate before any parameter is read, correlated
// commands, the outcome as result or error, and the engine lock.

#include "ipc/server/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "ipc/server/method_table.hpp"
#include "support/capture_sink.hpp"
#include "support/engine_test_view.hpp"
#include "support/runtime_records_view.hpp"

namespace tiberlin::ipc::server {
namespace {

using core::testing::Harness;
using core::testing::Outbox;
using diagnostics::Level;

// How often each test method ran, and what it read.
struct Calls {
    // Counts entries into the handler, including those it then refuses for a missing id, so zero
    // means that the dispatcher never got that far.
    int gated = 0;
    int correlated = 0;
    int open = 0;
};
// The handlers are plain functions named in a constexpr table and can't reach the fixture, so they
// count here; SetUp resets the counts because they outlive each test.
Calls calls;

Outcome gated_method(MethodCall& call) {
    ++calls.gated;
    if (!call.params().text("id")) return Outcome::invalid_params("Missing id");
    return Outcome::null();
}

// No path succeeds: without an id it answers invalid parameters, with one an engine failure.
// Either way its event has already been raised, which lets the tests compare event order on
// failing requests.
Outcome correlated_method(MethodCall& call) {
    ++calls.correlated;
    // Raises an event of its own, which must follow the command's.
    call.engine().emit_event(events::EngineReady{});
    if (!call.params().text("id")) return Outcome::invalid_params("Missing id parameter");
    // The dash and the quotation marks are outside ASCII, so a reply that escaped or re-encoded
    // the message would not match.
    return Outcome::from(Result<void>(fail("Cannot GO while PANIC is active — «quoted»")));
}

Outcome open_method(MethodCall&) {
    ++calls.open;
    // Members are listed out of order at both levels; the expected reply has a before b and y
    // before z.
    return Outcome::value(json::Value::object({{"b", 1}, {"a", json::Value::object({{"z", 0}, {"y", 1}})}}));
}

Outcome rendered_method(MethodCall&) { return Outcome::rendered(R"({"x":[1,2]})"); }

Outcome throwing_method(MethodCall&) { throw std::runtime_error("boom"); }

// Lets the lock go twice: for a tick in the middle, then for good before the outcome is made. The
// playback change in between shows that the engine can still be used after the first.
Outcome lock_juggling_method(MethodCall& call) {
    call.let_tick_run();
    testing_view(call.engine()).playback().use_stop_fade(1);
    // The reply is the answer of holds_lock() inside the release step, so false on the wire means
    // that the lock was already gone there. The taken value is only a filler that the step
    // ignores.
    return call.run(Staged{.taken = 0, .release = [&call](int) { return Outcome::value(call.holds_lock()); }});
}

// Each row gives the name, the gate, the command a correlation id opens, and the handler. The
// restart_cue text comes back as the detail of the transport_command event.
constexpr Method kRows[] = {
    {"test.gated", Gate::show_lock, kUncorrelated, gated_method},
    {"test.correlated", Gate::open, "restart_cue", correlated_method},
    {"test.open", Gate::open, kUncorrelated, open_method},
    {"test.rendered", Gate::open, kUncorrelated, rendered_method},
    {"test.throwing", Gate::open, kUncorrelated, throwing_method},
    {"test.lock_juggling", Gate::open, kUncorrelated, lock_juggling_method},
};

class DispatcherTest : public ::testing::Test {
protected:
    // The outbox and the borrowed engine pointer must be taken before the engine moves into the
    // handle, since made is empty afterwards.
    void SetUp() override {
        calls = {};
        auto made = harness.make();
        outbox = Outbox::attach(*made);
        engine_view = made.get();
        handle = make_engine_handle(std::move(made));
    }

    // The reply line, or "<none>".
    std::string send(const std::string& request_line) {
        auto request = parse_request(request_line);
        EXPECT_TRUE(request.has_value()) << request_line;
        // EXPECT_TRUE records the failure but carries on, so this return keeps the empty request
        // from being dereferenced below.
        if (!request) return "<unparsed>";
        auto reply = dispatch(table, handle, std::move(*request));
        return reply ? to_line(*reply) : "<none>";
    }

    Harness harness;
    MethodTable table{MethodFamily(kRows)};
    Outbox outbox;
    // Not owned: it points at the engine inside handle, and lets the tests change or inspect the
    // engine without taking the lock, which would add warnings of its own.
    core::Engine* engine_view = nullptr;
    EngineHandle handle;
};

TEST_F(DispatcherTest, RequestsWithoutIdAreNeitherExecutedNorAnsweredNorLocked) {
    // A poisoned lock warns whenever it is taken: silence shows it was not.
    try {
        // The exception unwinds through the guard, and a lock let go that way is marked as
        // poisoned.
        auto guard = handle->lock();
        throw std::runtime_error("poison");
    } catch (const std::runtime_error&) {
    }
    diagnostics::ScopedCapture capture;
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","method":"test.open"})"), "<none>");
    // An id of null counts as no id, and even a correlation id opens no command then.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":null,"method":"test.correlated","params":{"correlation_id":"c"}})"),
              "<none>");
    EXPECT_EQ(calls.open + calls.correlated, 0);
    EXPECT_TRUE(outbox.drain().empty());
    EXPECT_FALSE(capture->contains(Level::warn, "poisoned"));

    // The counterpart: the same method with an id does take the lock and draws the warning, so the
    // silence above was not a capture that sees nothing.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"test.open"})"),
              R"({"jsonrpc":"2.0","id":1,"result":{"a":{"y":1,"z":0},"b":1}})");
    EXPECT_TRUE(capture->contains(Level::warn, "Engine mutex was poisoned; recovering data"));
}

TEST_F(DispatcherTest, NamesMatchExactly) {
    // Wrong case, a trailing space, a mere prefix, an empty name and one letter too many: none is
    // trimmed, folded or completed to test.open.
    for (const char* name : {"Test.Open", "test.open ", "test", "", "test.opens"}) {
        const std::string line = std::string(R"({"jsonrpc":"2.0","id":4,"method":")") + name + "\"}";
        EXPECT_EQ(send(line),
                  std::string(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: )") +
                      name + "\"}}");
    }
    EXPECT_EQ(calls.open, 0);
}

TEST_F(DispatcherTest, TheShowLockRefusesGatedMethodsBeforeTheirParameters) {
    engine_view->set_show_lock(true);
    // The request also lacks its id parameter. Getting -32001 and not -32602 shows that the gate
    // answered before the handler looked.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":2,"method":"test.gated"})"),
              R"({"jsonrpc":"2.0","id":2,"error":{"code":-32001,"message":"Show is locked"}})");
    EXPECT_EQ(calls.gated, 0);
    // Open methods run as ever.
    send(R"({"jsonrpc":"2.0","id":3,"method":"test.open"})");
    EXPECT_EQ(calls.open, 1);

    engine_view->set_show_lock(false);
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":5,"method":"test.gated"})"),
              R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Missing id"}})");
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":6,"method":"test.gated","params":{"id":"x"}})"),
              R"({"jsonrpc":"2.0","id":6,"result":null})");
    // Both requests after unlocking reached the handler, the one refused for its missing id
    // included.
    EXPECT_EQ(calls.gated, 2);
}

TEST_F(DispatcherTest, AStringCorrelationIdOpensTheCommandFirstEvenWhenTheRequestFails) {
    // Discards whatever the setup raised, so that the event count below covers this request alone.
    outbox.drain();
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":7,"method":"test.correlated","params":{"correlation_id":"c-1"}})"),
              R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Missing id parameter"}})");
    auto events = outbox.drain();
    // Stops the test here on a mismatch, because the lines below index both events.
    ASSERT_EQ(events.size(), 2u);
    const json::Value& command = core::testing::member(events[0], "event");
    EXPECT_EQ(core::testing::member(events[0], "type"), json::Value("runtime_event"));
    EXPECT_EQ(core::testing::member(command, "event_type"), json::Value("transport_command"));
    EXPECT_EQ(core::testing::member(command, "source"), json::Value("operator"));
    EXPECT_EQ(core::testing::member(command, "detail"), json::Value("restart_cue"));
    EXPECT_EQ(core::testing::member(command, "correlation_id"), json::Value("c-1"));
    EXPECT_EQ(core::testing::member(events[1], "type"), json::Value("engine_ready"));
    EXPECT_EQ(core::RuntimeRecordsTestView::correlation_id(testing_view(*engine_view).runtime()), "c-1");
}

TEST_F(DispatcherTest, CorrelationIdsOfOtherTypesOpenNothing) {
    outbox.drain();
    // A number, a null, and a string id inside an array instead of an object. The replies are
    // ignored; only the handler's own event may appear, with no transport_command before it.
    for (const char* params :
         {R"({"correlation_id":7,"id":"x"})", R"({"correlation_id":null,"id":"x"})", R"([{"correlation_id":"c"}])"}) {
        send(std::string(R"({"jsonrpc":"2.0","id":8,"method":"test.correlated","params":)") + params + "}");
        auto events = outbox.drain();
        ASSERT_EQ(events.size(), 1u) << params;
        EXPECT_EQ(core::testing::member(events[0], "type"), json::Value("engine_ready")) << params;
    }
    EXPECT_EQ(core::RuntimeRecordsTestView::correlation_id(testing_view(*engine_view).runtime()), std::nullopt);
}

TEST_F(DispatcherTest, ACorrelationIdOverLimitIsRefusedBeforeAnythingIsOpenedOrRun) {
    // std::string can repeat only a single char, and the cases need characters of two and three
    // bytes in UTF-8.
    auto repeat = [](std::string_view unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += unit;
        return out;
    };
    struct Case {
        std::string correlation_id;
        bool accepted;
    };
    // The limit is 1,024 bytes, inclusive. 512 characters of two bytes just fit, while 342 of
    // three bytes make 1,026 and are refused although there are far fewer characters.
    const Case cases[] = {
        {"", true},
        {std::string(1024, 'c'), true},
        {std::string(1025, 'c'), false},
        {repeat("\u00e9", 512), true},   // 1,024 bytes
        {repeat("\u20ac", 342), false},  // 342 characters, 1,026 bytes: bytes count
        {std::string(1 << 20, 'c'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.correlation_id.size());
        outbox.drain();
        // An accepted case leaves its id in the records; without this, the next refused case would
        // find that one instead of none.
        core::RuntimeRecordsTestView::forget_correlation_id(testing_view(*engine_view).runtime());
        const int runs = calls.correlated;
        // The id is pasted into the JSON unescaped, which works only while no case contains
        // quotes, backslashes or control characters.
        const std::string reply =
            send(R"({"jsonrpc":"2.0","id":20,"method":"test.correlated","params":{"id":"x","correlation_id":")" +
                 c.correlation_id + "\"}}");
        auto events = outbox.drain();
        if (c.accepted) {
            EXPECT_EQ(calls.correlated, runs + 1);
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(core::testing::member(core::testing::member(events[0], "event"), "correlation_id"),
                      json::Value(c.correlation_id));
            EXPECT_EQ(core::RuntimeRecordsTestView::correlation_id(testing_view(*engine_view).runtime()),
                      c.correlation_id);
        } else {
            EXPECT_EQ(reply,
                      R"({"jsonrpc":"2.0","id":20,"error":{"code":-32602,"message":"correlation_id too long"}})");
            EXPECT_EQ(calls.correlated, runs);
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(core::RuntimeRecordsTestView::correlation_id(testing_view(*engine_view).runtime()), std::nullopt);
        }
    }
}

TEST_F(DispatcherTest, EngineErrorsArriveByteForByte) {
    EXPECT_EQ(
        send(R"({"jsonrpc":"2.0","id":9,"method":"test.correlated","params":{"id":"x"}})"),
        R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"Cannot GO while PANIC is active — «quoted»"}})");
}

TEST_F(DispatcherTest, RenderedResultsAreWrittenVerbatim) {
    // The request's odd jsonrpc value neither stops it nor comes back: the reply carries 2.0.
    EXPECT_EQ(send(R"({"jsonrpc":"x","id":10,"method":"test.rendered"})"),
              R"({"jsonrpc":"2.0","id":10,"result":{"x":[1,2]}})");
}

TEST_F(DispatcherTest, AFailingMethodPoisonsTheLockAndTheNextRequestIsServed) {
    diagnostics::ScopedCapture capture;
    // The exception leaves the handler while the lock is held. The caller still gets a reply, with
    // the exception's text after the prefix, and the lock stays poisoned for the next taker.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":11,"method":"test.throwing"})"),
              R"({"jsonrpc":"2.0","id":11,"error":{"code":-32603,"message":"Internal error: boom"}})");
    EXPECT_TRUE(capture->contains(Level::err, "Request test.throwing failed: boom"));
    EXPECT_TRUE(handle->is_poisoned());
    // Thirty characters reach just into the word result, enough to tell it from an error.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":12,"method":"test.open"})").substr(0, 30),
              R"({"jsonrpc":"2.0","id":12,"resu)");
    EXPECT_TRUE(capture->contains(Level::warn, "Engine mutex was poisoned; recovering data"));
}

TEST_F(DispatcherTest, MethodsMayLetATickRunAndReleaseTheLockEarly) {
    // Poisoned, so every taking of the lock leaves a warning to count.
    try {
        auto guard = handle->lock();
        throw std::runtime_error("poison");
    } catch (const std::runtime_error&) {
    }
    diagnostics::ScopedCapture capture;
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":13,"method":"test.lock_juggling"})"),
              R"({"jsonrpc":"2.0","id":13,"result":false})");
    int warnings = 0;
    // Each comparison adds 0 or 1, so this counts the records that mention poisoning.
    for (const auto& record : capture->records()) warnings += record.message.find("poisoned") != std::string::npos;
    // One for the dispatcher's own lock and one for taking it back after the tick; the staged
    // release must not add a third.
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(testing_view(*engine_view).playback().stop_fade_ms(), 1u);
    // Released: the lock is free again.
    EXPECT_TRUE(handle->try_lock_for(std::chrono::milliseconds(0)).has_value());
}

TEST_F(DispatcherTest, EventsRaisedUnderTheLockGoOutInOrderWhenItIsLetGo) {
    {
        EngineGuard guard = lock_engine(handle);
        guard->emit_event(events::EngineReady{});
        guard->emit_event(events::CueListUpdated{});
        // Both guards end with this block, but the one moved from no longer holds anything, so the
        // events go out once, as the two counted below show.
        EXPECT_TRUE(outbox.drain().empty()) << "held while the lock is";
        // The guard that takes over lets go once.
        EngineGuard moved = std::move(guard);
    }
    const auto sent = outbox.drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::dump(sent[0]), R"({"type":"engine_ready"})");
    EXPECT_EQ(json::dump(sent[1]), R"({"type":"cue_list_updated"})");

    // A request's events come before its reply, which is sent once the
    // lock is let go.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":14,"method":"test.correlated","params":{"id":"x"}})").substr(0, 30),
              R"({"jsonrpc":"2.0","id":14,"erro)");
    EXPECT_FALSE(outbox.drain().empty());
}

TEST_F(DispatcherTest, TheLinesOfALockHeldWhileAReplyFollowsAreWrittenOnceItIsSent) {
    diagnostics::ScopedCapture capture;
    const auto log = diagnostics::logger("tiberlin::ipc::server");
    const auto written = [&](std::string_view line) { return capture->contains(Level::info, line); };
    {
        // Stands for a request whose reply is still to be sent; the end of its scope is the moment
        // the kept lines may be written.
        ReplyFollows reply_follows;
        {
            EngineGuard guard = lock_engine(handle);
            log->info("first hold");
            log->error("an error under the lock");
        }
        EXPECT_TRUE(capture->contains(Level::err, "an error under the lock")) << "errors are written at once";
        EXPECT_FALSE(written("first hold")) << "held until the reply is on its way";
        {
            // A second lock of the same request (a staged commit) lets the
            // lines kept before it go first, not through its own hold.
            EngineGuard guard = lock_engine(handle);
            EXPECT_TRUE(written("first hold"));
            log->info("second hold");
        }
        EXPECT_FALSE(written("second hold"));
    }
    EXPECT_TRUE(written("second hold"));
    const auto records = capture->records();
    // The error comes first although it was logged second, because it did not wait; the info lines
    // follow in the order of their holds.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].message, "first hold");
    EXPECT_EQ(records[2].message, "second hold");

    // No reply following: written as the lock is let go.
    {
        EngineGuard guard = lock_engine(handle);
        log->info("no reply follows");
    }
    EXPECT_TRUE(written("no reply follows"));
}

}  // namespace
}  // namespace tiberlin::ipc::server
