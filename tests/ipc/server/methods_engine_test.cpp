// The engine family through the real method table: parameters, engine
// calls and the exact replies.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine/after_unlock.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/media/job_registry.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/state/engine_status.hpp"
#include "cue/list.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "diagnostics/log_setup.hpp"
#include "diagnostics/logging.hpp"
#include "e2e/replies.hpp"
#include "ipc/server/method_table.hpp"
#include "ipc/server/request_lines.hpp"
#include "ipc/server/server.hpp"
#include "ipc/types/event.hpp"
#include "showfeed/publisher.hpp"
#include "json/json.hpp"
#include "support/engine_test_view.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "support/playback_view.hpp"
#include "support/publication_view.hpp"

namespace tiberlin::ipc::server {
namespace {

using core::testing::Harness;
using core::testing::Outbox;
using namespace std::chrono_literals;

class EngineMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = harness.make();
        outbox = Outbox::attach(*made);
        engine = made.get();
        handle = make_engine_handle(std::move(made));
    }

    std::string call(std::uint64_t id, const std::string& method, const std::string& params = "") {
        return testing::call_line(handle, id, method, params);
    }

    static std::string result(std::uint64_t id, const std::string& value) { return e2e::reply(id, value); }
    static std::string error(std::uint64_t id, int code, const std::string& message) {
        return e2e::error(id, code, message);
    }

    Harness harness;
    Outbox outbox;
    core::Engine* engine = nullptr;
    EngineHandle handle;
};

TEST_F(EngineMethodsTest, PingAnswersPongWhateverItsParams) {
    for (const char* params : {"", "null", "[1,2]", R"({"x":1})", "\"text\""}) {
        EXPECT_EQ(call(1, "engine.ping", params), result(1, "\"pong\"")) << params;
    }
}

TEST_F(EngineMethodsTest, VersionHasItsMembersInNameOrder) {
    EXPECT_EQ(call(2, "engine.get_version"),
              result(2, R"({"app_version":"0.99.3","cue_schema_version":"0.33.0","engine_version":"0.99.3",)"
                        R"("ipc_api_version":"0.2.0","project_schema_version":"0.11.0"})"));
}

TEST_F(EngineMethodsTest, StopFadeIsAPlainUnsignedCappedAt30Seconds) {
    struct Case {
        const char* params;
        const char* stored;
    };
    const Case cases[] = {
        {R"({"fade_ms":1200})", "1200"},   {R"({"fade_ms":30000})", "30000"},
        {R"({"fade_ms":45000})", "30000"}, {R"({"fade_ms":18446744073709551615})", "30000"},
        {R"({"fade_ms":500.0})", "0"},     {R"({"fade_ms":1.5})", "0"},
        {R"({"fade_ms":-1})", "0"},        {R"({"fade_ms":"500"})", "0"},
        {"", "0"},                         {R"([500])", "0"},
    };
    for (const auto& c : cases) {
        testing_view(*engine).playback().use_stop_fade(2000);
        EXPECT_EQ(call(3, "engine.set_stop_fade_ms", c.params), result(3, "null")) << c.params;
        EXPECT_EQ(call(4, "engine.get_stop_fade_ms"), result(4, c.stored)) << c.params;
    }
}

TEST_F(EngineMethodsTest, ShowLockNeedsABoolean) {
    for (const char* params : {"", R"({"locked":"true"})", R"({"locked":1})", R"({"locked":null})", "[true]"}) {
        EXPECT_EQ(call(5, "engine.set_show_lock", params), error(5, -32602, "Missing locked")) << params;
    }
    EXPECT_FALSE(engine->show().show_locked());
    EXPECT_EQ(call(6, "engine.set_show_lock", R"({"locked":true})"), result(6, "null"));
    EXPECT_TRUE(engine->show().show_locked());
    EXPECT_TRUE(engine->published_state().show_mode_locked);
    // Not gated itself: the lock can always be lifted.
    EXPECT_EQ(call(7, "engine.set_show_lock", R"({"locked":false})"), result(7, "null"));
    EXPECT_FALSE(engine->show().show_locked());
}

TEST_F(EngineMethodsTest, JournalStateHasOneAnswerUnderBothNames) {
    const std::string fresh = R"({"can_redo":false,"can_undo":false,"count":0,"cursor":0})";
    EXPECT_EQ(call(8, "engine.journal_state"), result(8, fresh));
    EXPECT_EQ(call(8, "history.get_state"), result(8, fresh));
}

TEST_F(EngineMethodsTest, StateIsTheSnapshotWithItsClockStamped) {
    harness.clock->advance(std::chrono::milliseconds(1234));
    const std::string reply = call(9, "engine.get_state");
    EXPECT_EQ(engine->published_state().engine_monotonic_ms, 1234u);
    // The text rendered directly is the text the value tree would give.
    EXPECT_EQ(reply, to_line(JsonRpcResponse::success(9, core::engine_state_to_value(engine->published_state()))));
    auto parsed = json::parse(reply);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(core::testing::member(core::testing::member(*parsed, "result"), "engine_monotonic_ms"),
              json::Value(1234u));
}

TEST_F(EngineMethodsTest, ShutdownKeepsServing) {
    EXPECT_EQ(call(10, "engine.shutdown"), result(10, "null"));
    EXPECT_EQ(engine->published_state().engine_status, core::EngineStatus::shutting_down);
    EXPECT_EQ(call(11, "engine.ping"), result(11, "\"pong\""));
}

TEST_F(EngineMethodsTest, GoUndoAndRedoAnswerWithTheEnginesRefusals) {
    EXPECT_EQ(call(12, "engine.go"), error(12, -32000, "No cues in show"));
    EXPECT_EQ(call(13, "engine.undo"), error(13, -32000, "Nothing to undo"));
    EXPECT_EQ(call(14, "engine.redo"), error(14, -32000, "Nothing to redo"));
    // Transport is never gated; undo refuses a locked show itself.
    engine->set_show_lock(true);
    EXPECT_EQ(call(15, "engine.go"), error(15, -32000, "No cues in show"));
    EXPECT_EQ(call(16, "engine.undo"), error(16, -32000, "Show is locked \u2014 cannot undo"));
}

TEST_F(EngineMethodsTest, UndoAndRedoAnswerWithTheJournalEntry) {
    testing_view(*engine).record_mutation("cue.delete", "Delete Cue", {}, testing_view(*engine).project_snapshot());
    EXPECT_EQ(call(17, "engine.journal_state"),
              result(17, R"({"can_redo":false,"can_undo":true,"count":1,"cursor":1})"));
    EXPECT_EQ(call(18, "engine.undo"), result(18, R"({"command":"cue.delete","label":"Delete Cue","undo":true})"));
    EXPECT_EQ(call(19, "history.get_state"), result(19, R"({"can_redo":true,"can_undo":false,"count":1,"cursor":0})"));
    EXPECT_EQ(call(20, "engine.redo"), result(20, R"({"command":"cue.delete","label":"Delete Cue","redo":true})"));
}

// A job a request queues starts once the request's engine lock is let go,
// however the guard was passed on; its wake is held, not lost.
TEST_F(EngineMethodsTest, AJobQueuedUnderTheLockStartsAfterIt) {
    core::MediaJobRegistry& jobs = core::MediaWorkTestView::registry(core::testing_view(*engine).media());
    std::atomic<int> ran{0};
    const auto ran_reaches = [&ran](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (ran.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return ran.load() >= count;
    };
    // The starter made and asleep.
    jobs.queue([&ran] { ++ran; }, nullptr, core::JobPriority::normal, nullptr);
    ASSERT_TRUE(ran_reaches(1));
    {
        EngineGuard guard = lock_engine(handle);
        const EngineGuard moved = std::move(guard);
        jobs.queue([&ran] { ++ran; }, nullptr, core::JobPriority::normal, nullptr);
        // Only a woken starter could start it: a pause shows none was woken.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ran.load(), 1);
    }
    EXPECT_TRUE(ran_reaches(2));
}

// The lines of the log holding `part`, each with whether another thread
// could take the engine lock as it was written.
class LockWatchSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    LockWatchSink(std::string part, std::function<bool()> lock_free)
        : part_(std::move(part)), lock_free_(std::move(lock_free)) {}
    std::vector<std::pair<std::string, bool>> lines() {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string text(msg.payload.data(), msg.payload.size());
        if (text.find(part_) != std::string::npos) lines_.emplace_back(std::move(text), lock_free_());
    }
    void flush_() override {}

private:
    std::string part_;
    std::function<bool()> lock_free_;
    std::vector<std::pair<std::string, bool>> lines_;
};

// A show-feed snapshot a request posts is taken by the publisher once the
// request's engine lock is let go; its wake is held, not lost.
TEST_F(EngineMethodsTest, AShowFeedPostUnderTheLockIsTakenAfterIt) {
    showfeed::ShowFeedPublisher& publisher =
        core::PublicationTestView::show_feed(core::testing_view(*engine).publication());
    const auto built_reaches = [&publisher](std::uint64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (showfeed::ShowFeedPublisherTestView::snapshots_built(publisher) < count &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return showfeed::ShowFeedPublisherTestView::snapshots_built(publisher) >= count;
    };
    // The publisher's thread made and asleep.
    publisher.post(core::testing_view(*engine).show_feed_source());
    ASSERT_TRUE(built_reaches(1));
    {
        EngineGuard guard = lock_engine(handle);
        const EngineGuard moved = std::move(guard);
        publisher.post(core::testing_view(*engine).show_feed_source());
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(showfeed::ShowFeedPublisherTestView::snapshots_built(publisher), 1u);
    }
    EXPECT_TRUE(built_reaches(2));
}

// What the media work leaves for after the lock (log lines, what it let go
// of), and the holder's own lines, are done once the holder's guard has let
// the lock go, however the guard was passed on: freed once, the lines written
// once and in order.
TEST_F(EngineMethodsTest, WhatTheMediaWorkLeavesIsDoneAfterTheLock) {
    const auto lock_free = [this] {
        bool free = false;
        // Only this test takes the lock: a refusal means it is held (the
        // wait only keeps a failing test from hanging).
        std::thread([&] { free = handle->try_lock_for(10s).has_value(); }).join();
        return free;
    };
    const auto sink = std::make_shared<LockWatchSink>("left for after the lock", lock_free);
    diagnostics::attach_sink(sink);
    int freed = 0;
    bool freed_unlocked = false;
    {
        EngineGuard guard = lock_engine(handle);
        const EngineGuard moved = std::move(guard);
        core::MediaWork& media = core::testing_view(*engine).media();
        core::log_after_unlock(media, diagnostics::LogLevel::info, "left for after the lock {}", 1);
        core::MediaWorkTestView::release_later(media, std::shared_ptr<const int>(new int(0), [&](const int* gone) {
                                                   ++freed;
                                                   freed_unlocked = lock_free();
                                                   delete gone;
                                               }));
        core::log_after_unlock(media, diagnostics::LogLevel::info, "left for after the lock {}", 2);
        // The holder's own line waits for the unlock too.
        diagnostics::logger("tiberlin::core::engine")->info("left for after the lock by the holder");
        EXPECT_EQ(freed, 0);
        EXPECT_TRUE(sink->lines().empty());
    }
    diagnostics::detach_sink(sink);
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(freed_unlocked);
    EXPECT_EQ(sink->lines(), (std::vector<std::pair<std::string, bool>>{{"left for after the lock by the holder", true},
                                                                        {"left for after the lock 1", true},
                                                                        {"left for after the lock 2", true}}));
    // Nothing is left over for the next holder.
    EXPECT_TRUE(lock_engine(handle)->take_after_unlock().empty());
}

// The cue list and rows a newer state replaced are let go only once the
// holder has released the lock: a state a reply wrote holds the text of
// every cue, and freeing megabytes of it is no work for the lock.
TEST_F(EngineMethodsTest, APublishedCueListThatANewerOneReplacedIsLetGoAfterTheLock) {
    const auto cue = [](const char* id) {
        cue::Cue c = cue::Cue::make(id, cue::CueType::memo);
        c.id = cue::CueId(id);
        return c;
    };
    {
        EngineGuard guard = lock_engine(handle);
        guard->show().edit_cue_list().assign(std::vector<cue::Cue>{cue("a"), cue("b")});
        guard->sync_state();
    }
    // Held here, and by the one chunk the list and its published copy share.
    const cue::CueRecordPtr first = engine->show().cue_list().cues().record(0);
    const long held = first.use_count();
    {
        EngineGuard guard = lock_engine(handle);
        // The list gets a chunk of its own; the old one stays in the
        // published copy alone, which the next synchronisation replaces.
        guard->show().edit_cue_list().replace_at(0, cue("c"));
        guard->sync_state();
        EXPECT_EQ(first.use_count(), held);
    }
    EXPECT_EQ(first.use_count(), held - 1);
}

// Events raised under the lock by a holder no reply follows (the tick, a
// trigger thread) reach a writer asleep on them once the holder lets go,
// however the guard was passed on: the writer's wake-up is given then, not
// lost.
TEST_F(EngineMethodsTest, AWriterAsleepGetsTheEventsOfAHolderOnceItLetsGo) {
    for (const int raised : {1, 3}) {
        SCOPED_TRACE(raised);
        // The events the message it wakes for carries (one item may carry
        // several as lines); none when the channel closed.
        auto writer = std::async(std::launch::async, [this]() -> std::size_t {
            const auto message = outbox.receiver.recv();
            if (!message) return 0;
            const std::string line = to_line(*message);
            return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n')) + 1;
        });
        // Time to fall asleep: a writer not yet asleep finds the events
        // without a wake-up, and the test can only pass.
        std::this_thread::sleep_for(50ms);
        {
            EngineGuard guard = lock_engine(handle);
            const EngineGuard moved = std::move(guard);
            for (int i = 0; i < raised; ++i) engine->emit_event(events::CueListUpdated{});
        }
        if (writer.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the writer was never woken";
            // Raised with no holder: sent with a wake-up, so the writer ends.
            engine->emit_event(events::CueListUpdated{});
            return;
        }
        const std::size_t woken_with = writer.get();
        EXPECT_GT(woken_with, 0u);
        EXPECT_EQ(outbox.drain().size() + woken_with, static_cast<std::size_t>(raised));
    }
}

// The cue a GO arms next has its preload asked for before the request lets
// the lock go, not at the next tick: a GO right after it finds its sound
// made ahead.
TEST_F(EngineMethodsTest, TheCueARequestArmsHasItsPreloadAskedForAtOnce) {
    tiberlin::testing::MediaFixtures fx("arming-requests");
    cue::Cue wait = core::testing::make_cue("w", cue::CueType::wait);
    cue::Cue next = core::testing::make_cue("b", cue::CueType::audio);
    next.file_path = fx.wav_u8("b.wav", 8000, 1, 800).string();
    engine->show().edit_cue_list().assign({wait, next});
    engine->sync_state();
    const core::MediaWork& media = core::testing_view(*engine).media();

    EXPECT_EQ(call(1, "engine.arm_cue", R"({"id":"w"})"), result(1, "null"));
    EXPECT_FALSE(media.preload_in_flight(*next.file_path));
    EXPECT_EQ(call(2, "engine.go"), result(2, "null"));
    ASSERT_EQ(core::testing_view(*engine).playback().armed_cue_id(), std::optional(cue::CueId("b")));
    EXPECT_TRUE(media.preload_in_flight(*next.file_path));
}

TEST_F(EngineMethodsTest, TheTableHoldsEachNameOnce) { EXPECT_TRUE(method_table().duplicates().empty()); }

}  // namespace
}  // namespace tiberlin::ipc::server
