#pragma once
// MTC input: the monitor (the receiver of the bytes the listener delivers),
// the chosen device and its listener, and the frame the clock last chased.
// The listener's callback never touches this: it reaches the engine under
// its lock, which calls in here.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "timecode/mtc.hpp"
#include "timecode/mtc_input.hpp"
#include "timecode/mtc_input_summary.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

struct PlaybackTestView;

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
    // Stops and lets go of the listener, if any, and of the device.
    void stop_listener();
    bool listening() const { return listener_ != nullptr; }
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
    std::optional<std::string> device_label_;
    std::optional<std::string> last_error_;
    bool stop_requested_ = false;
    // A position that is not a small step forward from it is a jump.
    std::optional<std::uint64_t> last_chased_frame_;
};

}  // namespace tiberlin::core
