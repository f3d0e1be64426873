// LTC input in the engine: locked frames chase the clock and run the
// trigger passes; loss, stale frames and reconfiguration pause it. The
// worker is a stand-in whose frames and status the test writes itself.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "cue/types/timecode_trigger.hpp"
#include "support/engine_test_view.hpp"
#include "support/show_file_steps.hpp"
#include "timecode/internal_timecode_clock.hpp"
#include "timecode/ltc_input/manager.hpp"
#include "timecode/ltc_input/worker.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_state.hpp"

namespace tiberlin::core::testing {
namespace {

using namespace std::chrono_literals;
using timecode::LtcInputState;
using timecode::TimecodeClockState;
using timecode::TimecodeLockState;
using timecode::TimecodeMode;
using timecode::TimecodeRate;
using timecode::ltc_input::LtcFrameEvent;
using timecode::ltc_input::WorkerSetup;

cue::Cue triggered(std::string id, std::string timecode) {
    std::string name = "Cue " + id;
    cue::Cue c = make_cue(std::move(id), cue::CueType::wait, std::move(name));
    c.duration_ms = 600'000;
    c.timecode_trigger = cue::TimecodeTrigger{true, std::move(timecode), cue::TimecodeTriggerPolicy::fire_once};
    return c;
}

// The worker's ends, handed to the test by a stand-in worker body. Each
// worker thread shares it: a worker that starts late, while the fixture is
// already being taken down, still finds it alive.
struct StandInWorker {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<WorkerSetup> setup;
    int started = 0;

    static auto body(std::shared_ptr<StandInWorker> self) {
        return [self](WorkerSetup s, std::shared_ptr<const std::atomic<bool>> stop) {
            {
                std::lock_guard lock(self->mutex);
                self->setup = std::move(s);
                ++self->started;
            }
            self->changed.notify_all();
            while (!stop->load()) std::this_thread::sleep_for(1ms);
        };
    }
    WorkerSetup& wait_started(int n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return started >= n; });
        return *setup;
    }
};

class LtcInputEngine : public EngineTest {
protected:
    std::shared_ptr<StandInWorker> stand_in = std::make_shared<StandInWorker>();
    StandInWorker& worker = *stand_in;

    void SetUp() override {
        testing_view(*engine).playback().timecode().attach_ltc_input(std::make_unique<timecode::LtcInput>(
            timecode::LtcInput::Options{dir.path(), nullptr, h.clock, StandInWorker::body(stand_in), nullptr}));
        load(
            {triggered("early", "01:00:02:00"), triggered("between", "01:30:00:00"), triggered("late", "02:00:02:00")});
        timecode::TimecodeConfig config;
        config.mode = TimecodeMode::external_ltc;
        config.rate = TimecodeRate::fps25;
        config.runtime_policy = {true, false, false, true, false};
        ASSERT_TRUE(engine->timecode_configure_full(config));
        ASSERT_TRUE(ltc_input_configure(*engine, {true, "input:00ff00ff00ff00ff", "Stage rack", 1}));
        engine->timecode_triggers_set_enabled(true);
        ASSERT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
        worker.wait_started(1);
        events();
    }

    void publish(LtcInputState state) {
        WorkerSetup& s = *worker.setup;
        std::lock_guard lock(s.shared->mutex);
        s.shared->summary.state = state;
    }
    // Frames from `from` on, each 40 ms after the last, the first of them a
    // fresh lock when `fresh`.
    void send(timecode::Timecode from, int count, bool fresh) {
        for (int i = 0; i < count; ++i) {
            const std::uint64_t n = from.frame_count + static_cast<std::uint64_t>(i);
            const std::uint32_t hours = static_cast<std::uint32_t>(n / 90000);
            const std::uint32_t minutes = static_cast<std::uint32_t>(n / 1500 % 60);
            const std::uint32_t seconds = static_cast<std::uint32_t>(n / 25 % 60);
            const std::uint32_t frames = static_cast<std::uint32_t>(n % 25);
            ASSERT_EQ(worker.setup->frames.try_send(LtcFrameEvent{h.clock->now_mono(), hours, minutes, seconds, frames,
                                                                  TimecodeRate::fps25, fresh && i == 0}),
                      util::SendStatus::Sent);
        }
    }
    static timecode::Timecode at(std::string_view text) {
        return timecode::Timecode::parse(text, TimecodeRate::fps25).value();
    }
    // Sends `count` frames in batches of a second, a tick after each.
    std::vector<std::string> play(std::string_view from, int count, bool fresh) {
        std::vector<std::string> fired;
        timecode::Timecode here = at(from);
        for (int done = 0; done < count; done += 25) {
            const int batch = std::min(25, count - done);
            send(here, batch, fresh && done == 0);
            here.frame_count += static_cast<std::uint64_t>(batch);
            testing_view(*engine).process_timers();
            for (const auto& line : events()) {
                if (line.starts_with("timecode_trigger_fired")) fired.push_back(line);
            }
        }
        return fired;
    }
    const timecode::InternalTimecodeClock& clock() const { return testing_view(*engine).playback().timecode().clock(); }
};

TEST_F(LtcInputEngine, LockedFramesChaseTheClockAndAJumpNeverFiresWhatItSkipped) {
    publish(LtcInputState::locked);
    // The first lock seeds the baseline: 01:00:02:00 lies before it.
    auto fired = play("01:00:04:00", 26, true);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(clock().state, TimecodeClockState::running);
    EXPECT_EQ(clock().lock_state, TimecodeLockState::locked);
    EXPECT_EQ(clock().current_frame, at("01:00:05:00").frame_count);
    EXPECT_EQ(engine->ltc_input_status().received_timecode, "01:00:05:00");
    EXPECT_EQ(engine->ltc_input_status().effective_timecode, "01:00:05:00");

    // A jump while locked: the worker marks the frame after it as a fresh
    // lock, so 01:30:00:00 is skipped and 02:00:02:00 fires once.
    fired = play("02:00:00:01", 75, true);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_NE(fired[0].find("late"), std::string::npos) << fired[0];
    EXPECT_FALSE(testing_view(*engine).playback().timecode().trigger_fired(cue::CueId(std::string("between"))));
    EXPECT_TRUE(play("02:00:03:01", 25, false).empty());
}

TEST_F(LtcInputEngine, FramesChasedWhileTheStatusStillSaysLockingKeepTheClockRunning) {
    publish(LtcInputState::locking);
    play("01:00:04:00", 3, true);
    EXPECT_EQ(clock().state, TimecodeClockState::running);
    EXPECT_EQ(clock().lock_state, TimecodeLockState::locked);

    // No frames and no lock: lost, paused, and the baseline forgotten.
    testing_view(*engine).process_timers();
    EXPECT_EQ(clock().state, TimecodeClockState::paused);
    EXPECT_EQ(clock().lock_state, TimecodeLockState::lost);
    EXPECT_FALSE(testing_view(*engine).playback().timecode().trigger_baseline());
}

TEST_F(LtcInputEngine, StaleFramesAreLossAndTheNextFreshFrameReseeds) {
    publish(LtcInputState::locked);
    play("01:00:00:00", 25, true);
    // A tick delayed past 250 ms: the queued frames only mark the loss.
    send(at("01:00:01:00"), 25, false);
    advance(300);
    testing_view(*engine).process_timers();
    EXPECT_EQ(clock().state, TimecodeClockState::paused);
    EXPECT_EQ(clock().lock_state, TimecodeLockState::lost);
    EXPECT_EQ(clock().current_frame, at("01:00:00:24").frame_count);
    // Fresh code far ahead: the cleared baseline is seeded again, so the
    // triggers in between do not fire.
    EXPECT_TRUE(play("01:45:00:00", 10, false).empty());
    EXPECT_EQ(clock().state, TimecodeClockState::running);
}

TEST_F(LtcInputEngine, ConfiguringDisarmsAndPausesAndTheShowLockRefuses) {
    publish(LtcInputState::locked);
    play("01:00:00:00", 5, true);
    engine->set_show_lock(true);
    auto refused = ltc_input_configure(*engine, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Show is locked");
    EXPECT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
    engine->set_show_lock(false);

    auto out_of_range = ltc_input_configure(*engine, {true, "input:1", std::nullopt, 256});
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error(), "LTC input channel is out of range");
    EXPECT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());

    auto summary = ltc_input_configure(*engine, {true, "input:00ff00ff00ff00ff", "Stage rack", 2});
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->config.channel, 2);
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
    EXPECT_EQ(clock().state, TimecodeClockState::paused);
    EXPECT_EQ(clock().lock_state, TimecodeLockState::lost);

    // Internal mode: the worker stops and frames move nothing.
    timecode::TimecodeConfig internal;
    internal.mode = TimecodeMode::internal;
    ASSERT_TRUE(engine->timecode_configure_full(internal));
    testing_view(*engine).process_timers();
    EXPECT_EQ(engine->ltc_input_status().state, LtcInputState::disabled);
}

}  // namespace
}  // namespace tiberlin::core::testing
