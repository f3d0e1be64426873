// The engine's trigger input queue and manager, and its listener starts
// with a MIDI system that does not answer: nothing the engine does under its
// lock waits for one.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/listener_start_wait.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "core/state/engine_state.hpp"
#include "inputs/midi.hpp"
#include "support/engine_test_view.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"
#include "support/show_document_view.hpp"
#include "support/trigger_intake_view.hpp"
#include "support/virtual_midi.hpp"
#include "triggers/trigger_input_status.hpp"
#include "util/channel.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::inputs {
namespace {

using namespace std::chrono_literals;
using testing::free_udp_port;
using testing::osc_go;
using testing::send_udp;

// ---- the engine's queue and manager ---------------------------------------

TEST(TriggerInputsEngine, StartMakesTheQueueAndAManagerAndDroppingTheEngineNeverWaitsOnAFullQueue) {
    const std::uint16_t port = free_udp_port();
    auto engine = std::make_unique<core::Engine>(core::EngineEnvironment{});
    EXPECT_FALSE(testing_view(*engine).trigger_intake().has_listeners());
    auto& config = core::ShowDocumentTestView::trigger_input_config(engine->show());
    config.trigger_queue_capacity = 0;  // room for one
    config.osc.enabled = true;
    config.osc.bind_address = "127.0.0.1";
    config.osc.port = port;
    engine->start_trigger_inputs();
    ASSERT_TRUE(testing_view(*engine).trigger_intake().has_listeners());
    ASSERT_TRUE(core::TriggerIntakeTestView::has_queue_receiver(testing_view(*engine).trigger_intake()));
    engine->sync_state();
    EXPECT_TRUE(engine->published_state().trigger_input_status.osc.active);

    // One entry fills the queue, the listener waits with the second; no
    // tick drains it.
    send_udp(port, osc_go('a'));
    send_udp(port, osc_go('b'));
    std::this_thread::sleep_for(100ms);
    engine.reset();  // joins the listener
}

// A MIDI system whose input clients wait at a gate the test opens, as a MIDI
// server that does not answer would keep them.
class GatedMidi final : public platform::midi::MidiSystem {
public:
    explicit GatedMidi(std::shared_ptr<platform::midi::VirtualMidiSystem> inner) : inner_(std::move(inner)) {}
    ~GatedMidi() override { open(); }

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    Result<std::unique_ptr<platform::midi::MidiOutputClient>> create_output_client(std::string_view name) override {
        return inner_->create_output_client(name);
    }
    Result<std::unique_ptr<platform::midi::MidiInputClient>> create_input_client(std::string_view name) override {
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            opened_.wait(lock, [this] { return open_; });
            --waiting_;
        }
        return inner_->create_input_client(name);
    }
    Result<std::unique_ptr<platform::midi::MidiSetupWatch>> watch_setup(std::string_view name,
                                                                        platform::midi::MidiSetupCallback cb) override {
        return inner_->watch_setup(name, std::move(cb));
    }

private:
    std::shared_ptr<platform::midi::VirtualMidiSystem> inner_;
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::size_t waiting_ = 0;
};

// The engine's listener starts, with a MIDI system that does not answer:
// nothing the engine does under its lock waits for it. Without the gate
// opened, any wait would hang the test; with the old two-second wait, the
// start would have been given up before the first check.
struct PendingMidiStart : ::testing::Test {
    std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>(
        util::WallTime(std::chrono::milliseconds(1'700'000'000'123)), util::MonoTime(std::chrono::hours(1)));
    std::shared_ptr<platform::midi::VirtualMidiSystem> virtual_midi =
        std::make_shared<platform::midi::VirtualMidiSystem>();
    platform::midi::VirtualMidiSystem::PortId pad = virtual_midi->add_source("Pad");
    std::shared_ptr<GatedMidi> gated = std::make_shared<GatedMidi>(virtual_midi);
    std::unique_ptr<core::Engine> engine;

    void SetUp() override {
        core::EngineEnvironment env;
        env.clock = clock;
        env.midi_system = gated;
        engine = std::make_unique<core::Engine>(std::move(env));
        auto& config = core::ShowDocumentTestView::trigger_input_config(engine->show());
        config.midi.enabled = true;
        config.midi.input_id = "Pad";
        engine->start_trigger_inputs();
    }
    void TearDown() override {
        gated->open();
        engine.reset();
    }
    triggers::TriggerInputHealth midi_health() const { return engine->get_trigger_input_status().midi; }
    // What the tick's listener stage does, as often as a few ticks would.
    void ticks(int count = 3) {
        for (int i = 0; i < count; ++i) testing_view(*engine).trigger_intake().retry_failed_listeners();
    }
    // Waits for the late thread to have opened its client (or to be past it).
    static bool eventually(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

TEST_F(PendingMidiStart, TicksRunWhileItWaitsAndALateReportIsTakenIntoUse) {
    ASSERT_TRUE(eventually([&] { return gated->waiting() == 1; }));
    EXPECT_TRUE(engine->trigger_listener_start_pending());
    ticks();
    // Still waiting, and nothing recorded: neither active nor failed.
    EXPECT_TRUE(engine->trigger_listener_start_pending());
    EXPECT_TRUE(midi_health().enabled);
    EXPECT_FALSE(midi_health().active);
    EXPECT_FALSE(midi_health().last_error);
    EXPECT_EQ(midi_health().error_count, 0U);

    gated->open();
    engine->trigger_listener_start_wait().wait(std::stop_token());
    engine->settle_trigger_listener_starts();
    EXPECT_FALSE(engine->trigger_listener_start_pending());
    EXPECT_TRUE(midi_health().active);
    EXPECT_EQ(midi_health().bound_device, "Pad");
    EXPECT_TRUE(engine->get_trigger_input_status().any_active);
    EXPECT_TRUE(engine->published_state().trigger_input_status.midi.active);

    // Its messages reach the engine's queue.
    const std::uint8_t note[] = {0x90, 0x3C, 0x64};
    EXPECT_EQ(virtual_midi->deliver(pad, note), 1U);
    auto entry = core::TriggerIntakeTestView::queue_receiver(testing_view(*engine).trigger_intake()).recv_for(5s);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->candidate.display_name, "note_on Ch1 60");
}

TEST_F(PendingMidiStart, NoReportInTwoSecondsFailsAsBeforeAndIsRetriedHalfASecondLater) {
    ASSERT_TRUE(eventually([&] { return gated->waiting() == 1; }));
    clock->advance(1999ms);
    ticks();
    EXPECT_TRUE(engine->trigger_listener_start_pending());
    EXPECT_EQ(midi_health().error_count, 0U);

    clock->advance(1ms);
    ticks(1);
    EXPECT_FALSE(engine->trigger_listener_start_pending());
    EXPECT_EQ(midi_health().last_error, "MIDI input listener did not report status in time");
    EXPECT_EQ(midi_health().error_count, 1U);
    EXPECT_FALSE(midi_health().active);

    // The given-up thread, let through, finds itself stopped and leaves the
    // port closed; its report is not taken.
    gated->open();
    ASSERT_TRUE(eventually([&] { return gated->waiting() == 0; }));
    clock->advance(499ms);
    ticks();
    EXPECT_FALSE(engine->trigger_listener_start_pending());
    EXPECT_FALSE(midi_health().active);
    ASSERT_TRUE(eventually([&] { return virtual_midi->open_connections(pad) == 0; }));

    // The retry's start reports at once now.
    clock->advance(1ms);
    ticks(1);
    engine->trigger_listener_start_wait().wait(std::stop_token());
    ticks(1);
    EXPECT_TRUE(midi_health().active);
    EXPECT_EQ(midi_health().error_count, 0U);
    EXPECT_EQ(virtual_midi->open_connections(pad), 1U);
}

}  // namespace
}  // namespace tiberlin::inputs
