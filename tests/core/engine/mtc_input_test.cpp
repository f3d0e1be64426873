// MTC input through the engine: device selection over in-process MIDI
// ports, the monitor, the chase of the clock, the tick's signal watch,
// stops of the listener while packets pour in, the joins of stopped
// listeners and the engine's end with one running.

#include "core/engine/playback/mtc_input.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "ipc/server/engine_handle.hpp"
#include "support/engine_test_view.hpp"
#include "support/media_work_view.hpp"
#include "support/playback_view.hpp"
#include "support/thread_joins.hpp"
#include "timecode/mtc.hpp"
#include "timecode/mtc_input.hpp"
#include "timecode/mtc_input_summary.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_state.hpp"
#include "util/joiner.hpp"

namespace tiberlin::core::testing {
namespace {

using ipc::server::EngineGuard;
using ipc::server::lock_engine;
using platform::midi::VirtualMidiSystem;
using timecode::MtcInputState;
using timecode::TimecodeMode;
using timecode::TimecodeRate;

const std::vector<std::uint8_t> kMtcQuarterFrames{0xF1, 0x04, 0xF1, 0x10, 0xF1, 0x23, 0xF1, 0x30,
                                                  0xF1, 0x42, 0xF1, 0x50, 0xF1, 0x61, 0xF1, 0x72};

// The engine inside its lock, as the server holds it, so that a listener
// can reach it from the MIDI system's thread.
class MtcInput : public ::testing::Test {
protected:
    MtcInput() {
        auto engine = h.make();
        outbox = Outbox::attach(*engine);
        cell = ipc::server::make_engine_handle(std::move(engine));
    }

    Harness h;
    Outbox outbox;
    ipc::server::EngineHandle cell;

    EngineGuard lock() { return lock_engine(cell); }

    void configure(TimecodeMode mode, TimecodeRate rate = TimecodeRate::fps25) {
        timecode::TimecodeConfig config;
        config.mode = mode;
        config.rate = rate;
        config.runtime_policy = {true, true, true, true, true};
        ASSERT_TRUE(lock()->timecode_configure_full(config));
    }
    Result<std::optional<std::string>> select(std::optional<std::string> port) {
        return testing_view(*lock()).mtc_input_set_device(std::move(port), cell);
    }
    timecode::MtcInputSummary summary() {
        EngineGuard engine = lock();
        engine->sync_state();
        return *engine->published_state().timecode->mtc;
    }
    std::size_t timecode_events() {
        std::size_t n = 0;
        for (const auto& e : outbox.drain()) n += *member(e, "type").as_string() == "timecode_updated";
        return n;
    }
    void advance(std::uint64_t ms) { h.clock->advance(std::chrono::milliseconds(ms)); }
    void tick() { testing_view(*lock()).process_timers(); }
    // A stopped listener is joined by the joiner once the lock is let go;
    // its connection is closed by then.
    void wait_for_joins() {
        const std::shared_ptr<util::Joiner> joiner = lock()->outputs().audio().joiner();
        joiner->wait_idle();
    }
};

TEST_F(MtcInput, SelectedPortChasesTheClock) {
    const auto first = h.midi_system->add_source("MTC Test");
    const auto second = h.midi_system->add_source("MTC Test");
    configure(TimecodeMode::external_mtc);
    auto bound = select("MTC Test");
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(*bound, "MTC Test");
    EXPECT_EQ(h.midi_system->open_connections(first), 1u);
    EXPECT_EQ(h.midi_system->open_connections(second), 0u);
    timecode::MtcInputSummary s = summary();
    EXPECT_TRUE(s.listener_active);
    EXPECT_TRUE(s.device_configured);
    EXPECT_EQ(s.state, MtcInputState::waiting_for_signal);
    EXPECT_EQ(s.selected_device_label, "MTC Test");
    timecode_events();

    // Packets arrive on the MIDI system's thread (here: this one).
    for (std::size_t i = 0; i < kMtcQuarterFrames.size(); i += 2) {
        const std::uint8_t packet[] = {kMtcQuarterFrames[i], kMtcQuarterFrames[i + 1]};
        EXPECT_EQ(h.midi_system->deliver(first, packet), 1u);
    }
    EXPECT_EQ(timecode_events(), 8u);
    {
        EngineGuard engine = lock();
        const auto& clock = testing_view(*engine).playback().timecode().clock();
        const timecode::Timecode at{clock.current_frame, clock.rate};
        // The set names 01:02:03:04; its last piece comes two frames later.
        EXPECT_EQ(at.format(), "01:02:03:06");
        EXPECT_EQ(clock.state, timecode::TimecodeClockState::running);
        EXPECT_EQ(clock.lock_state, timecode::TimecodeLockState::locked);
    }
    EXPECT_EQ(summary().state, MtcInputState::stable);

    // No device: the listener stops, the receiver keeps waiting.
    auto cleared = select(std::nullopt);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(*cleared);
    wait_for_joins();
    EXPECT_EQ(h.midi_system->open_connections(first), 0u);
    s = summary();
    EXPECT_FALSE(s.listener_active);
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.selected_device_label);
}

TEST_F(MtcInput, MissingPortShowsUnavailableThenLost) {
    h.midi_system->add_source("MTC Test");
    configure(TimecodeMode::external_mtc);
    auto bound = select("x");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), "MTC input port 'x' not found");
    timecode::MtcInputSummary s = summary();
    EXPECT_EQ(s.state, MtcInputState::device_unavailable);
    EXPECT_EQ(s.last_error, "MTC input port 'x' not found");
    EXPECT_FALSE(s.listener_active);
    timecode_events();

    advance(250);
    tick();
    EXPECT_EQ(summary().state, MtcInputState::device_unavailable);
    EXPECT_EQ(timecode_events(), 0u);
    advance(1);
    tick();
    s = summary();
    EXPECT_EQ(s.state, MtcInputState::lost);
    EXPECT_EQ(s.lost_signal_count, 1u);
    EXPECT_EQ(timecode_events(), 1u);
    tick();
    EXPECT_EQ(summary().lost_signal_count, 1u);
}

TEST_F(MtcInput, SelectionNeedsMtcModeAndMidi) {
    const auto port = h.midi_system->add_source("MTC Test");
    configure(TimecodeMode::external_mtc);
    ASSERT_TRUE(select("MTC Test"));
    configure(TimecodeMode::internal);
    // Leaving the mode stopped the listener and disabled the receiver.
    wait_for_joins();
    EXPECT_EQ(h.midi_system->open_connections(port), 0u);
    {
        EngineGuard engine = lock();
        EXPECT_FALSE(testing_view(*engine).playback().mtc_input().receiver().enabled);
        EXPECT_FALSE(engine->published_state().timecode->mtc);
    }
    EXPECT_EQ(select("MTC Test").error(), "MTC input monitoring is only available in External MTC mode");

    // A machine without MIDI: nothing to list, and selection says why.
    configure(TimecodeMode::external_mtc);
    h.midi_system->set_unavailable("no sequencer");
    // The listing request answers an empty list for a listing that failed.
    const auto list_ports = [this] { return lock()->mtc_input_port_lister()->list_ports(); };
    const auto none = list_ports();
    EXPECT_TRUE(!none || none->empty());
    EXPECT_EQ(select("MTC Test").error(), "MTC input init error: no sequencer");
    h.midi_system->set_unavailable(std::nullopt);
    const auto ports = list_ports();
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports->size(), 1u);
    EXPECT_EQ((*ports)[0].name, "MTC Test");
}

TEST_F(MtcInput, DisconnectionStopsTheListenerAtTheNextTick) {
    const auto port = h.midi_system->add_source("MTC Test");
    configure(TimecodeMode::external_mtc);
    ASSERT_TRUE(select("MTC Test"));
    lock()->mtc_input_process_bytes_internal(kMtcQuarterFrames, true);
    timecode_events();
    testing_view(*lock()).mtc_input_listener_failed("MTC device disconnected");
    timecode::MtcInputSummary s = summary();
    EXPECT_EQ(s.state, MtcInputState::device_unavailable);
    EXPECT_EQ(s.last_error, "MTC device disconnected");
    EXPECT_EQ(testing_view(*lock()).playback().timecode().clock().lock_state, timecode::TimecodeLockState::lost);
    EXPECT_EQ(timecode_events(), 1u);
    tick();
    EXPECT_EQ(timecode_events(), 1u);
    wait_for_joins();
    EXPECT_EQ(h.midi_system->open_connections(port), 0u);
    EXPECT_FALSE(summary().listener_active);
    tick();
    EXPECT_EQ(timecode_events(), 0u);
}

TEST_F(MtcInput, SilenceLosesTheSignalAndPausesTheClock) {
    configure(TimecodeMode::external_mtc);
    lock()->mtc_input_process_bytes_internal(kMtcQuarterFrames, true);
    timecode_events();
    advance(100);
    tick();
    EXPECT_EQ(timecode_events(), 0u);
    advance(151);
    tick();
    EXPECT_EQ(timecode_events(), 1u);
    EngineGuard engine = lock();
    EXPECT_EQ(testing_view(*engine).playback().mtc_input().receiver().state, MtcInputState::lost);
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().state, timecode::TimecodeClockState::paused);
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().lock_state, timecode::TimecodeLockState::lost);
}

TEST_F(MtcInput, InjectionAndClearLeaveTheClockAlone) {
    configure(TimecodeMode::external_mtc, TimecodeRate::fps30);
    auto injected = lock()->mtc_input_inject_test_timecode("10:20:30:15", "29.97ndf", "quarter");
    ASSERT_TRUE(injected) << injected.error();
    EXPECT_EQ(injected->frame_rate, "29.97 DF");
    EXPECT_EQ(injected->state, MtcInputState::stable);
    // A quarter-frame set reads as a received one: two frames on.
    EXPECT_EQ(injected->last_timecode, "10:20:30;17");
    EXPECT_EQ(testing_view(*lock()).playback().timecode().clock().current_frame, 0u);

    struct Case {
        const char* timecode;
        const char* rate;
        const char* kind;
        const char* error;
    };
    const Case refusals[] = {
        {"10:20:30:15", "23.976", "full", "Unsupported MTC frame rate: 23.976"},
        {"10:20:30:99", "25", "full", "Invalid timecode: Frames 99 exceed max 24 for 25 fps"},
        {"10:20:30:15", "25", "both", "Invalid injection kind: both"},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(lock()->mtc_input_inject_test_timecode(c.timecode, c.rate, c.kind).error(), c.error);
    }

    // A chase at another rate than the project's is refused: invalid, with
    // the text kept by the receiver.
    lock()->mtc_input_process_bytes_internal(kMtcQuarterFrames, true);
    timecode::MtcInputSummary s = summary();
    EXPECT_EQ(s.state, MtcInputState::invalid);
    EXPECT_EQ(testing_view(*lock()).playback().mtc_input().receiver().last_error,
              "Incoming timecode rate 25 fps does not match project rate 30 fps");

    lock()->mtc_input_clear_monitor();
    s = summary();
    EXPECT_EQ(s.state, MtcInputState::waiting_for_signal);
    EXPECT_EQ(s.quarter_frame_count, 0u);
    EXPECT_FALSE(s.last_timecode);
    EXPECT_FALSE(testing_view(*lock()).playback().mtc_input().receiver().last_error);

    configure(TimecodeMode::internal);
    EXPECT_EQ(lock()->mtc_input_inject_test_timecode("10:20:30:15", "25", "full").error(),
              "MTC monitoring is not enabled");
}

TEST_F(MtcInput, PanicAndShutdownResetTheReceiver) {
    const auto port = h.midi_system->add_source("MTC Test");
    for (bool panic : {true, false}) {
        SCOPED_TRACE(panic ? "panic" : "shutdown");
        configure(TimecodeMode::external_mtc);
        ASSERT_TRUE(select("MTC Test"));
        lock()->mtc_input_process_bytes_internal(kMtcQuarterFrames, true);
        PlaybackTestView::set_mtc_error(testing_view(*lock()).playback(), "old");
        if (panic) {
            lock()->panic();
            ASSERT_TRUE(lock()->recover_from_panic());
        } else {
            lock()->shutdown();
        }
        wait_for_joins();
        EXPECT_EQ(h.midi_system->open_connections(port), 0u);
        const timecode::MtcInputSummary s = summary();
        EXPECT_FALSE(s.listener_active);
        EXPECT_EQ(s.state, MtcInputState::disabled);
        EXPECT_EQ(s.quarter_frame_count, 0u);
        EXPECT_FALSE(s.last_timecode);
        EXPECT_FALSE(s.last_error);
        // Back to internal so that the next round enables monitoring afresh.
        configure(TimecodeMode::internal);
    }
}

// Random and truncated packets from a port and through the request path:
// nothing breaks, only the monitor's counters move.
TEST_F(MtcInput, HostilePacketsOnlyMoveTheCounters) {
    const auto port = h.midi_system->add_source("MTC Test");
    configure(TimecodeMode::external_mtc);
    ASSERT_TRUE(select("MTC Test"));
    std::mt19937 random(36);
    for (int i = 0; i < 10'000; ++i) {
        std::vector<std::uint8_t> bytes(random() % 40);
        for (auto& b : bytes) {
            const unsigned pick = random() % 6;
            b = pick == 0 ? 0xF0 : pick == 1 ? 0xF1 : pick == 2 ? 0xF7 : static_cast<std::uint8_t>(random());
        }
        if (i % 2 == 0) {
            h.midi_system->deliver(port, bytes);
        } else {
            lock()->mtc_input_process_bytes_internal(bytes, true);
        }
        if (i % 500 == 0) outbox.drain();
    }
    std::vector<std::uint8_t> sysex(64 * 1024, 0x42);
    sysex.front() = 0xF0;
    h.midi_system->deliver(port, sysex);
    const timecode::MtcInputSummary s = summary();
    EXPECT_GT(s.quarter_frame_count, 0u);
    EXPECT_TRUE(s.listener_active);
}

// What the media work left while nobody took it (its job intake runs in
// the tick) is freed by the listener's callback once it lets the lock go,
// as a request's guard does: not under the lock, not left for later.
TEST_F(MtcInput, APacketsLockHolderFreesWhatTheMediaWorkLeftAfterTheUnlock) {
    const auto port = h.midi_system->add_source("MTC Test");
    configure(TimecodeMode::external_mtc);
    ASSERT_TRUE(select("MTC Test"));
    const auto lock_free = [this] {
        bool free = false;
        // Only the callback holds the lock meanwhile (the wait only keeps a
        // failing test from hanging).
        std::thread([&] { free = cell->try_lock_for(std::chrono::seconds(10)).has_value(); }).join();
        return free;
    };
    int freed = 0;
    bool freed_unlocked = false;
    {
        // A plain hold, as the job intake's: it takes nothing away.
        auto raw = cell->try_lock_for(std::chrono::seconds(10));
        ASSERT_TRUE(raw);
        MediaWorkTestView::release_later(testing_view(***raw).media(),
                                         std::shared_ptr<const int>(new int(0), [&](const int* gone) {
                                             ++freed;
                                             freed_unlocked = lock_free();
                                             delete gone;
                                         }));
    }
    const std::uint8_t packet[] = {0xF1, 0x04};
    EXPECT_EQ(h.midi_system->deliver(port, packet), 1u);
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(freed_unlocked);
}

// Runs `stop` on another thread; a stop that does not come back within the
// guard is a deadlock, and the test process cannot go on.
template <class Stop>
void mtc_stop_within_guard(Stop stop) {
    auto done = std::async(std::launch::async, std::move(stop));
    if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ADD_FAILURE() << "stopping the MTC listener deadlocked";
        std::abort();
    }
    done.get();
}

TEST_F(MtcInput, StopsNeverDeadlockWithPacketsPouringIn) {
    const auto port = h.midi_system->add_source("MTC Test");
    configure(TimecodeMode::external_mtc);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        const std::uint8_t packet[] = {0xF1, 0x25};
        while (sending.load()) {
            h.midi_system->deliver(port, packet);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(select("MTC Test"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::uint64_t after_stop = 0;
        switch (round % 5) {
            case 0:  // reselection
                mtc_stop_within_guard([&] { ASSERT_TRUE(select("MTC Test")); });
                mtc_stop_within_guard([&] { ASSERT_TRUE(select(std::nullopt)); });
                break;
            case 1:  // no device
                mtc_stop_within_guard([&] { ASSERT_TRUE(select(std::nullopt)); });
                break;
            case 2:  // mode change
                mtc_stop_within_guard([&] { configure(TimecodeMode::internal); });
                configure(TimecodeMode::external_mtc);
                break;
            case 3:
                mtc_stop_within_guard([&] {
                    lock()->panic();
                    ASSERT_TRUE(lock()->recover_from_panic());
                });
                break;
            case 4:
                mtc_stop_within_guard([&] { lock()->shutdown(); });
                break;
        }
        {
            EngineGuard engine = lock();
            EXPECT_FALSE(PlaybackTestView::mtc_listening(testing_view(*engine).playback()));
            after_stop = testing_view(*engine).playback().mtc_input().receiver().quarter_frame_count;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_EQ(testing_view(*lock()).playback().mtc_input().receiver().quarter_frame_count, after_stop);
        wait_for_joins();
        EXPECT_EQ(h.midi_system->open_connections(port), 0u);
    }
    sending = false;
    sender.join();
}

// Packets delivered from a thread of their own until this goes.
class PacketsPouring {
public:
    PacketsPouring(VirtualMidiSystem& midi, VirtualMidiSystem::PortId port)
        : thread_([this, &midi, port] {
              const std::uint8_t packet[] = {0xF1, 0x25};
              while (pouring_.load()) {
                  midi.deliver(port, packet);
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~PacketsPouring() {
        pouring_ = false;
        thread_.join();
    }
    PacketsPouring(const PacketsPouring&) = delete;
    PacketsPouring& operator=(const PacketsPouring&) = delete;

private:
    std::atomic<bool> pouring_{true};
    std::thread thread_;
};

// Every way the listener stops, with packets pouring in: the stop under the
// lock only cancels it, and its thread is joined by the joiner once the
// lock is let go (it may wait on the MIDI system), never under the lock.
TEST_F(MtcInput, AStoppedListenerIsJoinedAfterTheUnlock) {
    const auto port = h.midi_system->add_source("MTC Test");
    struct Stop {
        const char* name;
        std::function<void()> run;
        std::size_t listeners_stopped = 1;
        std::size_t connections_left = 0;
    };
    const std::vector<Stop> stops{
        {"reselection", [&] { ASSERT_TRUE(select("MTC Test")); }, 1, 1},
        {"no device", [&] { ASSERT_TRUE(select(std::nullopt)); }},
        {"mode change", [&] { configure(TimecodeMode::internal); }},
        {"panic",
         [&] {
             lock()->panic();
             ASSERT_TRUE(lock()->recover_from_panic());
         }},
        {"shutdown", [&] { lock()->shutdown(); }},
        {"device gone, then the tick",
         [&] {
             testing_view(*lock()).mtc_input_listener_failed("MTC device disconnected");
             tick();
         }},
        // The running listener stopped while a new one started: the new one
        // is let go as it arrives.
        {"a selection overtaken while it started",
         [&] {
             auto begun = lock()->mtc_input_begin_selection("MTC Test", cell);
             auto* start = std::get_if<timecode::MtcInputStart>(&begun);
             ASSERT_TRUE(start);
             auto started = start->run();
             lock()->mtc_input_stop_listener();
             const Result<std::optional<std::string>> answer =
                 lock()->mtc_input_finish_selection(*start, std::move(started));
             ASSERT_TRUE(answer);
             EXPECT_EQ(*answer, std::optional<std::string>("MTC Test"));
         },
         2, 0},
    };
    const PacketsPouring packets(*h.midi_system, port);
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        configure(TimecodeMode::external_mtc);
        ASSERT_TRUE(select("MTC Test"));
        wait_for_joins();
        tiberlin::testing::JoinsUnderLock joins(cell);
        stop.run();
        wait_for_joins();
        EXPECT_EQ(joins.under_lock(), std::vector<std::string>{});
        EXPECT_EQ(joins.made_by("stream-joiner").size(), stop.listeners_stopped);
        EXPECT_EQ(h.midi_system->open_connections(port), stop.connections_left);
        lock()->mtc_input_stop_listener();
    }
}

// The engine's last handle goes with the listener still running and its
// callback trying the lock: nothing of the engine is held by the listener,
// so the engine ends there and then, waits for the callback's turn, and
// closes the connection on the way out.
TEST_F(MtcInput, TheEngineEndsWithItsListenerRunningAndItsCallbackTryingTheLock) {
    const auto port = h.midi_system->add_source("MTC Test");
    configure(TimecodeMode::external_mtc);
    ASSERT_TRUE(select("MTC Test"));
    const std::weak_ptr<EngineCell> watched = cell;

    // Another holder keeps the lock, and the last handle, for a while.
    std::promise<void> held;
    std::promise<void> let_go;
    std::thread holder([handle = cell, &held, let_go = let_go.get_future()]() mutable {
        {
            auto guard = handle->lock();
            held.set_value();
            let_go.wait();
        }
        handle.reset();  // the engine ends here
    });
    held.get_future().wait();
    const PacketsPouring packets(*h.midi_system, port);
    // The callback waits for the lock.
    while (!watched.lock()->has_waiters()) std::this_thread::yield();
    cell.reset();
    let_go.set_value();

    auto ended = std::async(std::launch::async, [&] { holder.join(); });
    if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the engine's end waits on its listener";
        std::abort();
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(h.midi_system->open_connections(port), 0u);
}

}  // namespace
}  // namespace tiberlin::core::testing
