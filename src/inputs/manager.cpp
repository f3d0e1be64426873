/*
 * Keeps an OSC, a MIDI and an HTTP listener in line with `config_` and mirrors their state in
 * `status_`. A start, or a retry whose time has come, goes through `apply_config`, which keeps a
 * listener that still matches and otherwise lets go of it and starts another whose sink shares
 * `shared_`. OSC and HTTP starts give their outcome at once through `apply_bound`, while a MIDI
 * start stays in `midi_pending_` until `settle_midi_start` collects it. Unwanted listeners move to
 * `stopped_`, cancelled but not joined. The manager's own fields have no lock, so callers must
 * serialise their calls.
 */
#include "inputs/manager.hpp"

#include <limits>

#include "diagnostics/logging.hpp"
#include "inputs/http.hpp"
#include "inputs/midi.hpp"
#include "inputs/osc.hpp"

namespace tiberlin::inputs {

namespace {

constexpr std::string_view kManagerLogTarget = "tiberlin::inputs";
constexpr std::string_view kSelectMidiInput = "Select a MIDI input device before enabling MIDI.";

// Stops at the largest 32-bit value instead of wrapping, so a long run of failures cannot come
// round to zero errors.
void count_error(triggers::TriggerInputHealth& health) {
    if (health.error_count < std::numeric_limits<std::uint32_t>::max()) ++health.error_count;
}

}  // namespace

TriggerInputManager::TriggerInputManager(triggers::TriggerInputConfig config, Options options)
    : config_(std::move(config)), options_(std::move(options)) {
    // The default clock has to be in place before `shared_` is made from it: the sinks and the
    // retry times then run on the same clock.
    if (!options_.clock) options_.clock = std::make_shared<util::SystemClock>();
    shared_ = std::make_shared<SinkShared>(options_.clock);
}

TriggerInputManager::~TriggerInputManager() { stop(); }

void TriggerInputManager::start(TriggerQueueSender sender) {
    // Set before any listener starts, since sinks drop what they are given while the flag is
    // clear.
    shared_->running.store(true, std::memory_order_release);
    queue_sender_ = sender;
    apply_config(std::move(sender));
}

void TriggerInputManager::apply_config(TriggerQueueSender sender) {
    apply_osc(sender);
    apply_midi(sender);
    apply_http(sender);
    status_.any_active = status_.osc.active || status_.midi.active || status_.http.active;
}

void TriggerInputManager::record_failure(triggers::TriggerInputHealth& health, std::string error,
                                         std::string_view what) {
    diagnostics::logger(kManagerLogTarget)->warn("{} input listener failed to start: {}", what, error);
    health.last_error = std::move(error);
    count_error(health);
    // There is one retry time for all three listeners: a later failure moves it, and the retry
    // then applies the whole configuration.
    retry_at_ = options_.clock->now_mono() + kListenerRetryDelay;
}

void TriggerInputManager::record_success(triggers::TriggerInputHealth& health) {
    health.active = true;
    health.last_error.reset();
    health.error_count = 0;
    retry_at_.reset();
}

template <class Listener, class Start>
void TriggerInputManager::apply_bound(std::unique_ptr<Listener>& listener, triggers::TriggerInputHealth& health,
                                      bool enabled, bool same, const Start& start, std::string_view what) {
    // A kept listener goes on with the sink it was started with; the sender of this call reaches
    // only listeners started below.
    if (listener && enabled && same) {
        health.enabled = true;
        health.active = true;
        return;
    }
    // The old listener is cancelled before `start` runs, so that a new one on the same port can
    // take the socket over.
    let_go(listener);
    health.enabled = enabled;
    health.active = false;
    health.bound_port.reset();
    health.bound_address.reset();
    if (!enabled) return;
    auto started = start();
    if (!started) {
        record_failure(health, std::move(started.error()), what);
        return;
    }
    // The bound values are read through `started`, so this must come before the listener is moved
    // out of it.
    health.bound_port = (*started)->bound_port();
    health.bound_address = (*started)->bound_address();
    record_success(health);
    listener = std::move(*started);
}

void TriggerInputManager::apply_osc(const TriggerQueueSender& sender) {
    const auto& wanted = config_.osc;
    const bool same = osc_listener_ && osc_listener_->bound_port() == wanted.port &&
                      osc_listener_->bound_address() == wanted.bind_address &&
                      osc_listener_->profile_id() == wanted.profile_id;
    apply_bound(
        osc_listener_, status_.osc, wanted.enabled, same,
        [&] { return OscInputListener::start(wanted, make_sink(sender)); }, "OSC");
}

void TriggerInputManager::apply_midi(const TriggerQueueSender& sender) {
    const auto& wanted = config_.midi;
    auto& health = status_.midi;
    // Serves both the running listener and the pending start, so a start under way is judged by
    // the same settings as a finished one.
    const auto still_wanted = [&wanted](const auto& listener) {
        return wanted.enabled && listener.input_id() == wanted.input_id && listener.profile_id() == wanted.profile_id;
    };
    if (midi_listener_ && !still_wanted(*midi_listener_)) let_go(midi_listener_);
    // If the device changes from A to B while A is still starting, A's start is dropped here and
    // B's begins further down in the same call.
    if (midi_pending_ && (midi_listener_ || !still_wanted(*midi_pending_))) midi_pending_.reset();
    health.enabled = wanted.enabled;
    health.active = midi_listener_ != nullptr;
    if (midi_listener_) return;
    health.bound_device.reset();
    if (!wanted.enabled) return;
    if (midi_pending_) {
        // The same start goes on; its outcome is taken when it comes.
        settle_midi_start();
        return;
    }
    if (!wanted.input_id || wanted.input_id->empty()) {
        // Not retried: nothing changes until the configuration does.
        health.last_error = std::string(kSelectMidiInput);
        count_error(health);
        return;
    }
    auto pending = MidiInputListener::begin(options_.midi, wanted.input_id, wanted.profile_id, make_sink(sender));
    if (!pending) {
        record_failure(health, std::move(pending.error()), "MIDI");
        return;
    }
    midi_pending_ = std::move(*pending);
    // Two deadlines for the same wait: this one is on the manager's clock and decides when the
    // start is given up, the next is on the steady clock because `pending_start_wait` really
    // blocks until it.
    midi_pending_deadline_ = options_.clock->now_mono() + kMidiStartWait;
    midi_pending_wait_until_ = std::chrono::steady_clock::now() + kMidiStartWait;
    // A port that is missing or refused is known at once; only a MIDI
    // system that does not answer keeps the start pending.
    settle_midi_start();
}

bool TriggerInputManager::settle_midi_start() {
    if (!midi_pending_) return false;
    auto& health = status_.midi;
    // Three cases: an empty optional means no report yet, an error means the start failed, and a
    // value carries the port name and the listener.
    std::optional<Result<MidiInputListener::Started>> outcome = midi_pending_->take();
    if (!outcome) {
        // Checked only after `take`, so an outcome that came late but before this pass still
        // counts. Reaching the deadline exactly is enough to give up.
        if (options_.clock->now_mono() < midi_pending_deadline_) return false;
        midi_pending_.reset();  // given up: its thread ends on its own
        record_failure(health, std::string(kMidiNoStatus), "MIDI");
        return true;
    }
    // On success `take` has moved the thread and its running flag out, so destroying the pending
    // start does not stop the new listener.
    midi_pending_.reset();
    if (!*outcome) {
        record_failure(health, std::move(outcome->error()), "MIDI");
        return true;
    }
    health.bound_device = std::move((*outcome)->port_name);
    health.active = true;
    health.last_error.reset();
    health.error_count = 0;
    // A retry another listener's failure asked for still stands.
    midi_listener_ = std::move((*outcome)->listener);
    return true;
}

std::function<void(const std::stop_token&)> TriggerInputManager::pending_start_wait() const {
    if (!midi_pending_) return [](const std::stop_token&) {};
    // The report and the deadline are captured by value and `this` is not, so the wait stays valid
    // if the pending start is dropped meanwhile.
    return [report = midi_pending_->report(), until = midi_pending_wait_until_](const std::stop_token& stop) {
        report->wait_until(until, stop);
    };
}

void TriggerInputManager::apply_http(const TriggerQueueSender& sender) {
    const auto& wanted = config_.http;
    const bool same = http_listener_ && http_listener_->bound_port() == wanted.port &&
                      http_listener_->bound_address() == wanted.bind_address;
    apply_bound(
        http_listener_, status_.http, wanted.enabled, same,
        [&] { return HttpInputListener::start_bound(wanted.bind_address, wanted.port, make_sink(sender)); }, "HTTP");
}

void TriggerInputManager::retry_failed_listeners() {
    // A failure settled here has just set the retry time 500 ms ahead, so the check below returns
    // and the retry waits for a later pass.
    if (settle_midi_start()) {
        status_.any_active = status_.osc.active || status_.midi.active || status_.http.active;
    }
    if (!shared_->running.load(std::memory_order_acquire) || !retry_at_ || options_.clock->now_mono() < *retry_at_) {
        return;
    }
    // Cleared first, because a start that fails again inside `apply_config` sets a new time that
    // must survive.
    retry_at_.reset();
    if (queue_sender_) apply_config(*queue_sender_);
}

template <class Listener>
void TriggerInputManager::let_go(std::unique_ptr<Listener>& listener) {
    if (!listener) return;
    listener->cancel();
    // The shared pointer keeps the deleter of the real type, so the untyped entry still runs the
    // listener's destructor, and with it the join, when it is released. The move leaves `listener`
    // null, which the callers read as not running.
    stopped_.push_back(std::shared_ptr<const Listener>(std::move(listener)));
}

void TriggerInputManager::stop() {
    // Cleared before any join: sinks drop from here on and a send waiting
    // for room gives up.
    shared_->running.store(false, std::memory_order_release);
    retry_at_.reset();
    let_go(osc_listener_);
    // A start under way does not go to `stopped_`: its destructor clears the flag and hands the
    // thread on without joining it.
    midi_pending_.reset();
    let_go(midi_listener_);
    let_go(http_listener_);
    status_.osc.active = false;
    status_.midi.active = false;
    status_.http.active = false;
    status_.any_active = false;
}

}  // namespace tiberlin::inputs
