// A method's prepare step: run before the engine lock is taken, from the
// parameters alone, its result handed to the handler; the gate and the
// handler still answer in their usual order.

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <string>

#include "core/engine/engine_fixture.hpp"
#include "ipc/server/dispatcher.hpp"
#include "ipc/server/method_table.hpp"

namespace tiberlin::ipc::server {
namespace {

using core::testing::Harness;

// The engine of the running test, for the prepare step to look at its lock.
const EngineHandle* current_handle = nullptr;
int prepared_count = 0;

std::any prepare_text(const Params& params) {
    ++prepared_count;
    const bool lock_free = (*current_handle)->try_lock_for(std::chrono::milliseconds(0)).has_value();
    return std::string(lock_free ? "free:" : "held:") + params.text("x").value_or("-");
}

Outcome echo_prepared(MethodCall& call) {
    const auto* text = std::any_cast<std::string>(&call.prepared());
    return Outcome::value(json::Value(text ? *text : std::string("none")));
}

constexpr Method kPrepareRows[] = {
    {"test.prepared", Gate::open, kUncorrelated, echo_prepared, prepare_text},
    {"test.prepared_gated", Gate::show_lock, kUncorrelated, echo_prepared, prepare_text},
    {"test.plain", Gate::open, kUncorrelated, echo_prepared},
};

class DispatcherPrepareTest : public ::testing::Test {
protected:
    void SetUp() override {
        prepared_count = 0;
        handle = make_engine_handle(harness.make());
        current_handle = &handle;
    }
    void TearDown() override { current_handle = nullptr; }

    std::string send(const std::string& line) {
        auto request = parse_request(line);
        EXPECT_TRUE(request.has_value()) << line;
        if (!request) return "<unparsed>";
        auto reply = dispatch(table, handle, std::move(*request));
        return reply ? to_line(*reply) : "<none>";
    }

    Harness harness;
    MethodTable table{MethodFamily(kPrepareRows)};
    EngineHandle handle;
};

TEST_F(DispatcherPrepareTest, ThePrepareStepRunsWithoutTheLockAndHandsItsResultOn) {
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"test.prepared","params":{"x":"a"}})"),
              R"({"jsonrpc":"2.0","id":1,"result":"free:a"})");
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":2,"method":"test.plain"})"), R"({"jsonrpc":"2.0","id":2,"result":"none"})");
    EXPECT_EQ(prepared_count, 1);

    // Not run for a request that is not executed.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","method":"test.prepared"})"), "<none>");
    EXPECT_EQ(prepared_count, 1);
}

TEST_F(DispatcherPrepareTest, TheGateStillAnswersFirst) {
    (*handle->lock())->set_show_lock(true);
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":3,"method":"test.prepared_gated"})"),
              R"({"jsonrpc":"2.0","id":3,"error":{"code":-32001,"message":"Show is locked"}})");
}

}  // namespace
}  // namespace tiberlin::ipc::server
