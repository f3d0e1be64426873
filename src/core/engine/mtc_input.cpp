// MTC input on the engine's side: the device selection and its listener
// callback, the monitor's methods, the bytes that reach the receiver and
// chase the clock, and the tick's watch on the signal.
//
// The listener's callback is the one thread outside the request loop and the
// tick that takes the engine lock. It takes it in short timed attempts and
// gives up once its listener's running flag is clear. A stop made under the
// engine lock (reselection, mode change, PANIC, shutdown) only clears the
// flag; the listener's thread is joined once the lock is let go (by the
// joiner: it may wait on the MIDI system). The callback reaches the engine
// through the door (MtcEngineDoor), holding no reference to it: the joiner
// that lets go of a listener never lets go of the engine with it.

#include "core/engine/playback/mtc_input.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "core/engine/after_unlock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/types/event.hpp"
#include "timecode/mtc.hpp"
#include "timecode/mtc_input.hpp"
#include "timecode/mtc_input_summary.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "util/poison_mutex.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

using namespace std::chrono_literals;
using timecode::MtcInputState;

constexpr std::string_view kOnlyInMtcMode = "MTC input monitoring is only available in External MTC mode";
// One attempt at the engine lock by the listener's callback.
constexpr auto kMtcLockAttempt = 5ms;

std::optional<timecode::TimecodeRate> mtc_injection_rate(std::string_view text) {
    if (text == "24") return timecode::TimecodeRate::fps24;
    if (text == "25") return timecode::TimecodeRate::fps25;
    if (text == "30") return timecode::TimecodeRate::fps30;
    // MTC has one 29.97 code: drop-frame.
    if (text == "29.97df" || text == "29.97ndf" || text == "29.97_drop" || text == "29.97_non_drop")
        return timecode::TimecodeRate::fps2997_drop;
    return std::nullopt;
}

// What the listener's callback does with an event, holding the engine lock.
using MtcEventHandler = void (*)(Engine& engine, timecode::MtcInputEvent& event);

timecode::MtcInputCallback make_mtc_listener_callback(std::shared_ptr<MtcEngineDoor> door, MtcEventHandler handle) {
    return [door = std::move(door), handle](timecode::MtcInputEvent event, const std::atomic<bool>& running) {
        while (running.load()) {
            // Held for the whole turn, the work after the unlock included:
            // the engine's end waits for it, and closes the door after.
            const std::lock_guard door_lock(door->mutex);
            if (door->cell == nullptr) return;
            // Declared before the guard, so that what it owes is done after
            // the unlock, as a request's is.
            AfterUnlock after_unlock;
            std::optional<EngineCell::Guard> guard = door->cell->try_lock_for(kMtcLockAttempt);
            if (!guard) continue;
            // Stopped while this waited: the engine has let go of the listener.
            if (!running.load() || guard->was_poisoned() || !**guard) return;
            Engine& engine = ***guard;
            after_unlock = AfterUnlock::hold(engine);
            try {
                handle(engine, event);
            } catch (const std::exception& e) {
                engine_log()->error("MTC input event failed: {}", e.what());
            }
            after_unlock.take(engine);
            return;
        }
    };
}

}  // namespace

void Engine::update_mtc_receiver_state() {
    MtcInput& mtc = playback().mtc_input();
    if (show().timecode_config().mode == timecode::TimecodeMode::external_mtc) {
        // The front end chooses the device; no listener starts here.
        if (!mtc.monitoring()) mtc.restart_monitoring(engine_now_ms());
        return;
    }
    mtc.stop_monitoring();
    mtc_input_stop_listener();
    mtc.forget_error();
}

std::shared_ptr<timecode::MtcInputBackend> Engine::mtc_input_port_lister() {
    return playback().mtc_input().backend(environment().midi_system);
}

Result<std::optional<std::string>> Engine::mtc_input_set_device(std::optional<std::string> device_id,
                                                                std::shared_ptr<EngineCell> engine_cell) {
    auto begun = mtc_input_begin_selection(std::move(device_id), std::move(engine_cell));
    if (auto* answered = std::get_if<Result<std::optional<std::string>>>(&begun)) return std::move(*answered);
    const auto& start = std::get<timecode::MtcInputStart>(begun);
    return mtc_input_finish_selection(start, start.run());
}

std::variant<Result<std::optional<std::string>>, timecode::MtcInputStart> Engine::mtc_input_begin_selection(
    std::optional<std::string> device_id, std::shared_ptr<EngineCell> engine_cell) {
    using Answer = Result<std::optional<std::string>>;
    mtc_input_stop_listener();
    if (show().timecode_config().mode != timecode::TimecodeMode::external_mtc)
        return Answer(fail(std::string(kOnlyInMtcMode)));
    MtcInput& mtc = playback().mtc_input();
    mtc.begin_selection();
    if (!device_id || device_id->empty()) {
        sync_state();
        return Answer(std::optional<std::string>());
    }
    const MtcEventHandler handle = [](Engine& engine, timecode::MtcInputEvent& event) {
        if (auto* message = std::get_if<timecode::MtcInputMessage>(&event)) {
            engine.mtc_input_process_bytes_internal(message->bytes, true);
        } else if (auto* failure = std::get_if<timecode::MtcInputFailure>(&event)) {
            engine.mtc_input_listener_failed(std::move(failure->text));
        } else {
            engine.mtc_input_listener_failed("MTC device disconnected");
        }
    };
    return timecode::MtcInputStart{mtc.backend(environment().midi_system), std::move(*device_id),
                                   make_mtc_listener_callback(mtc.door(*engine_cell), handle), mtc.selection()};
}

Result<std::optional<std::string>> Engine::mtc_input_finish_selection(
    const timecode::MtcInputStart& start, Result<std::unique_ptr<timecode::MtcInputListenerHandle>> started) {
    MtcInput& mtc = playback().mtc_input();
    if (start.selection != mtc.selection()) {
        // Another selection, a mode change or a stop came while this one
        // started: it answers as if it had been stopped right after.
        if (!started) return fail(std::move(started.error()));
        std::string label = (*started)->bound_device().value_or(start.device_id);
        mtc.let_go(std::move(*started));
        return std::optional<std::string>(std::move(label));
    }
    if (!started) {
        mtc.device_unavailable(started.error(), engine_now_ms());
        publish_timecode_state();
        return fail(std::move(started.error()));
    }
    std::string label = (*started)->bound_device().value_or(start.device_id);
    mtc.take_listener(label, std::move(*started), engine_now_ms());
    publish_timecode_state();
    return std::optional<std::string>(std::move(label));
}

void Engine::mtc_input_clear_monitor() {
    playback().mtc_input().clear_monitor(engine_now_ms());
    publish_timecode_state();
}

Result<timecode::MtcInputSummary> Engine::mtc_input_inject_test_timecode(std::string_view timecode_text,
                                                                         std::string_view rate_text,
                                                                         std::string_view kind) {
    if (!playback().mtc_input().monitoring()) return fail("MTC monitoring is not enabled");
    const std::optional<timecode::TimecodeRate> rate = mtc_injection_rate(rate_text);
    if (!rate) return fail(fmt::format("Unsupported MTC frame rate: {}", rate_text));
    auto parsed = timecode::Timecode::parse(timecode_text, *rate);
    if (!parsed) return fail("Invalid timecode: " + parsed.error());
    if (kind == "full") {
        mtc_input_process_bytes_internal(timecode::build_mtc_full_frame_bytes(*parsed), false);
    } else if (kind == "quarter") {
        mtc_input_process_bytes_internal(timecode::build_mtc_quarter_frame_bytes(*parsed), false);
    } else {
        return fail(fmt::format("Invalid injection kind: {}", kind));
    }
    return playback().mtc_input().receiver().to_summary();
}

void Engine::mtc_input_process_bytes_internal(std::span<const std::uint8_t> bytes, bool chase) {
    MtcInput& mtc = playback().mtc_input();
    if (!mtc.monitoring()) return;
    const timecode::MtcReceiver& receiver = mtc.receiver();
    const MtcInputState before = receiver.state;
    const bool full_frame = mtc.receive(bytes, engine_now_ms());

    if (chase && show().timecode_config().mode == timecode::TimecodeMode::external_mtc &&
        receiver.state == MtcInputState::stable && receiver.last_timecode) {
        const std::uint64_t frame = receiver.last_timecode->frame_count;
        if (Result<void> chased = playback().timecode().chase_external(frame, receiver.last_timecode->rate)) {
            // A full frame, the first position since monitoring (re)started
            // or the signal came back, and any jump are a fresh lock: the
            // triggers between the old and the new position stay unfired.
            const bool continues = mtc.note_chased(frame, before == MtcInputState::stable);
            if (full_frame || !continues) playback().timecode().reseed_trigger_baseline();
        } else {
            mtc.refuse_chase(chased.error());
            playback().timecode().lose_lock();
        }
    }
    publish_timecode_state();
}

void Engine::mtc_input_listener_failed(std::string text) {
    playback().mtc_input().listener_failed(std::move(text));
    playback().timecode().lose_lock();
    playback().timecode().reseed_trigger_baseline();
    publish_timecode_state();
}

void Engine::mtc_input_stop_listener() { playback().mtc_input().stop_listener(); }

void Engine::watch_mtc_signal() {
    if (playback().mtc_input().stop_requested()) {
        mtc_input_stop_listener();
        publish_timecode_state();
        return;
    }
    if (!playback().mtc_input().watch_signal(engine_now_ms())) return;
    playback().timecode().lose_lock();
    if (playback().timecode().follows_external()) playback().timecode().reseed_trigger_baseline();
    publish_timecode_state();
}

}  // namespace tiberlin::core
