/*
 * Keeps the state of the program outputs in three layers: the visual entries per output, the
 * display fields derived from them, and the separate records of the video program, its Next and
 * their transition. Changes to visuals are made in the entries, and show_top_visual then copies
 * the last entry into the display fields, so a field written without its entry lasts only until
 * the next copy. Fades run in two steps: advance_transitions reports those that are over, and
 * finish_transition applies each report. The Next goes from ready_next through begin_cut to
 * complete_cut or fail_cut, and show_video_records has to follow for the outputs to show the new
 * records.
 */
#include "core/engine/outputs/visual_program.hpp"

#include <algorithm>
#include <utility>

#include "cue/types/cue.hpp"
#include "output/output_registry.hpp"

namespace tiberlin::core {

namespace {

using video_transition::VideoNextState;
using video_transition::VideoProgramState;
using video_transition::VideoTransition;
using video_transition::VideoTransitionState;
using video_transition::VideoTransitionType;

bool fades_out(const cue::Cue& cue) {
    return cue.visual_exit_transition && cue.visual_exit_transition->is_timed_fade();
}

// A leaving visual is still in its output's list and can still be the topmost one; it goes when
// finish_transition erases it.
bool leaving(const output::ProgramVisualEntry& visual) {
    return visual.transition && visual.transition->kind == cue::VisualTransitionKind::exit;
}

// Ascending, so the last entry is drawn on top, which show_top_visual relies on. Layer 2 with
// start order 1 ends up above layer 1 with start order 9; within a layer the later start wins.
void sort_into_drawing_order(std::vector<output::ProgramVisualEntry>& visuals) {
    std::stable_sort(visuals.begin(), visuals.end(), [](const auto& a, const auto& b) {
        if (a.layer != b.layer) return a.layer < b.layer;
        return a.start_order < b.start_order;
    });
}

// Clears the playback fields only; the video path and fit mode are left to the caller. Muted is
// the resting value, so an output without a video state does not ask for sound.
void reset_video_display(output::ProgramOutputState& program) {
    program.video_loop = false;
    program.video_muted = true;
    program.video_playback_mode = cue::VideoPlaybackMode::autonomous;
    program.video_paused = false;
    program.video_sync_pending = false;
    program.video_step_target_ms.reset();
    program.video_seek_request.reset();
    program.video_expected_media_time_ms.reset();
    program.video_expected_media_time_sampled_at_ms.reset();
}

// An output without visuals shows black, or the test pattern it shows.
void show_nothing(output::ProgramOutputState& program) {
    if (program.display_mode != output::OutputDisplayMode::test_pattern)
        program.display_mode = output::OutputDisplayMode::black;
    program.source_cue_id.reset();
    program.image_path.reset();
    program.video_path.reset();
    program.image_fit_mode = cue::ImageFitMode::contain;
    program.video_fit_mode = cue::ImageFitMode::contain;
    reset_video_display(program);
}

// These fields are written by show_video_records alone, so clearing them does not disturb what the
// output shows now.
void forget_next(output::ProgramOutputState& program) {
    program.video_next_path.reset();
    program.video_next_source_cue_id.reset();
    program.video_next_transition_type.reset();
    program.video_next_transition_progress.reset();
    program.video_next_transition_state.reset();
}

}  // namespace

VisualProgram::VisualProgram() { outputs_.emplace(std::string(output::kMainOutputId), output::ProgramOutputState{}); }

// A target that resolves to no output id falls back to the main output, just like a missing
// target.
std::string VisualProgram::output_of(const std::optional<cue::VisualOutputTarget>& target) {
    if (target) {
        if (auto id = target->resolve_output_id()) return *id;
    }
    return std::string(output::kMainOutputId);
}

// ---- The program outputs ----------------------------------------------------

output::ProgramOutputState& VisualProgram::output(const std::string& output_id) { return outputs_[output_id]; }

output::ProgramOutputState& VisualProgram::main_output() { return output(std::string(output::kMainOutputId)); }

// Uses find and not output(), so asking about an unknown id does not create an output. The pointer
// is good only until the output's visuals are next added to, erased or sorted.
output::ProgramVisualEntry* VisualProgram::visual_on(const std::string& output_id, const cue::CueId& cue_id) {
    auto found = outputs_.find(output_id);
    if (found == outputs_.end()) return nullptr;
    for (auto& visual : found->second.visuals) {
        if (visual.cue_id == cue_id) return &visual;
    }
    return nullptr;
}

const output::ProgramVisualEntry* VisualProgram::find_visual(const cue::CueId& cue_id) const {
    for (const auto& [output_id, program] : outputs_) {
        for (const auto& visual : program.visuals) {
            if (visual.cue_id == cue_id) return &visual;
        }
    }
    return nullptr;
}

// Works in three steps: place the entry, sort, then refresh the display fields from the new top.
// The reference to the visuals stays good across the cue lookups, since a map keeps its elements
// in place when others are inserted.
void VisualProgram::show_visual(const std::string& output_id, output::ProgramVisualEntry visual, std::uint64_t now_ms,
                                const CueLookup& cue_of) {
    auto& visuals = output(output_id).visuals;
    auto same = std::find_if(visuals.begin(), visuals.end(), [&](const auto& v) { return v.cue_id == visual.cue_id; });
    // The old entry is replaced whole, its transition included, so a cue started again during its
    // exit fade no longer leaves. No other visual is made to fade in this case.
    if (same != visuals.end()) {
        *same = std::move(visual);
    } else {
        // Walks from the top down to the newest visual on the same layer that is not already
        // leaving. With B playing below a leaving A, a new C passes over A and starts the exit of
        // B.
        for (auto it = visuals.rbegin(); it != visuals.rend(); ++it) {
            if (it->layer != visual.layer || leaving(*it)) continue;
            const cue::Cue* covered = cue_of(it->cue_id);
            if (covered && fades_out(*covered)) {
                // The covered visual stays in the list while it fades and is erased by
                // finish_transition.
                it->transition = cue::VisualTransitionRuntime::start_exit(*covered->visual_exit_transition, now_ms,
                                                                          cue::VisualTransitionExitReason::replacement);
            }
            // Stops at the first match whether or not it fades. A covered cue without a fade exit
            // stays underneath, and shows again when the visual above it goes.
            break;
        }
        visuals.push_back(std::move(visual));
    }
    sort_into_drawing_order(visuals);
    output(output_id).blacked_out = false;
    show_top_visual(output_id, cue_of);
}

void VisualProgram::take_off(const cue::Cue& cue, cue::VisualTransitionExitReason reason, std::uint64_t now_ms,
                             const CueLookup& cue_of) {
    for (auto& [output_id, program] : outputs_) {
        auto& visuals = program.visuals;
        auto it = std::find_if(visuals.begin(), visuals.end(), [&](const auto& v) { return v.cue_id == cue.id; });
        if (it == visuals.end()) continue;
        // Starting the exit again would set its start to the present and draw the fade out with
        // each further stop. This also ends the search, so a visual of the same cue on a later
        // output is not reached.
        if (leaving(*it)) return;
        if (fades_out(cue)) {
            it->transition = cue::VisualTransitionRuntime::start_exit(*cue.visual_exit_transition, now_ms, reason);
        } else {
            // The iterator is invalid from here on, so the steps below work from the output id
            // alone.
            visuals.erase(it);
        }
        // A copy: the lookup may insert into the map being walked.
        const std::string id = output_id;
        show_top_visual(id, cue_of);
        return;
    }
}

// Rebuilds the source and display fields from the last entry, so the list must be in drawing order
// before the call. With visuals present it sets the display mode even over a test pattern, which
// is why the follow functions skip such outputs first.
void VisualProgram::show_top_visual(const std::string& output_id, const CueLookup& cue_of) {
    output::ProgramOutputState& program = output(output_id);
    if (program.visuals.empty()) {
        show_nothing(program);
        return;
    }
    const output::ProgramVisualEntry& top = program.visuals.back();
    // The entry can outlive its cue in the show. The path and geometry come from the entry, so the
    // visual stays up; only the fit mode needs the cue and falls back to contain.
    const cue::Cue* cue = cue_of(top.cue_id);
    program.source_cue_id = top.cue_id;
    program.visual_geometry = top.visual_geometry;
    if (top.cue_type == cue::CueType::image) {
        program.display_mode = output::OutputDisplayMode::image;
        program.image_path = top.media_path;
        program.image_fit_mode = cue ? cue->image_fit_mode : cue::ImageFitMode::contain;
        program.video_path.reset();
        program.video_fit_mode = cue::ImageFitMode::contain;
        reset_video_display(program);
    } else if (top.cue_type == cue::CueType::video) {
        program.display_mode = output::OutputDisplayMode::video;
        program.image_path.reset();
        program.video_path = top.media_path;
        program.video_fit_mode = cue ? cue->video_fit_mode : cue::ImageFitMode::contain;
        // The entry's video state is the source for these fields. Pause, step, seek and media time
        // therefore have to be stored in the entry to survive the next refresh.
        if (top.video_state) {
            const auto& video = *top.video_state;
            program.video_loop = video.looped;
            program.video_muted = video.muted;
            program.video_playback_mode = video.playback_mode;
            program.video_paused = video.paused;
            program.video_sync_pending = video.sync_pending;
            program.video_step_target_ms = video.step_target_ms;
            program.video_seek_request = video.seek_request;
            program.video_expected_media_time_ms = video.expected_media_time_ms;
            program.video_expected_media_time_sampled_at_ms = video.expected_media_time_sampled_at_ms;
        } else {
            reset_video_display(program);
        }
    } else {
        // An entry that is neither image nor video has nothing to draw, so the output goes black
        // and names no source.
        program.display_mode = output::OutputDisplayMode::black;
        program.source_cue_id.reset();
        program.image_path.reset();
        program.video_path.reset();
    }
}

// Unlike blank, this keeps a test pattern on the outputs that show one.
void VisualProgram::clear_compositions() {
    for (auto& [id, program] : outputs_) {
        program.visuals.clear();
        program.overlays.clear();
        show_nothing(program);
    }
}

// Sets the mode without condition, so it can both put up a test pattern and take one down. The
// visuals go too, otherwise the next refresh would bring the old picture back.
void VisualProgram::blank(const std::string& output_id, output::OutputDisplayMode mode) {
    output::ProgramOutputState& program = output(output_id);
    program.display_mode = mode;
    program.source_cue_id.reset();
    program.image_path.reset();
    program.video_path.reset();
    program.overlays.clear();
    program.visuals.clear();
}

// Changes only the entry; the output's own flag follows at the next show_top_visual. A visual that
// has already gone is ignored.
void VisualProgram::end_video_sync_wait(const std::string& output_id, const cue::CueId& cue_id) {
    output::ProgramVisualEntry* visual = visual_on(output_id, cue_id);
    if (visual && visual->video_state) visual->video_state->sync_pending = false;
}

// Display fields are rebuilt only on outputs where a flag really changed, so calling this
// repeatedly with the same answers costs no refresh.
void VisualProgram::follow_video_pauses(const std::function<bool(const cue::CueId&)>& paused, const CueLookup& cue_of) {
    for (auto& [id, program] : outputs_) {
        if (program.display_mode == output::OutputDisplayMode::test_pattern) continue;
        bool changed = false;
        for (auto& visual : program.visuals) {
            if (visual.cue_type != cue::CueType::video || !visual.video_state) continue;
            const bool now_paused = paused(visual.cue_id);
            if (visual.video_state->paused == now_paused) continue;
            visual.video_state->paused = now_paused;
            changed = true;
        }
        if (changed) show_top_visual(id, cue_of);
    }
}

// The expected time and the moment it was sampled belong together: 12000 sampled at 50000 says the
// media should be at 12000 when the engine clock reads 50000. Since the sample moment moves with
// each call, the refresh is not tied to a change.
void VisualProgram::follow_media_times(std::uint64_t now_ms,
                                       const std::function<std::optional<std::uint64_t>(const cue::CueId&)>& expected,
                                       const CueLookup& cue_of) {
    for (auto& [id, program] : outputs_) {
        if (program.display_mode == output::OutputDisplayMode::test_pattern) continue;
        for (auto& visual : program.visuals) {
            if (!visual.video_state) continue;
            if (visual.cue_type == cue::CueType::video) {
                visual.video_state->expected_media_time_ms = expected(visual.cue_id);
                visual.video_state->expected_media_time_sampled_at_ms = now_ms;
            } else {
                visual.video_state->expected_media_time_ms.reset();
                visual.video_state->expected_media_time_sampled_at_ms.reset();
            }
        }
        show_top_visual(id, cue_of);
    }
}

// Writes the main output's field at once and the entry as well. Without the entry's copy the next
// show_top_visual would put the previous step target back.
void VisualProgram::step_video_to(const std::string& output_id, const cue::CueId& cue_id,
                                  std::optional<std::uint64_t> step) {
    main_output().video_step_target_ms = step;
    output::ProgramVisualEntry* visual = visual_on(output_id, cue_id);
    if (visual && visual->video_state) visual->video_state->step_target_ms = step;
}

void VisualProgram::seek_video(const std::string& output_id, const cue::CueId& cue_id, std::uint64_t time_ms) {
    // One request is made and stored twice, so both places carry the same number. Asking for a
    // request at each place would make a single seek look like two.
    const output::VideoSeekRequest request = new_seek_request(cue_id, time_ms);
    main_output().video_seek_request = request;
    output::ProgramVisualEntry* visual = visual_on(output_id, cue_id);
    if (visual && visual->video_state) visual->video_state->seek_request = request;
}

// Only reports, and removes nothing while the lists are being walked. The report holds copies of
// the ids, so it stays usable when the caller then changes the visuals through finish_transition.
std::vector<VisualProgram::FinishedTransition> VisualProgram::advance_transitions(std::uint64_t now_ms) {
    std::vector<FinishedTransition> finished;
    for (auto& [output_id, program] : outputs_) {
        for (auto& visual : program.visuals) {
            if (!visual.transition) continue;
            cue::VisualTransitionRuntime& transition = *visual.transition;
            transition.refresh(now_ms);
            if (!transition.is_finished(now_ms)) continue;
            const bool exit = transition.kind == cue::VisualTransitionKind::exit;
            finished.push_back({output_id, visual.cue_id, exit, transition.completion_reason()});
        }
    }
    return finished;
}

// Finds the visual again by id, because it may have been removed since the report was made; the
// result is then false. The display fields are not refreshed here, so after a removed exit the
// caller has to call show_top_visual.
bool VisualProgram::finish_transition(const FinishedTransition& finished) {
    auto& visuals = output(finished.output_id).visuals;
    auto it = std::find_if(visuals.begin(), visuals.end(), [&](const auto& v) { return v.cue_id == finished.cue_id; });
    if (it == visuals.end()) return false;
    if (finished.exit) {
        visuals.erase(it);
    } else {
        it->transition.reset();
    }
    return true;
}

// Compares the cue's pause with the transition's own and acts only where they differ. A fade
// already held is not paused again, which would otherwise happen on repeated calls while the cue
// stays paused.
void VisualProgram::hold_paused_transitions(std::uint64_t now_ms,
                                            const std::function<bool(const cue::CueId&)>& paused) {
    for (auto& [output_id, program] : outputs_) {
        for (auto& visual : program.visuals) {
            if (!visual.transition) continue;
            const bool cue_paused = paused(visual.cue_id);
            const bool held = visual.transition->pause_started_at_ms.has_value();
            if (cue_paused && !held) visual.transition->pause(now_ms);
            if (!cue_paused && held) visual.transition->resume(now_ms);
        }
    }
}

// Numbers start at 0 and rise by one, so two seeks of one cue to the same time still differ and
// the second can be told from a repeat of the first.
output::VideoSeekRequest VisualProgram::new_seek_request(const cue::CueId& cue_id, std::uint64_t time_ms) {
    return output::VideoSeekRequest{cue_id, time_ms, seek_sequence_++};
}

// ---- The video program, Next and transition --------------------------------

bool VisualProgram::taking() const { return transition_ && transition_->state == VideoTransitionState::taking; }

void VisualProgram::show_program(std::optional<VideoProgramState> program) { program_ = std::move(program); }

// A program without a cue id is dropped as well, since nothing can be asked about it.
void VisualProgram::drop_program_unless(const std::function<bool(const cue::CueId&)>& holds) {
    if (!program_) return;
    if (!program_->cue_id || !holds(*program_->cue_id)) program_.reset();
}

// Leaves the Next in place. Clearing the Next afterwards would find no transition left to mark as
// interrupted.
void VisualProgram::clear_program() {
    program_.reset();
    transition_.reset();
}

void VisualProgram::fail_next(const cue::CueId& cue_id, std::optional<VideoTransitionType> transition_type,
                              const std::string& message) {
    // An absent type counts as a cut. A dissolve gets 1000 ms and a cut 0, whatever duration was
    // asked for, as none is passed in.
    const bool dissolve = transition_type == VideoTransitionType::dissolve;
    VideoNextState next;
    next.cue_id = cue_id;
    next.readiness = cue::MediaReadiness::failed;
    next.transition_type = dissolve ? VideoTransitionType::dissolve : VideoTransitionType::cut;
    next.transition_duration_ms = dissolve ? 1000 : 0;
    next.failure_message = message;
    next.fit_mode = cue::ImageFitMode::contain;
    next.is_looping = false;
    next.is_muted = false;
    next.playback_mode = cue::VideoPlaybackMode::autonomous;
    next.start_offset_ms = 0;
    next_ = std::move(next);

    // Next and transition are replaced together, so a failed preparation does not leave the
    // previous transition looking ready.
    VideoTransition transition;
    transition.state = VideoTransitionState::failed;
    transition.transition_type = dissolve ? VideoTransitionType::dissolve : VideoTransitionType::cut;
    transition.next_cue_id = cue_id;
    transition.failure_message = message;
    transition_ = std::move(transition);
}

void VisualProgram::ready_next(VideoNextState next) {
    next.readiness = cue::MediaReadiness::ready;
    next.failure_message.reset();
    VideoTransition transition;
    transition.state = VideoTransitionState::ready;
    transition.transition_type = next.transition_type;
    transition.duration_ms = next.transition_duration_ms;
    // The program is noted as it stands at preparation. A program that changes before the Take
    // does not update this id.
    if (program_) transition.previous_program_cue_id = program_->cue_id;
    transition.next_cue_id = next.cue_id;
    // The moves come last because the transition's type, duration and cue id are read from the
    // Next above.
    next_ = std::move(next);
    transition_ = std::move(transition);
}

// Empties the Next and hands it back, so the caller can still name its cue in an event. Only a
// preparing, ready or taking transition becomes interrupted; a failed or completed one keeps its
// outcome.
std::optional<VideoNextState> VisualProgram::clear_next() {
    std::optional<VideoNextState> cleared = std::exchange(next_, std::nullopt);
    if (transition_) {
        const VideoTransitionState state = transition_->state;
        if (state == VideoTransitionState::preparing || state == VideoTransitionState::ready ||
            state == VideoTransitionState::taking)
            transition_->state = VideoTransitionState::interrupted;
    }
    return cleared;
}

// The Next itself is kept, so it is still shown as prepared beside the failed transition.
void VisualProgram::refuse_take(const std::string& message) {
    if (!transition_) return;
    transition_->failure_message = message;
    transition_->state = VideoTransitionState::failed;
}

// From here taking() is true and prepare_video_next refuses a new Next. The state has to be left
// through complete_cut, fail_cut or one of the clearing calls, or preparation stays blocked.
void VisualProgram::begin_cut(std::uint64_t now_ms) {
    if (!transition_) return;
    transition_->state = VideoTransitionState::taking;
    transition_->started_at_ms = now_ms;
}

// Builds a new record and does not edit the old one, so the failure is recorded even if the
// transition has gone meanwhile. The Next is not touched.
void VisualProgram::fail_cut(const cue::CueId& next_cue_id, const std::string& message) {
    VideoTransition failed;
    failed.state = VideoTransitionState::failed;
    failed.next_cue_id = next_cue_id;
    failed.failure_message = message;
    transition_ = std::move(failed);
}

void VisualProgram::complete_cut(const cue::Cue* next_cue, std::uint64_t now_ms) {
    // With a null cue the program stays as it was, while the Next still goes and the transition
    // still counts as completed. The offset is read from the Next, so this must come before the
    // reset below.
    if (next_cue) {
        program_ = video_transition::video_program_state_from_cue(*next_cue, next_ ? next_->start_offset_ms : 0,
                                                                  !next_cue->video_muted, false);
    }
    next_.reset();
    if (transition_) {
        transition_->state = VideoTransitionState::completed;
        transition_->finished_at_ms = now_ms;
    }
}

// Copies the records straight into the display fields without touching the visual entries, so a
// later show_top_visual writes over the program's part. Without a program those fields are left as
// they are; this call does not blank an output.
void VisualProgram::show_video_records() {
    if (program_) {
        output::ProgramOutputState& state = output(VisualProgram::output_of(program_->output_target));
        state.video_path = program_->video_path;
        state.source_cue_id = program_->cue_id;
        state.video_fit_mode = program_->fit_mode;
        state.visual_geometry = program_->visual_geometry;
        state.video_loop = program_->is_looping;
        state.video_muted = program_->is_muted;
        state.video_playback_mode = program_->playback_mode;
        state.video_paused = program_->is_paused;
        state.display_mode = output::OutputDisplayMode::video;
    }

    // A cleared, taken or replaced Next leaves no output showing it, a
    // second projector included; the main output always gets the fields reset.
    const std::optional<std::string> next_output =
        next_ ? std::optional(VisualProgram::output_of(next_->output_target)) : std::nullopt;
    // With no Next the optional is empty and equals no id, so the fields are cleared on each
    // output. With a Next on "b", outputs "a" and "c" are cleared and "b" is filled below.
    for (auto& [id, state] : outputs_) {
        if (id != next_output) forget_next(state);
    }
    if (!next_) return;
    // Comes after the loop because it can create the output, when the Next aims at one not used
    // before.
    output::ProgramOutputState& state = output(*next_output);
    state.video_next_path = next_->video_path;
    state.video_next_source_cue_id = next_->cue_id;
    state.video_next_transition_type = next_->transition_type;
    // The transition's type takes precedence over the one just copied from the Next.
    if (transition_) {
        state.video_next_transition_state = transition_->state;
        state.video_next_transition_type = transition_->transition_type;
        state.video_next_transition_progress = transition_->last_progress_permillage;
    }
}

// ---- Commissioning ------------------------------------------------------------

void VisualProgram::start_commissioning(const std::string& output_id, output::CommissioningPattern pattern,
                                        std::uint64_t now_ms) {
    // Starting on an output already being commissioned replaces its record, start time included.
    commissioning_.insert_or_assign(output_id, output::CommissioningOutputState{true, pattern, now_ms});
}

void VisualProgram::change_commissioning_pattern(const std::string& output_id, output::CommissioningPattern pattern,
                                                 std::uint64_t now_ms) {
    auto found = commissioning_.find(output_id);
    // Uses find so that a change for an unknown output does not create a record; one that is not
    // active is left alone too.
    if (found == commissioning_.end() || !found->second.active) return;
    found->second.pattern = pattern;
    // The new pattern counts its time from its own start, not from that of the pattern before.
    found->second.started_at_engine_ms = now_ms;
}

// Erasing an id that has no record does nothing, so this may be called twice. The output's display
// mode is not changed here.
void VisualProgram::stop_commissioning(const std::string& output_id) { commissioning_.erase(output_id); }

void VisualProgram::clear_commissioning() { commissioning_.clear(); }

}  // namespace tiberlin::core
