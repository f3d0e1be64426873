// The visual program on its own: looking an output up never adds one (the
// front end would be handed a black output nobody named), clearing the Next
// interrupts only a transition under way, and a cut whose cue the show lost
// on the way keeps the program it had.

#include "core/engine/outputs/visual_program.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cue/types/cue.hpp"
#include "output/output_registry.hpp"
#include "support/visual_program_view.hpp"

namespace tiberlin::core {
namespace {

using cue::CueId;
using video_transition::VideoNextState;
using video_transition::VideoProgramState;
using video_transition::VideoTransition;
using video_transition::VideoTransitionState;

// Held as a std::string so that it can stand in the string vectors the output lists are compared
// with.
const std::string kMainId(output::kMainOutputId);

// Answers null for any id, so the visuals shown with it have to come from the entry passed in and
// not from a cue in a list.
VisualProgram::CueLookup no_cues() {
    return [](const CueId&) -> const cue::Cue* { return nullptr; };
}

// The id is moved into cue_id before the path is built, so the path must read visual.cue_id.text;
// reading id there would use a moved-from string. For "S" the path becomes /media/S.mp4. The sync
// wait starts pending so that a test can see which call ends it.
output::ProgramVisualEntry video_visual(std::string id) {
    output::ProgramVisualEntry visual;
    visual.cue_id = CueId(std::move(id));
    visual.cue_type = cue::CueType::video;
    visual.media_path = "/media/" + visual.cue_id.text + ".mp4";
    visual.video_state = output::ProgramVisualVideoState{};
    visual.video_state->sync_pending = true;
    return visual;
}

std::vector<std::string> ids(const VisualProgram& visual) { return visual.output_ids(); }

TEST(VisualProgram, LookingUpAnOutputNeverAddsOne) {
    VisualProgram visual;
    // A new program already holds the main output. That is why the list further down has main
    // first, although "side" is the first to be given a visual.
    EXPECT_EQ(ids(visual), (std::vector<std::string>{kMainId}));
    visual.show_visual("side", video_visual("S"), 0, no_cues());
    visual.show_visual(kMainId, video_visual("M"), 0, no_cues());
    const std::vector<std::string> named{kMainId, "side"};
    ASSERT_EQ(ids(visual), named);

    // Three different misses: an output that does not exist, an output that exists but shows
    // another cue, and a cue that is on no output. Each gives null, and none may create an entry
    // on the way.
    EXPECT_EQ(visual.visual_on("ghost", CueId("S")), nullptr);
    EXPECT_EQ(visual.visual_on(kMainId, CueId("S")), nullptr);
    EXPECT_EQ(visual.find_visual(CueId("nothing")), nullptr);
    ASSERT_NE(visual.find_visual(CueId("S")), nullptr);
    // These three calls change state, and they name an output that does not exist. Each has to
    // return without effect; one that inserted a default entry while looking "ghost" up would make
    // the list differ from named.
    visual.end_video_sync_wait("ghost", CueId("S"));
    visual.change_commissioning_pattern("ghost", output::CommissioningPattern::focus, 5);
    visual.stop_commissioning("ghost");
    EXPECT_EQ(ids(visual), named);
    EXPECT_TRUE(visual.commissioning().empty());

    // The wait ends for the cue on the output named, and for no other.
    EXPECT_TRUE(visual.find_visual(CueId("S"))->video_state->sync_pending);
    // Only the right pair of output and cue ends the wait. M waits on the main output with the
    // same flag, so it shows whether the call reached too far.
    visual.end_video_sync_wait("side", CueId("S"));
    EXPECT_FALSE(visual.find_visual(CueId("S"))->video_state->sync_pending);
    EXPECT_TRUE(visual.find_visual(CueId("M"))->video_state->sync_pending);
}

TEST(VisualProgram, ClearingTheNextInterruptsOnlyATransitionUnderWay) {
    struct Case {
        VideoTransitionState before;
        VideoTransitionState after;
    };
    // One row for each starting state. Preparing, ready and taking turn into interrupted; the
    // other four stay as they are, so a completed or failed transition keeps its outcome after the
    // Next is cleared.
    const Case cases[] = {
        {VideoTransitionState::idle, VideoTransitionState::idle},
        {VideoTransitionState::preparing, VideoTransitionState::interrupted},
        {VideoTransitionState::ready, VideoTransitionState::interrupted},
        {VideoTransitionState::taking, VideoTransitionState::interrupted},
        {VideoTransitionState::completed, VideoTransitionState::completed},
        {VideoTransitionState::interrupted, VideoTransitionState::interrupted},
        {VideoTransitionState::failed, VideoTransitionState::failed},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so that no state carries over from the row before.
        VisualProgram visual;
        VideoNextState next;
        next.cue_id = CueId("N");
        VideoTransition transition;
        transition.state = c.before;
        // Puts the records in place directly, which lets the table begin in any state without
        // playing through the steps that lead there. No program is set, so the clearing has to
        // work without one.
        VisualProgramTestView::put_video_records(visual, std::nullopt, next, transition);

        const std::optional<VideoNextState> cleared = visual.clear_next();
        ASSERT_TRUE(cleared.has_value());
        EXPECT_EQ(cleared->cue_id, CueId("N"));
        EXPECT_FALSE(visual.video_next().has_value());
        ASSERT_TRUE(visual.video_transition().has_value());
        // All rows fail at this same line, so the starting state is printed as a number to tell
        // which row it was.
        EXPECT_EQ(visual.video_transition()->state, c.after) << static_cast<int>(c.before);
    }
    // Nothing prepared: nothing cleared, and no transition appears.
    VisualProgram empty;
    EXPECT_FALSE(empty.clear_next().has_value());
    EXPECT_FALSE(empty.video_transition().has_value());
}

TEST(VisualProgram, ACutTakesTheNextsOffsetAndKeepsTheProgramWhenItsCueIsGone) {
    cue::Cue taken;
    taken.id = CueId("W");
    taken.cue_type = cue::CueType::video;
    taken.video_path = "/media/W.mp4";
    taken.video_muted = false;
    VideoNextState next;
    next.cue_id = taken.id;
    // Differs from zero so that a cut which started the new program at its beginning would be
    // noticed.
    next.start_offset_ms = 1500;
    VideoProgramState shown;
    shown.cue_id = CueId("V");
    VideoTransition transition;
    transition.state = VideoTransitionState::taking;

    VisualProgram lost;
    VisualProgramTestView::put_video_records(lost, shown, next, transition);
    // The null cue stands for one the show no longer holds. The cut still uses up the Next and
    // completes the transition, stamped with the 40 passed in; only the program record stays,
    // compared here as a whole with what was shown before.
    lost.complete_cut(nullptr, 40);
    EXPECT_EQ(lost.video_program(), std::optional(shown));
    EXPECT_FALSE(lost.video_next().has_value());
    EXPECT_EQ(lost.video_transition()->state, VideoTransitionState::completed);
    EXPECT_EQ(lost.video_transition()->finished_at_ms, 40u);

    VisualProgram cut;
    VisualProgramTestView::put_video_records(cut, shown, next, transition);
    // The same records with the cue present: W replaces V, and its position is the Next's 1500
    // rather than 0. The cue was set unmuted above, and the new program is expected to have its
    // audio active and to be running.
    cut.complete_cut(&taken, 40);
    ASSERT_TRUE(cut.video_program().has_value());
    EXPECT_EQ(cut.video_program()->cue_id, CueId("W"));
    EXPECT_EQ(cut.video_program()->position_ms, 1500u);
    EXPECT_TRUE(cut.video_program()->audio_active);
    EXPECT_FALSE(cut.video_program()->is_paused);
}

}  // namespace
}  // namespace tiberlin::core
