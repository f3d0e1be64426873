/*
 * Checks how video records are built from a cue, when a transition request is accepted, and what
 * JSON the records produce. A cue becomes either a next state, whose transition settings can be
 * overridden per request, or a program state, whose position and flags come from the caller. The
 * validator then takes a next state plus the optional id of the program cue and returns either
 * success or one exact error text.
 */
#include "video_transition/video_records.hpp"

#include <gtest/gtest.h>

#include "cue/types/cue.hpp"
#include "json/json.hpp"

namespace tiberlin::video_transition {
namespace {

// Gives the validation cases a next state that is ready and has cue id "N", so each case needs to
// spoil only what it is about. A program id of "N" therefore means a self-take, while "P" means a
// different cue.
VideoNextState ready_next(VideoTransitionType type, std::uint64_t duration_ms) {
    VideoNextState next;
    next.cue_id = cue::CueId("N");
    next.readiness = cue::MediaReadiness::ready;
    next.transition_type = type;
    next.transition_duration_ms = duration_ms;
    return next;
}

TEST(ValidateTransitionRequest, ChecksCueReadinessDurationAndSelfTakeInThatOrder) {
    const std::string duration_text = "Dissolve duration must be between 1 ms and 30000 ms";
    const auto dissolve = VideoTransitionType::dissolve;
    const auto cut = VideoTransitionType::cut;
    // Carries two faults, loading and a 0 ms dissolve, so the error text shows which check ran
    // first.
    VideoNextState not_ready = ready_next(dissolve, 0);
    not_ready.readiness = cue::MediaReadiness::loading;
    // Also faulty twice: the missing cue id has to be reported ahead of the failed readiness.
    VideoNextState no_cue = ready_next(cut, 10);
    no_cue.cue_id.reset();
    no_cue.readiness = cue::MediaReadiness::failed;

    struct Case {
        const char* what;
        VideoNextState next;
        std::optional<cue::CueId> program;
        std::optional<std::string> error;
    };
    // Both ends of the dissolve range are inclusive: 1 and 30000 pass, 0 and 30001 fail. The range
    // does not apply to cuts, which pass with 0 ms.
    const Case cases[] = {
        {"dissolve at the limit", ready_next(dissolve, 30000), cue::CueId("P"), std::nullopt},
        {"dissolve of 1 ms", ready_next(dissolve, 1), std::nullopt, std::nullopt},
        {"dissolve of 0 ms", ready_next(dissolve, 0), std::nullopt, duration_text},
        {"dissolve too long", ready_next(dissolve, 30001), std::nullopt, duration_text},
        {"not ready beats the duration", not_ready, std::nullopt, "Next is not ready"},
        {"no cue beats readiness", no_cue, std::nullopt, "No Next cue is prepared"},
        {"onto itself", ready_next(cut, 0), cue::CueId("N"), "Cannot Take a cue onto itself"},
        {"no program", ready_next(cut, 0), std::nullopt, std::nullopt},
        {"cut of 0 ms", ready_next(cut, 0), cue::CueId("P"), std::nullopt},
    };
    for (const Case& c : cases) {
        const Result<void> result = validate_transition_request(c.next, c.program);
        if (c.error) {
            // Has to be an ASSERT, because the next line reads error(), which exists only on a
            // failed result.
            ASSERT_FALSE(result.has_value()) << c.what;
            EXPECT_EQ(result.error(), *c.error) << c.what;
        } else {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // read on a successful result.
            EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
        }
    }
}

TEST(VideoNextStateFromCue, TakesTheRequestOverTheCuesDefaults) {
    cue::Cue video = cue::Cue::make("V", cue::CueType::video);
    video.id = cue::CueId("V");
    video.video_path = "/media/clip.mp4";
    // A cue that names no take transition cuts.
    EXPECT_EQ(video.video_default_transition_type, VideoTransitionType::cut);
    // Moves the default away from cut so that the cut requested further down can be told apart
    // from the cue's own setting.
    video.video_default_transition_type = VideoTransitionType::dissolve;
    video.video_default_transition_duration_ms = 2000;
    video.start_offset_ms = 400;
    // With no geometry on the cue, the next state must fall back to a default VisualGeometry;
    // clearing the output target sets up the check that its key is missing from the JSON.
    video.visual_geometry.reset();
    video.visual_output_target.reset();

    const auto defaults = video_next_state_from_cue(video, std::nullopt, std::nullopt);
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->transition_type, VideoTransitionType::dissolve);
    EXPECT_EQ(defaults->transition_duration_ms, 2000u);
    EXPECT_EQ(defaults->readiness, cue::MediaReadiness::loading);
    EXPECT_EQ(defaults->start_offset_ms, 400u);
    EXPECT_EQ(defaults->visual_geometry, cue::VisualGeometry{});

    // Type and duration are overridden independently: asking for a cut keeps the cue's 2000 ms,
    // and asking for 10 ms replaces only the duration.
    const auto cut = video_next_state_from_cue(video, VideoTransitionType::cut, std::nullopt);
    EXPECT_EQ(cut->transition_type, VideoTransitionType::cut);
    EXPECT_EQ(cut->transition_duration_ms, 2000u);
    EXPECT_EQ(video_next_state_from_cue(video, std::nullopt, 10)->transition_duration_ms, 10u);

    // Absent members are left out, never written as null.
    const std::string written = json::dump(json::to_value(*defaults));
    EXPECT_EQ(written.find("output_target"), std::string::npos) << written;
    EXPECT_EQ(written.find("failure_message"), std::string::npos) << written;
    // Matches one unbroken piece of text, so it also fixes the compact spacing, the alphabetical
    // key order and the 0.0 form of zero.
    EXPECT_NE(written.find(R"("visual_geometry":{"crop":{"bottom":0.0,"left":0.0,"right":0.0,"top":0.0},)"
                           R"("fit_mode":"fit")"),
              std::string::npos)
        << written;

    // Each copy breaks one condition. The first is still a video cue but has no path; the second
    // keeps its video path but is an image cue. Both builders must return nothing for either.
    cue::Cue no_path = video;
    no_path.video_path.reset();
    cue::Cue image = video;
    image.cue_type = cue::CueType::image;
    image.image_path = "/media/still.png";
    for (const cue::Cue* c : {&no_path, &image}) {
        EXPECT_FALSE(video_next_state_from_cue(*c, std::nullopt, std::nullopt).has_value());
        EXPECT_FALSE(video_program_state_from_cue(*c, 0, false, false).has_value());
    }
}

TEST(VideoProgramStateFromCue, TakesPositionAndFlagsFromItsArguments) {
    cue::Cue video = cue::Cue::make("V", cue::CueType::video);
    video.id = cue::CueId("V");
    video.video_path = "/media/clip.mp4";
    video.video_loop = true;
    video.visual_output_target = cue::VisualOutputTarget::output("side");
    // Only the position and the two flags are passed in; looping and the output target are read
    // from the cue.
    const auto program = video_program_state_from_cue(video, 1234, true, true);
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(program->position_ms, 1234u);
    EXPECT_TRUE(program->audio_active);
    EXPECT_TRUE(program->is_paused);
    EXPECT_TRUE(program->is_looping);
    EXPECT_EQ(program->output_target, cue::VisualOutputTarget::output("side"));
}

TEST(VideoTransitionRecord, LeavesOutWhatIsAbsent) {
    VideoTransition transition;
    transition.state = VideoTransitionState::failed;
    transition.failure_message = "GO failed";
    // Compares the whole text, so a new field or a changed default in VideoTransition shows up
    // here, as would an absent optional written as null.
    EXPECT_EQ(json::dump(json::to_value(transition)),
              R"({"duration_ms":0,"failure_message":"GO failed","last_progress_permillage":0,)"
              R"("started_at_ms":0,"state":"failed","transition_type":"cut"})");
}

}  // namespace
}  // namespace tiberlin::video_transition
