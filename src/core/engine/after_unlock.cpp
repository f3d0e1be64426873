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
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

}  // namespace

std::vector<util::WakesHeld> Engine::hold_wakes() {
    std::vector<util::WakesHeld> wakes;
    wakes.reserve(6);
    wakes.push_back(media().hold_job_starts());
    wakes.push_back(publication().hold_show_feed_wakes());
    wakes.push_back(outputs().audio().hold_device_watch_wakes());
    wakes.push_back(outputs().control().hold_midi_output_watch_wakes());
    wakes.push_back(publication().hold_file_look_wakes());
    wakes.push_back(outputs().audio().armed_stream().hold_wakes());
    return wakes;
}

AfterUnlock Engine::take_after_unlock() {
    AfterUnlock::Owners released = media().take_released();
    append(released, publication().take_replaced());
    for (cue::CueRecords& records : show().edit_cue_list().take_let_go()) {
        released.push_back(std::make_shared<const cue::CueRecords>(std::move(records)));
    }
    AfterUnlock::Owners joins = outputs().audio().armed_stream().take_released();
    append(joins, outputs().audio().take_released());
    append(joins, media().take_joins());
    append(joins, playback().mtc_input().take_stopped());
    append(joins, trigger_intake().take_stopped_listeners());
    if (const auto& websocket = outputs().control().websocket()) append(joins, websocket->take_stopped());
    return AfterUnlock(std::move(released), media().take_log_lines(), std::move(joins), outputs().audio().joiner());
}

AfterUnlock& AfterUnlock::operator=(AfterUnlock&& other) noexcept {
    if (this == &other) return *this;
    finish();
    writer_wake_ = std::move(other.writer_wake_);
    wakes_ = std::move(other.wakes_);
    released_ = std::move(other.released_);
    joined_ = std::move(other.joined_);
    joiner_ = std::move(other.joiner_);
    log_lines_ = std::move(other.log_lines_);
    lines_held_ = std::move(other.lines_held_);
    return *this;
}

AfterUnlock AfterUnlock::hold(Engine& engine) {
    AfterUnlock after;
    after.lines_held_ = diagnostics::LinesHeld::hold();
    engine.hold_events();
    after.wakes_ = engine.hold_wakes();
    return after;
}

void AfterUnlock::take(Engine& engine, bool wake_writer) {
    AfterUnlock left = engine.take_after_unlock();
    append(released_, std::move(left.released_));
    append(joined_, std::move(left.joined_));
    if (!joiner_) joiner_ = std::move(left.joiner_);
    append(log_lines_, std::move(left.log_lines_));
    try {
        if (wake_writer) {
            writer_wake_ = engine.release_events_waking_later();
        } else {
            engine.release_events(false);
        }
    } catch (const std::exception& e) {
        // Only an allocation can fail here; the held events are lost with it.
        engine_log()->error("Failed to send held events: {}", e.what());
    } catch (...) {
    }
}

void AfterUnlock::finish() noexcept {
    // The wakes first: the woken wait, the frees do not.
    writer_wake_.wake();
    wakes_.clear();
    released_.clear();
    try {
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
    lines_held_ = {};
}

}  // namespace tiberlin::core
