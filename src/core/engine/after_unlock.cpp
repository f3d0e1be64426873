/*
 * Gathers what the engine's parts leave behind while the lock is held, and carries it out after.
 * Things move through it in three steps: a hold starts keeping wakes, events and log lines back, a
 * take drains the engine into this object's lists, and a finish empties those lists. Draining
 * moves everything out of the engine, so a second take adds only what has gathered since. The
 * finish runs from the destructor and before an assignment, so an early return or an exception in
 * the holder still settles what is owed.
 */
#include "core/engine/after_unlock.hpp"

#include <exception>
#include <iterator>
#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/mtc_input.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/list.hpp"
#include "cue/records.hpp"
#include "outputs/websocket/websocket_sender.hpp"

namespace tiberlin::core {

namespace {

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
    // An empty target takes over the whole buffer, sparing an allocation and a move per element.
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

}  // namespace

AfterUnlock::Owners Engine::hold_wakes() {
    AfterUnlock::Owners wakes;
    // Room for the six owners asked for below, so that adding them does not reallocate.
    wakes.reserve(6);
    // A worker not made yet has no wake to hold.
    const auto add = [&wakes](std::shared_ptr<const void> held) {
        if (held) wakes.push_back(std::move(held));
    };
    add(media().hold_job_starts());
    add(publication().hold_show_feed_wakes());
    add(outputs().audio().hold_device_watch_wakes());
    add(outputs().control().hold_midi_output_watch_wakes());
    add(publication().hold_file_look_wakes());
    add(outputs().audio().armed_stream().hold_wakes());
    return wakes;
}

AfterUnlock Engine::take_after_unlock() {
    // Owners are sorted into two lists: this one for what only has to be freed, and the joins
    // below for what ends a thread and may have to wait for it.
    AfterUnlock::Owners released = media().take_released();
    append(released, publication().take_replaced());
    for (cue::CueRecords& records : show().edit_cue_list().take_let_go()) {
        // Moving the records into an owner of their own keeps their memory alive until the list is
        // cleared, instead of freeing it here under the lock.
        released.push_back(std::make_shared<const cue::CueRecords>(std::move(records)));
    }
    AfterUnlock::Owners joins = outputs().audio().armed_stream().take_released();
    append(joins, outputs().audio().take_released());
    append(joins, media().take_joins());
    append(joins, playback().mtc_input().take_stopped());
    append(joins, trigger_intake().take_stopped_listeners());
    if (const auto& websocket = outputs().control().websocket()) append(joins, websocket->take_stopped());
    AfterUnlock after(std::move(released), media().take_log_lines(), std::move(joins), outputs().audio().joiner());
    // The exchange leaves the engine's slot empty, so a write is handed on once. The templates go
    // before the bindings.
    if (left_templates_write_) after.write_after(std::exchange(left_templates_write_, nullptr));
    if (left_bindings_write_) after.write_after(std::exchange(left_bindings_write_, nullptr));
    return after;
}

// The held-lines flag is exchanged for false, not copied, or the destructor of the moved-from
// object would let go of the lines a second time.
AfterUnlock::AfterUnlock(AfterUnlock&& other) noexcept
    : writer_wake_(std::move(other.writer_wake_)),
      wakes_(std::move(other.wakes_)),
      released_(std::move(other.released_)),
      joined_(std::move(other.joined_)),
      joiner_(std::move(other.joiner_)),
      log_lines_(std::move(other.log_lines_)),
      lines_held_(std::exchange(other.lines_held_, false)),
      writes_(std::move(other.writes_)) {}

AfterUnlock& AfterUnlock::operator=(AfterUnlock&& other) noexcept {
    if (this == &other) return *this;
    // Done before anything is overwritten: the old wakes, joins and writes are still owed. The
    // check above keeps a self-assignment from finishing work it was meant to keep.
    finish();
    writer_wake_ = std::move(other.writer_wake_);
    wakes_ = std::move(other.wakes_);
    released_ = std::move(other.released_);
    joined_ = std::move(other.joined_);
    joiner_ = std::move(other.joiner_);
    log_lines_ = std::move(other.log_lines_);
    lines_held_ = std::exchange(other.lines_held_, false);
    writes_ = std::move(other.writes_);
    return *this;
}

AfterUnlock AfterUnlock::hold(Engine& engine) {
    AfterUnlock after;
    // Recorded in the object at once, so that if a later step throws, its destructor lets go of
    // the lines.
    after.lines_held_ = diagnostics::hold_lines();
    engine.publication().hold();
    after.wakes_ = engine.hold_wakes();
    return after;
}

void AfterUnlock::take(Engine& engine, bool wake_writer) {
    // This local is finished at the end of this function, with the lock still held. Its lists must
    // therefore all be moved out below, or their frees, joins, log lines and file writes would
    // happen under the lock. A list added to the class needs the same here.
    AfterUnlock left = engine.take_after_unlock();
    append(released_, std::move(left.released_));
    append(joined_, std::move(left.joined_));
    if (!joiner_) joiner_ = std::move(left.joiner_);
    append(log_lines_, std::move(left.log_lines_));
    append(writes_, std::move(left.writes_));
    try {
        if (wake_writer) {
            writer_wake_ = engine.publication().release_waking_later();
        } else {
            engine.publication().release(false);
        }
    } catch (const std::exception& e) {
        // Only an allocation can fail here; the held events are lost with it.
        engine_log()->error("Failed to send held events: {}", e.what());
    } catch (...) {
    }
}

void AfterUnlock::finish() noexcept {
    // The wakes first: the woken wait, the frees do not.
    writer_wake_.reset();
    wakes_.clear();
    released_.clear();
    try {
        // The list is emptied as it is handed over, so the clear below finds owners only when
        // there was no joiner.
        if (joiner_) joiner_->hand_over(std::exchange(joined_, {}));
    } catch (...) {
        // Only an allocation of the joiner's queue: they go here instead.
    }
    joined_.clear();
    joiner_.reset();
    try {
        for (const auto& [level, text] : log_lines_) engine_log().write(level, text);
    } catch (...) {
        // Only the log's own failure: the lines are lost, nothing else.
    }
    log_lines_.clear();
    if (std::exchange(lines_held_, false)) diagnostics::let_go_of_lines();
    // The list is taken out before the first write runs, and each write has a try of its own, so
    // one that throws does not stop the next. After an explicit finish, the destructor's call
    // finds nothing left to do.
    for (std::function<void()>& write : std::exchange(writes_, {})) {
        try {
            write();
        } catch (...) {
            // Only an allocation (a failed write logs itself): the edit
            // stays in memory, as a failed write leaves it.
        }
    }
}

}  // namespace tiberlin::core
