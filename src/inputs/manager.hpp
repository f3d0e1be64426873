#pragma once
// The trigger input manager: owns the OSC, MIDI and webhook listeners,
// starts, keeps, restarts and stops them to match the configuration,
// records each one's health and retries failed starts 500 ms later. Every
// listener it starts gets a candidate sink onto the trigger queue
// (candidate_sink.hpp); listeners never touch the engine.
//
// The engine calls every member under its lock, and none waits on a device:
// a MIDI start only launches its listener's thread, and the outcome is taken
// at a later pass (retry_failed_listeners, every tick) once it has come, or
// recorded as a failure after two seconds without one. A listener stopped is
// only cancelled and kept until taken (take_stopped), to be joined once the
// lock is let go: a MIDI listener's thread closes its connection, a call
// into the MIDI system; an OSC or webhook listener's ends within one receive
// or accept step, and a restart meanwhile takes its bound socket over
// (ports_let_go.hpp). A listener waiting in a full queue gives up as it
// stops. A MIDI start still under way is left to end on its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "inputs/candidate_sink.hpp"
#include "inputs/midi.hpp"
#include "triggers/trigger_input_config.hpp"
#include "triggers/trigger_input_status.hpp"
#include "util/time_text.hpp"

namespace tiberlin::platform::midi {
class MidiSystem;
}

namespace tiberlin::inputs {

class OscInputListener;
class HttpInputListener;

inline constexpr std::chrono::milliseconds kListenerRetryDelay{500};

class TriggerInputManager {
public:
    struct Options {
        // Times the de-duplication window, the retry and the entries' stamps.
        std::shared_ptr<const util::Clock> clock;
        // Where the MIDI listener opens its port; none: MIDI cannot start.
        std::shared_ptr<platform::midi::MidiSystem> midi;
    };

    // Not running, no listeners, three untouched healths.
    TriggerInputManager(triggers::TriggerInputConfig config, Options options);
    // Stops, as `stop` does.
    ~TriggerInputManager();
    TriggerInputManager(const TriggerInputManager&) = delete;
    TriggerInputManager& operator=(const TriggerInputManager&) = delete;

    // Rings `wake` whenever an input is queued, for the queue's reader.
    // Before start() only.
    void ring_on_queued(std::shared_ptr<util::Wakeup> wake) { shared_->queued_wake = std::move(wake); }

    // Runs, keeps `sender` for retries and applies the configuration.
    void start(TriggerQueueSender sender);
    // Brings the listeners in line with `config()` (OSC, then MIDI, then
    // HTTP); every listener started here feeds `sender`. A listener whose
    // settings still match keeps running.
    void apply_config(TriggerQueueSender sender);
    // Takes the outcome of a MIDI start once it has come (or gives the start
    // up after two seconds), then applies the configuration again once a
    // failed start's retry time has come; called after every tick.
    void retry_failed_listeners();
    // Whether a MIDI start is under way.
    bool start_pending() const { return midi_pending_ != nullptr; }
    // Waits, without touching the manager, until the MIDI start under way
    // (if any, when this was called) has reported, its two seconds have
    // passed, or `stop` is asked. For a caller that lets go of the engine
    // lock meanwhile.
    std::function<void(const std::stop_token&)> pending_start_wait() const;
    // Stops every listener; sinks drop what they are given from now on. The
    // healths keep `enabled`, the bound values and the errors.
    void stop();
    // The listeners stopped, cancelled: each joins its thread as it goes
    // (a MIDI one's closes its connection, a call into the MIDI system that
    // may wait). The caller holding the engine lock lets go of them after it.
    std::vector<std::shared_ptr<const void>> take_stopped() { return std::exchange(stopped_, {}); }

    const triggers::TriggerInputConfig& config() const { return config_; }
    // Replaced by the caller before `apply_config`.
    void set_config(triggers::TriggerInputConfig config) { config_ = std::move(config); }
    const triggers::TriggerInputStatus& status() const { return status_; }
    bool running() const { return shared_->running.load(); }
    // When the listeners are tried again, if a start failed.
    const std::optional<util::MonoTime>& retry_at() const { return retry_at_; }
    // Entries dropped because a stop came while they waited for room.
    std::uint64_t dropped_candidates() const { return shared_->dropped.load(); }

    // A sink as the listeners get one, for tests and for callers that feed
    // the queue the same way.
    CandidateSink make_sink(const TriggerQueueSender& sender) const { return CandidateSink(sender, shared_); }

private:
    void apply_osc(const TriggerQueueSender& sender);
    void apply_midi(const TriggerQueueSender& sender);
    void apply_http(const TriggerQueueSender& sender);
    // The OSC or HTTP listener as configured: kept when `same` (it is
    // running as wanted), else let go of and, when enabled, started anew.
    template <class Listener, class Start>
    void apply_bound(std::unique_ptr<Listener>& listener, triggers::TriggerInputHealth& health, bool enabled, bool same,
                     const Start& start, std::string_view what);
    // Takes the pending MIDI start's outcome, if it came or its time is up.
    // True when the health changed.
    bool settle_midi_start();
    // A running listener, cancelled, kept among the stopped.
    template <class Listener>
    void let_go(std::unique_ptr<Listener>& listener);
    void record_failure(triggers::TriggerInputHealth& health, std::string error, std::string_view what);
    void record_success(triggers::TriggerInputHealth& health);

    triggers::TriggerInputConfig config_;
    Options options_;
    std::optional<TriggerQueueSender> queue_sender_;
    std::unique_ptr<OscInputListener> osc_listener_;
    std::unique_ptr<MidiInputListener> midi_listener_;
    std::unique_ptr<MidiInputListener::Pending> midi_pending_;
    util::MonoTime midi_pending_deadline_{};
    std::chrono::steady_clock::time_point midi_pending_wait_until_{};
    std::unique_ptr<HttpInputListener> http_listener_;
    std::vector<std::shared_ptr<const void>> stopped_;
    triggers::TriggerInputStatus status_;
    std::optional<util::MonoTime> retry_at_;
    std::shared_ptr<SinkShared> shared_;
};

}  // namespace tiberlin::inputs
