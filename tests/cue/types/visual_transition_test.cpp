/*
 * Checks the settings of a visual transition and the runtime record that follows one transition
 * while it runs. A runtime is made by start_enter or start_exit at an engine time in milliseconds,
 * and refresh, pause and resume then move it on with the times passed to them. Elapsed time less
 * paused time, taken as a share of the duration, goes through the easing and is kept in
 * thousandths. An enter turns from entering to active when it is complete, while an exit stays
 * exiting. The JSON tests cover both the settings and the runtime.
 */
#include "cue/types/visual_transition.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using tiberlin::testing::expect_refused;
using tiberlin::testing::expect_round_trip;
using tiberlin::testing::read_error;
using tiberlin::testing::read_everywhere;

using Easing = VisualTransitionEasing;

// Builds fade settings, linear unless told otherwise, so that expected progress can be read
// straight off the clock: 250 of 1000 ms is 250 thousandths.
VisualTransitionConfig fade(std::uint64_t duration_ms, Easing easing = Easing::linear) {
    return VisualTransitionConfig{VisualTransitionType::fade, duration_ms, easing};
}

TEST(VisualTransitionConfig, ReadsItsThreeRequiredMembers) {
    const VisualTransitionConfig expected = fade(500, Easing::ease_in_out);
    // The members come in reverse order: an object is matched by name, an array by position.
    EXPECT_EQ(read_everywhere<VisualTransitionConfig>(
                  R"({"easing":"ease_in_out","duration_ms":500,"transition_type":"fade"})"),
              expected);
    EXPECT_EQ(read_everywhere<VisualTransitionConfig>(R"(["fade",500,"ease_in_out"])"), expected);
    // The easing may be an object with one null member even inside the array form.
    EXPECT_EQ(read_everywhere<VisualTransitionConfig>(R"(["cut",0,{"linear":null}])"),
              (VisualTransitionConfig{VisualTransitionType::cut, 0, Easing::linear}));
    EXPECT_EQ(json::to_text(expected),
              "{\n  \"transition_type\": \"fade\",\n  \"duration_ms\": 500,\n  \"easing\": \"ease_in_out\"\n}");
    // The extremes of the duration must survive, from 0 to the largest u64. A cut keeps its
    // duration and easing as given, although they do not make it a timed fade.
    for (const auto& c : {fade(0), fade(1, Easing::ease_in), fade(std::numeric_limits<std::uint64_t>::max()),
                          VisualTransitionConfig{VisualTransitionType::cut, 300, Easing::ease_out}}) {
        expect_round_trip(c);
    }
}

TEST(VisualTransitionConfig, RefusesMissingMembersAndForeignSpellings) {
    struct Case {
        const char* text;
        const char* error;
    };
    // No member has a default, so the empty object is refused and names the first member in
    // written order. A fractional duration is refused, not rounded.
    const Case cases[] = {
        {R"({"transition_type":"fade","duration_ms":500})", "missing field `easing`"},
        {R"({})", "missing field `transition_type`"},
        {R"({"easing":"linear","transition_type":"fade"})", "missing field `duration_ms`"},
        {R"(["fade",500])", "invalid length 2, expected struct VisualTransitionConfig with 3 elements"},
        {R"({"transition_type":"dissolve","duration_ms":5,"easing":"linear"})",
         "unknown variant `dissolve`, expected `cut` or `fade`"},
        {R"({"transition_type":"fade","duration_ms":5,"easing":"ease"})",
         "unknown variant `ease`, expected one of `linear`, `ease_in`, `ease_out`, `ease_in_out`"},
        {R"({"transition_type":"fade","duration_ms":500.5,"easing":"linear"})",
         "invalid type: floating point `500.5`, expected u64"},
        {R"({"transition_type":"fade","duration_ms":-1,"easing":"linear"})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"transition_type":"fade","duration_ms":null,"easing":"linear"})", "invalid type: null, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<VisualTransitionConfig>(c.text), c.error) << c.text;
    expect_refused<VisualTransitionConfig>(R"(["fade",500,"linear",1])");
    expect_refused<VisualTransitionConfig>(R"({"transition_type":null,"duration_ms":5,"easing":"linear"})");
}

TEST(VisualTransitionConfig, OnlyALastingFadeIsTimed) {
    // Both conditions are needed, the fade type and a duration above 0: 1 ms is enough for a fade,
    // while a cut of 500 ms does not count.
    EXPECT_TRUE(fade(1).is_timed_fade());
    EXPECT_FALSE(fade(0).is_timed_fade());
    EXPECT_FALSE((VisualTransitionConfig{VisualTransitionType::cut, 500, Easing::linear}.is_timed_fade()));
}

TEST(VisualTransitionEasing, CurvesMapLinearProgress) {
    struct Case {
        Easing easing;
        double p;
        double eased;
    };
    // The expected values fit quadratic curves. Ease in squares the progress, 0.5 to 0.25, and
    // ease out mirrors it, 1 - 0.5 * 0.5 = 0.75. Ease in and out joins two halves: 0.25 gives 2 *
    // 0.0625 = 0.125, and 0.75 gives 1 - 2 * 0.0625 = 0.875. The rows at 0.0 and 1.0 come back
    // unchanged, so these curves begin or end exactly there.
    const Case cases[] = {
        {Easing::linear, 0.3, 0.3},         {Easing::ease_in, 0.5, 0.25},    {Easing::ease_out, 0.5, 0.75},
        {Easing::ease_in_out, 0.25, 0.125}, {Easing::ease_in_out, 0.5, 0.5}, {Easing::ease_in_out, 0.75, 0.875},
        {Easing::ease_in, 1.0, 1.0},        {Easing::ease_out, 0.0, 0.0},    {Easing::ease_in_out, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ease(c.easing, c.p), c.eased) << json::spelling(c.easing) << " at " << c.p;
    }
}

// Progress of a fade started at engine time 5000, at a given engine time.
struct ProgressCase {
    Easing easing;
    std::uint64_t duration_ms;
    std::uint64_t now_ms;
    // Eased progress in thousandths, from 0 to 1000.
    std::uint16_t permillage;
    VisualTransitionPhase phase;
};

TEST(VisualTransitionRuntime, ProgressFollowsElapsedTimeThroughTheEasing) {
    using P = VisualTransitionPhase;
    // With 1000 ms, time 5250 is a share of 0.25, so linear gives 250 and ease in and out gives
    // 125. At 5999 the fade is still entering, and 6000 is the first moment of active; later times
    // stay at 1000. A time before the start, such as 4000, counts as no elapsed time, where a
    // plain unsigned subtraction would wrap to a huge value.
    const ProgressCase cases[] = {
        {Easing::linear, 1000, 5000, 0, P::entering},
        {Easing::linear, 1000, 5250, 250, P::entering},
        {Easing::linear, 1000, 5999, 999, P::entering},
        {Easing::linear, 1000, 6000, 1000, P::active},
        {Easing::linear, 1000, 9000, 1000, P::active},
        {Easing::linear, 1000, 4000, 0, P::entering},
        {Easing::ease_in_out, 1000, 5500, 500, P::entering},
        {Easing::ease_in_out, 1000, 5250, 125, P::entering},
        {Easing::ease_in, 1000, 5500, 250, P::entering},
        {Easing::ease_out, 1000, 5500, 750, P::entering},
        {Easing::ease_in, 1000, 5000, 0, P::entering},
        {Easing::ease_out, 1000, 5000, 0, P::entering},
        {Easing::ease_in_out, 1000, 5000, 0, P::entering},
        // Halves round up: 1 ms of 2000 is half a permille.
        {Easing::linear, 2000, 5001, 1, P::entering},
        // A 0 ms duration is complete at once.
        {Easing::linear, 0, 5000, 1000, P::active},
    };
    for (const auto& c : cases) {
        auto r = VisualTransitionRuntime::start_enter(fade(c.duration_ms, c.easing), 5000);
        // A new runtime starts at 0 and entering even when the duration is 0 ms; only the refresh
        // brings it to completion.
        EXPECT_EQ(r.progress_permillage, 0);
        EXPECT_EQ(r.phase, P::entering);
        r.refresh(c.now_ms);
        EXPECT_EQ(r.progress_permillage, c.permillage) << json::spelling(c.easing) << " at " << c.now_ms;
        EXPECT_EQ(r.phase, c.phase) << json::spelling(c.easing) << " at " << c.now_ms;
        // For an enter, being finished and being active must agree at the same moment.
        EXPECT_EQ(r.is_finished(c.now_ms), c.phase == P::active) << c.now_ms;
    }
}

TEST(VisualTransitionRuntime, ExitIsExitingWhateverItsProgress) {
    auto r = VisualTransitionRuntime::start_exit(fade(1000), 5000, VisualTransitionExitReason::replacement);
    EXPECT_EQ(r.phase, VisualTransitionPhase::exiting);
    EXPECT_EQ(r.completion_reason(), VisualTransitionExitReason::replacement);
    // 2000 ms have passed on a 1000 ms fade, so progress is full, yet an exit does not become
    // active. Its end has to be learned from is_finished, as the phase does not show it.
    r.refresh(7000);
    EXPECT_EQ(r.progress_permillage, 1000);
    EXPECT_EQ(r.phase, VisualTransitionPhase::exiting);
    EXPECT_TRUE(r.is_finished(7000));

    // Without a stored reason, completion_reason falls back to unknown instead of giving nothing.
    r.exit_reason.reset();
    EXPECT_EQ(r.completion_reason(), VisualTransitionExitReason::unknown);
}

TEST(VisualTransitionRuntime, PauseHoldsProgressAndResumeCountsThePausedTime) {
    auto r = VisualTransitionRuntime::start_enter(fade(1000), 5000);
    // Pausing brings the progress up to date by itself: 5200 - 5000 is 200 of 1000 ms, without a
    // refresh before it.
    r.pause(5200);
    EXPECT_EQ(r.pause_started_at_ms, 5200u);
    EXPECT_EQ(r.progress_permillage, 200);
    r.refresh(5400);
    EXPECT_EQ(r.progress_permillage, 200) << "progress stands still while paused";
    r.pause(5450);  // already paused: the first pause start holds
    EXPECT_EQ(r.pause_started_at_ms, 5200u);

    // The pause lasted 5500 - 5200 = 300 ms. Despite its name, paused_progress_ms holds this
    // paused time, not progress, and the pause start is cleared.
    r.resume(5500);
    EXPECT_EQ(r.paused_progress_ms, 300u);
    EXPECT_FALSE(r.pause_started_at_ms.has_value());
    // 600 ms after the start, less 300 ms paused, leaves 300 of 1000.
    r.refresh(5600);
    EXPECT_EQ(r.progress_permillage, 300);
    r.resume(5700);  // not paused: nothing changes
    EXPECT_EQ(r.paused_progress_ms, 300u);
    // The pause moves the end from 6000 to 6300. At 6299 only 6299 - 5000 - 300 = 999 ms count, so
    // the fade is still entering.
    r.refresh(6299);
    EXPECT_EQ(r.phase, VisualTransitionPhase::entering);
    r.refresh(6300);
    EXPECT_EQ(r.progress_permillage, 1000);
    EXPECT_EQ(r.phase, VisualTransitionPhase::active);

    // A resume stamped before the pause began counts no paused time.
    auto early = VisualTransitionRuntime::start_enter(fade(1000), 5000);
    early.pause(5200);
    // 5100 lies before the pause start at 5200; the unsigned difference must be held at 0 instead
    // of wrapping, or the fade would appear to have been paused almost forever.
    early.resume(5100);
    EXPECT_EQ(early.paused_progress_ms, 0u);
}

TEST(VisualTransitionRuntime, PublishedFormOmitsAbsentPauseAndExitReason) {
    auto enter = VisualTransitionRuntime::start_enter(fade(1000, Easing::ease_out), 5000);
    // A quarter of the way, ease out gives 1 - 0.75 * 0.75 = 0.4375, which is 437.5 thousandths
    // and rounds up to the 438 expected below. The paused time is written even when it is 0.
    enter.refresh(5250);
    EXPECT_EQ(json::dump(json::to_value(enter)),
              R"({"duration_ms":1000,"easing":"ease_out","kind":"enter","paused_progress_ms":0,"phase":"entering",)"
              R"("progress_permillage":438,"started_at_engine_ms":5000,"transition_type":"fade"})");

    auto exit = VisualTransitionRuntime::start_exit(fade(400), 100, VisualTransitionExitReason::manual_stop);
    // 200 - 100 is 100 of 400 ms, hence 250. The exit stays paused, so its pause start is part of
    // the text.
    exit.pause(200);
    EXPECT_EQ(json::dump(json::to_value(exit)),
              R"({"duration_ms":400,"easing":"linear","exit_reason":"manual_stop","kind":"exit",)"
              R"("pause_started_at_ms":200,"paused_progress_ms":0,"phase":"exiting","progress_permillage":250,)"
              R"("started_at_engine_ms":100,"transition_type":"fade"})");
    // The exit carries both optional members and the enter neither, so the round trips cover them
    // present and absent.
    expect_round_trip(exit);
    expect_round_trip(enter);
}

TEST(VisualTransitionEnums, SpellingsInDeclarationOrder) {
    // An enum alone makes a complete JSON text, so the expected strings include the quotes.
    EXPECT_EQ(json::to_text(VisualTransitionKind::exit), R"("exit")");
    EXPECT_EQ(json::to_text(VisualTransitionPhase::active), R"("active")");
    EXPECT_EQ(json::to_text(VisualTransitionExitReason::natural_completion), R"("natural_completion")");
    EXPECT_EQ(json::to_text(VisualTransitionExitReason::unknown), R"("unknown")");
    EXPECT_EQ(read_everywhere<VisualTransitionType>(R"("cut")"), VisualTransitionType::cut);
    EXPECT_EQ(read_everywhere<Easing>(R"("ease_in")"), Easing::ease_in);
}

}  // namespace
}  // namespace tiberlin::cue
