#pragma once
// MTC input: the monitor (the receiver of the bytes the listener delivers),
// the chosen device and its listener, and the frame the clock last chased.
// The listener's callback never touches this: it reaches the engine under
// its lock, which calls in here.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "timecode/mtc.hpp"
#include "timecode/mtc_input.hpp"
#include "timecode/mtc_input_summary.hpp"
#include "util/poison_mutex.hpp"

namespace tiberlin::core {

class Engine;
using EngineCell = util::PoisonMutex<std::unique_ptr<Engine>>;
struct PlaybackTestView;

// The listeners' one way to their engine's lock. A callback holds the door
// for the whole of its turn and owns nothing of the engine, so it never
// keeps the engine alive nor ends it (a listener stopped but not yet joined
// may sit in the joiner, which the engine owns). The engine closes the door
// as its end begins, waiting for a turn under way; no callback gets through
// after.
struct MtcEngineDoor {
    std::mutex mutex;
    EngineCell* cell = nullptr;  // none once closed
};

class MtcInput {
public:
    // ---- The monitor --------------------------------------------------------

    const timecode::MtcReceiver& receiver() const { return receiver_; }
    bool monitoring() const { return receiver_.enabled; }
    // Monitoring (re)started: nothing received, waiting from `now_ms`.
    void restart_monitoring(std::uint64_t now_ms);
    // Monitoring off, and everything received forgotten.
    void stop_monitoring();
    // Forgets what was received and the chased frame; monitoring, when on,
    // waits afresh from `now_ms`.
    void clear_monitor(std::uint64_t now_ms);
    // MIDI bytes through the receiver; whether a full frame was among them.
    bool receive(std::span<const std::uint8_t> bytes, std::uint64_t now_ms);
    // A signal silent for longer than the receiver's timeout is lost. Whether
    // the state changed; false while monitoring is off.
    bool watch_signal(std::uint64_t now_ms);

    // ---- The chase ----------------------------------------------------------

    // `frame` was chased. Whether it continues the last chased frame as a
    // running source does (a small step forward while the signal stayed
    // stable) rather than being a fresh lock or a jump.
    bool note_chased(std::uint64_t frame, bool was_stable);
    // The received position could not be chased: the monitor shows it
    // invalid with the reason, and the next chase is a fresh lock.
    void refuse_chase(std::string error);

    // ---- The device and its listener ----------------------------------------

    // The backend, made on first use and shared with a start under way.
    const std::shared_ptr<timecode::MtcInputBackend>& backend(
        const std::shared_ptr<platform::midi::MidiSystem>& midi_system);
    // Counts the listener's stops: a start begun before the last one is stale.
    std::uint64_t selection() const { return selection_; }
    // A new selection: the last error and a pending stop request are forgotten.
    void begin_selection();
    // The started listener is held under `label`; monitoring restarts from `now_ms`.
    void take_listener(std::string label, std::unique_ptr<timecode::MtcInputListenerHandle> listener,
                       std::uint64_t now_ms);
    // The listener could not start: monitoring shows the device unavailable.
    void device_unavailable(std::string error, std::uint64_t now_ms);
    // The listener failed or its device went away: the monitor shows the
    // device unavailable, and the next tick stops the listener.
    void listener_failed(std::string error);
    bool stop_requested() const { return stop_requested_; }
    // Cancels the listener, if any, and lets go of the device. The listener
    // is kept until taken (take_stopped), to be joined once the engine lock
    // is let go: its thread may be waiting on the MIDI system.
    void stop_listener();
    // A listener started for a selection that has gone: cancelled and kept
    // as a stopped one.
    void let_go(std::unique_ptr<timecode::MtcInputListenerHandle> listener);
    // The stopped listeners; each joins its thread as it goes.
    std::vector<std::shared_ptr<const void>> take_stopped() { return std::exchange(stopped_, {}); }
    // The door of `cell`, the engine's, made on first use.
    std::shared_ptr<MtcEngineDoor> door(EngineCell& cell);
    // At the engine's end: the door closed and the listener stopped (taken
    // with the others; those not taken are joined as this goes).
    void end();
    const std::optional<std::string>& device_label() const { return device_label_; }
    const std::optional<std::string>& last_error() const { return last_error_; }
    void forget_error() { last_error_.reset(); }
    // The listener stopped, monitoring off, nothing received or chased.
    void reset();

    // The monitor record the front end sees.
    timecode::MtcInputSummary summary() const;

private:
    friend struct PlaybackTestView;

    timecode::MtcReceiver receiver_;
    std::shared_ptr<timecode::MtcInputBackend> backend_;
    std::uint64_t selection_ = 0;
    std::unique_ptr<timecode::MtcInputListenerHandle> listener_;
    std::vector<std::shared_ptr<const void>> stopped_;
    std::shared_ptr<MtcEngineDoor> door_;
    std::optional<std::string> device_label_;
    std::optional<std::string> last_error_;
    bool stop_requested_ = false;
    // A position that is not a small step forward from it is a jump.
    std::optional<std::uint64_t> last_chased_frame_;
};

}  // namespace tiberlin::core
