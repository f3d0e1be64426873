// Changing the fields of existing cues: the full update from the editing
// form, the phrases, and the quick property patch of one or many cues. An
// update that leaves a cue as it was (its update time aside) succeeds
// without a refresh, an event or a journal entry.

#include <fmt/format.h>

#include "audio/backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/cue_media_duration.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/timeline_phrase.hpp"
#include "ipc/types/event.hpp"
#include "project/schema/project_file.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

// A cue whose sound file was replaced stops: what it plays is no longer
// what the show says it plays.
void Engine::stop_for_new_file(const cue::CueId& cue_id) {
    // No timer means the cue has no run to stop. The pointer is read only for its phase, before
    // end_run changes the timers.
    const CueTimer* timer = playback().timers().find(cue_id);
    if (!timer) return;
    switch (timer->phase) {
        case CuePhase::running:
        case CuePhase::paused:
        case CuePhase::fading_out:
            // In these three phases the sound is stopped as well as the run, and an armed cue is
            // disarmed. The waiting phases below only end the run and announce it. A cue in
            // another phase is left alone and sends no event.
            stop_audio_playback(cue_id);
            playback().timers().end_run(cue_id);
            emit_event(ipc::events::CueStopped{cue_id});
            if (playback().armed_cue_id() == cue_id) playback().disarm();
            break;
        case CuePhase::pre_waiting:
        case CuePhase::post_waiting:
            playback().timers().end_run(cue_id);
            emit_event(ipc::events::CueStopped{cue_id});
            break;
        default:
            break;
    }
}

// Works on a copy of the cue and puts it into the list only after the last check, so an update
// that fails leaves the list as it was. The stop, the readiness and the journal entry follow the
// replacement.
Result<void> Engine::cue_update_full_with_conditions(const cue::CueId& cue_id, const CueUpdate& update) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    if (update.parent_id.sets()) {
        if (auto valid = show().cue_list().validate_parent_assignment(cue_id, update.parent_id.value()); !valid)
            return valid;
    }
    const std::size_t position = show().cue_list().position_of(cue_id);
    if (position == cue::CueList::npos) return fail("Cue not found");
    // Taken before the list changes, because the journal entry needs the show as it was. When the
    // update fails or changes nothing, it is simply dropped.
    project::ProjectFile before = project_snapshot();
    // Records never change: holding this one keeps the cue as it was.
    const cue::CueRecordPtr original_record = show().cue_list().cues().record(position);
    const cue::Cue& original = original_record->cue();
    const std::optional<std::string> old_file = original.file_path;

    cue::Cue updated = original;
    apply_cue_update(updated, update);
    updated.updated_at = util::now_time_text(*environment().clock);
    // A new media file brings its length, as looked at before the lock when
    // the caller did; the offset test below sees it.
    const bool audio_or_video = updated.cue_type == cue::CueType::audio || updated.cue_type == cue::CueType::video;
    // A length the caller looked up counts even when it is none: the probed flag decides, so the
    // file is not opened a second time here.
    const CueUpdateMediaLengths& given = update.media_lengths;
    bool probed = false;
    if (update.file_path.sets() && audio_or_video) {
        probed |= cue_edit::take_media_duration(
            updated, given.file_probed ? given.file_length_ms : cue_edit::media_length_ms(update.file_path.value()));
    }
    // A video cue whose update sets both paths goes through both steps, with the video file last.
    if (update.video_path.sets() && updated.cue_type == cue::CueType::video) {
        probed |= cue_edit::take_media_duration(
            updated, given.video_probed ? given.video_length_ms : cue_edit::media_length_ms(update.video_path.value()));
    }
    if (probed) updated.updated_at = util::now_time_text(*environment().clock);
    // Tested only when the update carries an offset, and a duration of 0 sets no limit. With a
    // duration of 5000 an offset of 4999 passes and 5000 is refused.
    if (update.start_offset_ms && updated.duration_ms != 0 && updated.start_offset_ms >= updated.duration_ms) {
        return fail("Start offset must be less than duration");
    }

    show().edit_cue_list().replace_at(position, std::move(updated));
    // Giving a first file to a cue that had none, or sending the same path again, is not a
    // replacement: the cue keeps running.
    const bool file_replaced = old_file && update.file_path.sets() && update.file_path.value() != *old_file;
    if (audio::AudioBackend* backend = outputs().audio().backend(); file_replaced && backend)
        backend->clear_preload(*old_file);
    if (file_replaced) stop_for_new_file(cue_id);
    update_cue_readiness(cue_id);

    // Looked up again, since `updated` was moved into the list. `original` still shows the old
    // values through the record held above.
    const cue::Cue* now = show().cue_list().find(cue_id);
    if (same_apart_from_update_time(*now, original)) return {};
    cue_edit::finish(*this, "cue.update", fmt::format("Update '{}'", now->name), {cue_id}, std::move(before));
    return {};
}

// No phrases leaves the cue's phrases alone, while an empty vector clears them.
Result<void> Engine::cue_update_phrases(const cue::CueId& cue_id,
                                        std::optional<std::vector<cue::TimelinePhrase>> phrases) {
    return cue_edit::change_cue(*this, cue_id, "cue.update", fmt::format("Update phrases for '{}'", cue_id.text),
                                [&](cue::Cue& c) {
                                    // Moves the phrases out of the parameter, so this lambda is
                                    // good for one call.
                                    if (phrases) c.phrases = std::move(*phrases);
                                });
}

Result<void> Engine::apply_properties_to_cue(const cue::CueId& cue_id, const CuePropertyPatch& patch) {
    return cue_edit::change_cue(*this, cue_id, "cue.apply_properties",
                                fmt::format("Apply properties to '{}'", cue_id.text),
                                [&](cue::Cue& c) { apply_cue_property_patch(c, patch); });
}

// Patches the cues one by one but journals them together, with one snapshot and one update time.
// Ids not in the list are skipped without an error.
Result<void> Engine::apply_properties_to_cues(const std::vector<cue::CueId>& cue_ids, const CuePropertyPatch& patch) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    project::ProjectFile before = project_snapshot();
    const std::string now = util::now_time_text(*environment().clock);
    std::vector<cue::CueId> found;
    bool changed = false;
    for (const cue::CueId& id : cue_ids) {
        const cue::Cue* stored = show().cue_list().find(id);
        if (!stored) continue;
        // A copy, because modify changes the stored cue and the comparison below needs its earlier
        // values.
        const cue::Cue original = *stored;
        show().edit_cue_list().modify(id, [&](cue::Cue& c) {
            apply_cue_property_patch(c, patch);
            c.updated_at = now;
        });
        found.push_back(id);
        if (!same_apart_from_update_time(*show().cue_list().find(id), original)) changed = true;
    }
    if (!changed) return {};
    // Counts the cues found, not those changed: of four ids, one unknown and one already holding
    // the values, the label says 3. Built before the call because `found` is moved away in it.
    const std::string label = fmt::format("Apply properties to {} cues", found.size());
    cue_edit::finish(*this, "cue.apply_properties_many", label, std::move(found), std::move(before));
    return {};
}

}  // namespace tiberlin::core
