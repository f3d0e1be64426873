/*
 * Keeps the state of MTC reception, of the chosen device and of the chase. Bytes pass through
 * receive into receiver_, whose state and last message time watch_signal uses to turn silence into
 * a lost signal. What became of a received position comes back through note_chased or
 * refuse_chase. A listener is stopped in two steps: it is cancelled and parked in stopped_, then
 * destroyed later, once the list is taken or this object goes.
 */
#include "core/engine/playback/mtc_input.hpp"

#include <utility>
#include <variant>

namespace tiberlin::core {

namespace {

using timecode::MtcInputState;

// A forward step of at most this many frames from the last chased position
// is a running source; anything else is a jump.
constexpr std::uint64_t kMaxMtcChaseStep = 8;

}  // namespace

// The timestamp marks the start of the wait, not a message. watch_signal skips the waiting state,
// so this wait does not time out.
void MtcInput::restart_monitoring(std::uint64_t now_ms) {
    receiver_.clear_reception();
    receiver_.enabled = true;
    receiver_.state = MtcInputState::waiting_for_signal;
    receiver_.last_message_at_ms = now_ms;
}

void MtcInput::stop_monitoring() {
    if (receiver_.enabled) receiver_ = timecode::MtcReceiver{};
}

void MtcInput::clear_monitor(std::uint64_t now_ms) {
    receiver_.clear_reception();
    receiver_.last_message_at_ms.reset();
    if (receiver_.enabled) restart_monitoring(now_ms);
    last_chased_frame_.reset();
}

bool MtcInput::receive(std::span<const std::uint8_t> bytes, std::uint64_t now_ms) {
    bool full_frame = false;
    timecode::scan_mtc_bytes(bytes, [&](const timecode::MtcMessage& message) {
        // Once set the flag stays set, so a full frame followed by other messages still returns
        // true.
        full_frame = full_frame || std::holds_alternative<timecode::MtcFullFrame>(message);
        receiver_.process_message(message, now_ms);
    });
    return full_frame;
}

bool MtcInput::watch_signal(std::uint64_t now_ms) {
    if (!receiver_.enabled) return false;
    const MtcInputState before = receiver_.state;
    // Leaving out the lost state counts one silence once, however often this is called.
    if (receiver_.last_message_at_ms && before != MtcInputState::waiting_for_signal && before != MtcInputState::lost) {
        // A time before the last message counts as no silence, where the unsigned subtraction
        // would wrap.
        const std::uint64_t silent =
            now_ms > *receiver_.last_message_at_ms ? now_ms - *receiver_.last_message_at_ms : 0;
        if (silent > receiver_.signal_timeout_ms) {
            ++receiver_.lost_signal_count;
            receiver_.state = MtcInputState::lost;
        }
    }
    return receiver_.state != before;
}

bool MtcInput::note_chased(std::uint64_t frame, bool was_stable) {
    // The new frame is stored even when it is a jump, so the next step is measured from it. After
    // 100, frames 100 to 108 continue, while 99 and 109 are jumps; after that 109, 110 continues.
    const std::optional<std::uint64_t> last = std::exchange(last_chased_frame_, frame);
    return was_stable && last && frame >= *last && frame - *last <= kMaxMtcChaseStep;
}

void MtcInput::refuse_chase(std::string error) {
    // This is the receiver's own error; last_error_ holds device and listener failures.
    receiver_.last_error = std::move(error);
    receiver_.state = MtcInputState::invalid;
    last_chased_frame_.reset();
}

const std::shared_ptr<timecode::MtcInputBackend>& MtcInput::backend(
    const std::shared_ptr<platform::midi::MidiSystem>& midi_system) {
    // Only the first call uses midi_system; later calls return the same backend.
    if (!backend_) backend_ = std::make_shared<timecode::MidixMtcInputBackend>(midi_system);
    return backend_;
}

void MtcInput::begin_selection() {
    last_error_.reset();
    stop_requested_ = false;
}

void MtcInput::take_listener(std::string label, std::unique_ptr<timecode::MtcInputListenerHandle> listener,
                             std::uint64_t now_ms) {
    device_label_ = std::move(label);
    // A listener still held would be destroyed by this assignment rather than parked, so
    // stop_listener comes first.
    listener_ = std::move(listener);
    last_error_.reset();
    last_chased_frame_.reset();
    restart_monitoring(now_ms);
}

void MtcInput::device_unavailable(std::string error, std::uint64_t now_ms) {
    last_error_ = std::move(error);
    receiver_.enabled = true;
    receiver_.last_message_at_ms = now_ms;
    receiver_.state = MtcInputState::device_unavailable;
}

void MtcInput::listener_failed(std::string error) {
    last_error_ = std::move(error);
    if (receiver_.enabled) receiver_.state = MtcInputState::device_unavailable;
    stop_requested_ = true;
}

void MtcInput::stop_listener() {
    // Raised even with no listener held, since a start under way has not delivered its listener
    // yet.
    ++selection_;
    if (listener_) let_go(std::move(listener_));
    device_label_.reset();
    stop_requested_ = false;
}

void MtcInput::let_go(std::unique_ptr<timecode::MtcInputListenerHandle> listener) {
    if (!listener) return;
    // Under the engine lock: a callback waiting for it sees the flag clear
    // once it has it, and drops its event.
    listener->cancel();
    // The shared pointer remembers the real type, so the handle is destroyed properly from a list
    // of const void.
    stopped_.push_back(std::shared_ptr<const timecode::MtcInputListenerHandle>(std::move(listener)));
}

std::shared_ptr<MtcEngineDoor> MtcInput::door(EngineCell& cell) {
    // The cell is bound once. After end the closed door is still returned, so it does not reopen.
    if (!door_) {
        door_ = std::make_shared<MtcEngineDoor>();
        door_->cell = &cell;
    }
    return door_;
}

void MtcInput::end() {
    if (door_) {
        const std::lock_guard lock(door_->mutex);
        door_->cell = nullptr;
    }
    // Cancelled: the engine's end hands it to the joiner with the rest.
    stop_listener();
}

// The backend, the door and the parked listeners outlast a reset, and selection_ goes on counting.
void MtcInput::reset() {
    stop_listener();
    last_error_.reset();
    stop_monitoring();
    last_chased_frame_.reset();
}

timecode::MtcInputSummary MtcInput::summary() const {
    timecode::MtcInputSummary mtc = receiver_.to_summary();
    mtc.device_configured = listener_ != nullptr;
    mtc.listener_active = mtc.device_configured;
    mtc.manual_test_available = true;
    mtc.device_discovery_available = true;
    mtc.selected_device_label = device_label_;
    mtc.last_error = last_error_;
    return mtc;
}

}  // namespace tiberlin::core
