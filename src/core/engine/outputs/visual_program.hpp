#pragma once
// What the program outputs show: per output its visuals in drawing order
// (layer, then start order) with the source and display members describing
// the topmost one, the overlays and the copy of the video program and Next;
// the commissioning test patterns; and the video program, Next and
// transition records with the numbering of seek requests and visual starts.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cue/id.hpp"
#include "output/program_output_state.hpp"
#include "video_transition/video_records.hpp"

namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::core {

class VisualProgram {
public:
    using ProgramOutputs = std::map<std::string, output::ProgramOutputState>;
    using CommissioningOutputs = std::map<std::string, output::CommissioningOutputState>;
    // The show's cue of an id, none when it has no such cue.
    using CueLookup = std::function<const cue::Cue*(const cue::CueId&)>;

    // A visual transition that ran its length.
    struct FinishedTransition {
        std::string output_id;
        cue::CueId cue_id;
        bool exit = false;
        cue::VisualTransitionExitReason reason = cue::VisualTransitionExitReason::unknown;
    };

    // The main output is there from the start.
    VisualProgram();

    // The output a cue or video record aimed at `target` shows on: its own
    // output, else the main one.
    static std::string output_of(const std::optional<cue::VisualOutputTarget>& target);

    // ---- The program outputs ----------------------------------------------

    // The output's state; an output first named here starts black.
    output::ProgramOutputState& output(const std::string& output_id);
    output::ProgramOutputState& main_output();
    // Every output's state, by output id.
    const ProgramOutputs& program_outputs() const { return outputs_; }

    // The cue's visual on the output, if it has one there.
    output::ProgramVisualEntry* visual_on(const std::string& output_id, const cue::CueId& cue_id);
    // The cue's visual on the first output, by id, that shows it.
    const output::ProgramVisualEntry* find_visual(const cue::CueId& cue_id) const;

    // Shows the visual on the output, in place of the cue's own visual there
    // if it has one; otherwise the visual it covers on its layer fades out
    // when the covered cue says so. The output is no longer blacked out.
    void show_visual(const std::string& output_id, output::ProgramVisualEntry visual, std::uint64_t now_ms,
                     const CueLookup& cue_of);
    // The cue's visual leaves: through its exit fade when the cue has one,
    // else at once. A visual already leaving keeps its first exit.
    void take_off(const cue::Cue& cue, cue::VisualTransitionExitReason reason, std::uint64_t now_ms,
                  const CueLookup& cue_of);
    // The source and display members follow the output's topmost visual;
    // without visuals the output shows black (a test pattern stays).
    void show_top_visual(const std::string& output_id, const CueLookup& cue_of);
    // Every output loses its visuals and overlays.
    void clear_compositions();
    // The output shows `mode` and nothing else: no source, media, visuals
    // or overlays.
    void blank(const std::string& output_id, output::OutputDisplayMode mode);
    // The front end's player has the cue's video on the output, or gave up.
    void end_video_sync_wait(const std::string& output_id, const cue::CueId& cue_id);

    // Each video visual's paused flag follows its cue's. Outputs showing a
    // test pattern are left alone.
    void follow_video_pauses(const std::function<bool(const cue::CueId&)>& paused, const CueLookup& cue_of);
    // Each video visual is told where its media should be at `now_ms` (none:
    // the show lost its cue); an image's video state has no such time.
    // Outputs showing a test pattern are left alone.
    void follow_media_times(std::uint64_t now_ms,
                            const std::function<std::optional<std::uint64_t>(const cue::CueId&)>& expected,
                            const CueLookup& cue_of);

    // The cue's video is to hold at `step` (none: plays on): the main
    // output's player and the cue's visual on `output_id`, if it has one.
    void step_video_to(const std::string& output_id, const cue::CueId& cue_id, std::optional<std::uint64_t> step);
    // The cue's video moves to `time_ms`: one numbered seek request for the
    // main output's player and the cue's visual on `output_id`, if it has one.
    void seek_video(const std::string& output_id, const cue::CueId& cue_id, std::uint64_t time_ms);

    // Moves every visual transition on to `now_ms`; those that ran their length.
    std::vector<FinishedTransition> advance_transitions(std::uint64_t now_ms);
    // An entry fade that ran its length is dropped; an exit that ran its
    // length removes its visual. Whether the visual was still there.
    bool finish_transition(const FinishedTransition& finished);
    // The transitions of paused cues stand still, those of resumed cues go on.
    void hold_paused_transitions(std::uint64_t now_ms, const std::function<bool(const cue::CueId&)>& paused);

    // The start order of the next visual shown, one more than the last.
    std::uint64_t next_start_order() { return ++start_counter_; }
    // A seek for the front end's player, numbered after the one before.
    output::VideoSeekRequest new_seek_request(const cue::CueId& cue_id, std::uint64_t time_ms);

    // ---- The video program, Next and transition ----------------------------

    const std::optional<video_transition::VideoProgramState>& video_program() const { return program_; }
    const std::optional<video_transition::VideoNextState>& video_next() const { return next_; }
    const std::optional<video_transition::VideoTransition>& video_transition() const { return transition_; }
    bool taking() const;

    // What the program shows now: a cue's video, or none.
    void show_program(std::optional<video_transition::VideoProgramState> program);
    // The program drops a cue that no longer plays or holds.
    void drop_program_unless(const std::function<bool(const cue::CueId&)>& holds);
    // The program and its transition go (the Next, interrupted, before).
    void clear_program();

    // A Next that could not be prepared, with its failed transition.
    void fail_next(const cue::CueId& cue_id, std::optional<video_transition::VideoTransitionType> transition_type,
                   const std::string& message);
    // The prepared Next, its transition ready to take from the program.
    void ready_next(video_transition::VideoNextState next);
    // The Next goes; a transition under way is interrupted. The Next it was.
    std::optional<video_transition::VideoNextState> clear_next();
    // The Take could not begin: the transition stays, failed.
    void refuse_take(const std::string& message);
    // The cut is under way from `now_ms`.
    void begin_cut(std::uint64_t now_ms);
    // The cut's GO failed: a failed transition to the Next's cue replaces it.
    void fail_cut(const cue::CueId& next_cue_id, const std::string& message);
    // The cut is done: the Next's cue (when the show still has it) becomes
    // the program from the Next's offset, and the Next goes.
    void complete_cut(const cue::Cue* next_cue, std::uint64_t now_ms);
    // The program and Next copied into the outputs they aim at; a Next
    // cleared, taken or replaced is left on no output.
    void show_video_records();

    // ---- Commissioning --------------------------------------------------------

    const CommissioningOutputs& commissioning() const { return commissioning_; }
    // Any output id is accepted; a pattern shown there is replaced.
    void start_commissioning(const std::string& output_id, output::CommissioningPattern pattern, std::uint64_t now_ms);
    // Only an output being commissioned changes.
    void change_commissioning_pattern(const std::string& output_id, output::CommissioningPattern pattern,
                                      std::uint64_t now_ms);
    void stop_commissioning(const std::string& output_id);
    void clear_commissioning();

private:
    friend struct VisualProgramTestView;

    ProgramOutputs outputs_;
    CommissioningOutputs commissioning_;
    std::optional<video_transition::VideoProgramState> program_;
    std::optional<video_transition::VideoNextState> next_;
    std::optional<video_transition::VideoTransition> transition_;
    std::uint64_t seek_sequence_ = 0;  // the number of the next seek request
    std::uint64_t start_counter_ = 0;  // the start order of the newest visual
};

}  // namespace tiberlin::core
