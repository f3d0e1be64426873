// The prepared video Next and its Take, and the undoable edits of the output
// registry and mapping surfaces, at the engine.

#include <cmath>
#include <limits>

#include "core/engine/outputs/engine_outputs.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/types/visual_placement.hpp"
#include "engine_fixture.hpp"
#include "support/show_document_view.hpp"
#include "video_transition/video_records.hpp"
#include "video_transition/video_transition_type.hpp"

namespace tiberlin::core::testing {
namespace {

using video_transition::VideoTransitionState;
using video_transition::VideoTransitionType;

// Held as a std::string so it can be the default argument of mapping() and be compared with
// logical_output_id.
const std::string kMainOut(output::kMainOutputId);

// The tests here compare exact event lists. events() hands back what was logged since the previous
// call, so a bare events() throws away set-up events, and reading it twice for one check would
// lose them.
class VideoNextTake : public EngineTest {
protected:
    // A muted video cue on a file of the given name (any bytes).
    cue::Cue video(std::string id, const std::string& file_name) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::video);
        c.video_path = file(file_name);
        c.video_muted = true;
        return c;
    }
    // Dereferences without a check, so a transition must exist. It does after a completed Take and
    // after clearing a failed Next, but clearing a ready Next removes it; tests of that case ask
    // video_transition() directly.
    const video_transition::VideoTransition& transition() { return *engine->outputs().visual().video_transition(); }
};

// Each cue trips a different check of prepare_video_next, or the same check in another way. The
// loop never clears between cases, so from the second case on it also covers one failed Next
// replacing another.
TEST_F(VideoNextTake, MediaAndTargetFaultsLeaveAFailedNext) {
    cue::Cue none = video("N", "none.mp4");
    // The file exists and its name is acceptable, which leaves the disabled output as the only
    // fault.
    none.visual_output_target = cue::VisualOutputTarget::none();
    cue::Cue bare = make_cue("B", cue::CueType::video);
    cue::Cue missing = make_cue("M", cue::CueType::video);
    // Only the path is set; the file is never created, unlike those that video() makes.
    missing.video_path = (dir.path() / "gone.mp4").string();
    // To std::filesystem a file named just ".mp4" is all stem and has no extension, so D is
    // expected to fail like the unsupported clip.avi.
    load({video("A", "clip.avi"), video("D", ".mp4"), none, bare, missing, make_cue("Memo", cue::CueType::memo)});

    struct Case {
        const char* cue;
        std::optional<VideoTransitionType> requested;
        const char* message;
        VideoTransitionType type;
        std::uint64_t duration;
    };
    // With no requested type the failed Next falls back to a cut of 0 ms. B asks for a dissolve
    // and keeps that type, but shows 1000 ms, not the 5000 ms passed in by the loop.
    const Case cases[] = {
        {"A", std::nullopt, "Unsupported video format", VideoTransitionType::cut, 0},
        {"D", std::nullopt, "Unsupported video format", VideoTransitionType::cut, 0},
        {"N", std::nullopt, "Visual output disabled for cue", VideoTransitionType::cut, 0},
        {"B", VideoTransitionType::dissolve, "No video file assigned", VideoTransitionType::dissolve, 1000},
        {"M", std::nullopt, "Video file missing", VideoTransitionType::cut, 0},
    };
    for (const Case& c : cases) {
        auto result = engine->prepare_video_next(cue::CueId(c.cue), c.requested, std::uint64_t{5000});
        ASSERT_FALSE(result) << c.cue;
        EXPECT_EQ(result.error(), c.message);
        const auto& next = *engine->outputs().visual().video_next();
        EXPECT_EQ(next.readiness, cue::MediaReadiness::failed) << c.cue;
        EXPECT_EQ(next.failure_message, c.message);
        EXPECT_EQ(next.transition_type, c.type) << c.cue;
        EXPECT_EQ(next.transition_duration_ms, c.duration) << c.cue;
        // A, D and N are muted cues, so this shows that a failed Next does not take the flag from
        // its cue.
        EXPECT_FALSE(next.is_muted);
        EXPECT_EQ(transition().state, VideoTransitionState::failed);
        // The failed transition has no length even for B, whose Next shows 1000 ms.
        EXPECT_EQ(transition().duration_ms, 0u);
        // A failed Next is replaced without a cleared event.
        EXPECT_EQ(events(),
                  (std::vector<std::string>{std::string("rt:video_next_failed engine ") + c.cue + " | " + c.message}));
    }
    // Refusals before any change leave the failed Next as it was.
    EXPECT_EQ(engine->prepare_video_next(cue::CueId("nope"), std::nullopt, std::nullopt).error(), "Cue not found");
    EXPECT_EQ(engine->prepare_video_next(cue::CueId("Memo"), std::nullopt, std::nullopt).error(),
              "Only Video cues can be prepared as Next");
    // M was the last case of the loop, so it is the Next that both refusals must leave in place.
    EXPECT_EQ(engine->outputs().visual().video_next()->cue_id, cue::CueId("M"));
    EXPECT_EQ(engine->take_video_next().error(), "Next is not ready");
    EXPECT_TRUE(events().empty());

    // Clearing a failed Next leaves its transition failed.
    engine->clear_video_next();
    EXPECT_FALSE(engine->outputs().visual().video_next());
    EXPECT_EQ(transition().state, VideoTransitionState::failed);
    EXPECT_EQ(count(events(), "rt:video_next_cleared engine M"), 1u);
}

// A dissolve can be prepared but not taken. V has a duration in range and fails late, with events
// and a failed transition; W has a duration of zero and is turned away before anything is
// recorded.
TEST_F(VideoNextTake, ADissolveTakeIsRefusedAndRecorded) {
    load({video("V", "clip.MOV"), video("W", "w.mp4")});
    ASSERT_TRUE(engine->prepare_video_next(cue::CueId("V"), VideoTransitionType::dissolve, std::uint64_t{2000}));
    // The upper-case extension of clip.MOV is accepted. The request is logged as coming from the
    // operator, the steps that follow from the engine.
    EXPECT_EQ(events(), (std::vector<std::string>{"rt:video_next_prepare_requested operator V | transition=Dissolve",
                                                  "rt:video_next_preparing engine V",
                                                  "rt:video_next_ready engine V | transition=Dissolve"}));
    EXPECT_EQ(engine->outputs().visual().video_next()->readiness, cue::MediaReadiness::ready);

    auto took = engine->take_video_next();
    ASSERT_FALSE(took);
    EXPECT_TRUE(took.error().starts_with("Timed Dissolve requires"));
    EXPECT_EQ(events(), (std::vector<std::string>{"rt:video_take_requested operator V | transition=Dissolve",
                                                  "rt:video_transition_failed engine V | " + took.error()}));
    EXPECT_EQ(transition().state, VideoTransitionState::failed);
    // The length asked for at prepare survives a failed Take, whereas a failed prepare leaves 0
    // here.
    EXPECT_EQ(transition().duration_ms, 2000u);
    // The refusal marks only the transition as failed; the Next stays ready and V is never
    // started.
    EXPECT_EQ(engine->outputs().visual().video_next()->readiness, cue::MediaReadiness::ready);
    EXPECT_FALSE(has_timer("V"));

    // A new prepare clears the old Next first; a zero dissolve fails validation.
    ASSERT_TRUE(engine->prepare_video_next(cue::CueId("W"), VideoTransitionType::dissolve, std::uint64_t{0}));
    EXPECT_EQ(events(),
              (std::vector<std::string>{
                  "rt:video_next_cleared engine V", "rt:video_next_prepare_requested operator W | transition=Dissolve",
                  "rt:video_next_preparing engine W", "rt:video_next_ready engine W | transition=Dissolve"}));
    // Zero is accepted at prepare and checked only at Take, ahead of the request event. That is
    // why no event follows and the transition is still ready.
    EXPECT_EQ(engine->take_video_next().error(), "Dissolve duration must be between 1 ms and 30000 ms");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(transition().state, VideoTransitionState::ready);
}

// Takes V with no program running, tries V again while it is the program, then takes W over it, so
// each stage relies on the program left by the one before.
TEST_F(VideoNextTake, ACutTakeStopsTheProgramAndStartsTheNext) {
    cue::Cue second = video("W", "w.mp4");
    second.start_offset_ms = 1500;
    load({video("V", "v.mp4"), second});
    ASSERT_TRUE(engine->prepare_video_next(cue::CueId("V"), std::nullopt, std::nullopt));
    events();
    ASSERT_TRUE(engine->take_video_next());
    auto seen = events();
    // A Take also starts a cue, which may log events of its own between these. Only the video
    // lines are kept, so the test fixes their order alone.
    std::vector<std::string> video_events;
    for (const auto& line : seen)
        if (line.starts_with("rt:video_")) video_events.push_back(line);
    // The program changes before the transition completes, and the Next is cleared last.
    EXPECT_EQ(video_events, (std::vector<std::string>{
                                "rt:video_take_requested operator V | transition=Cut",
                                "rt:video_transition_started engine V | cut", "rt:video_program_changed engine V | cut",
                                "rt:video_transition_completed engine V | cut", "rt:video_next_cleared engine V"}));
    EXPECT_FALSE(engine->outputs().visual().video_next());
    EXPECT_EQ(transition().state, VideoTransitionState::completed);
    EXPECT_TRUE(transition().finished_at_ms.has_value());
    // Both times may fall in the same millisecond, so equality has to pass.
    EXPECT_LE(transition().started_at_ms, *transition().finished_at_ms);
    ASSERT_TRUE(engine->outputs().visual().video_program());
    EXPECT_EQ(engine->outputs().visual().video_program()->cue_id, cue::CueId("V"));
    EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::video);
    // A successful Take uses up the Next, so a second one needs a new prepare.
    EXPECT_EQ(engine->take_video_next().error(), "No Next is prepared");

    // Taking the program's own cue is refused without an event.
    ASSERT_TRUE(engine->prepare_video_next(cue::CueId("V"), std::nullopt, std::nullopt));
    events();
    // Preparing the running program's cue is allowed; the refusal comes only at Take.
    EXPECT_EQ(engine->take_video_next().error(), "Cannot Take a cue onto itself");
    EXPECT_TRUE(events().empty());

    // The next Take stops the program cue and starts at the Next's offset.
    ASSERT_TRUE(engine->prepare_video_next(cue::CueId("W"), std::nullopt, std::nullopt));
    // The cue to be replaced is recorded at prepare, before any Take.
    EXPECT_EQ(transition().previous_program_cue_id, cue::CueId("V"));
    ASSERT_TRUE(engine->take_video_next());
    // Asks only that V no longer runs, leaving open which phase it ended in.
    EXPECT_NE(phase("V"), std::optional(CuePhase::running));
    EXPECT_EQ(phase("W"), CuePhase::running);
    EXPECT_EQ(engine->outputs().visual().video_program()->cue_id, cue::CueId("W"));
}

TEST_F(VideoNextTake, StopAllPanicAndNewClearTheNextWithItsCue) {
    load({video("V", "v.mp4")});
    // Prepares V, runs the given action and expects exactly one cleared event. A failed
    // ASSERT_TRUE returns from the lambda only, so later checks still run, and the label tells
    // which one failed.
    const auto check = [&](const char* what, auto&& clear) {
        ASSERT_TRUE(engine->prepare_video_next(cue::CueId("V"), std::nullopt, std::nullopt)) << what;
        events();
        clear();
        EXPECT_EQ(count(events(), "rt:video_next_cleared engine V"), 1u) << what;
        EXPECT_FALSE(engine->outputs().visual().video_next()) << what;
        // The Next was ready, so its transition goes with it; a failed one would have stayed.
        EXPECT_FALSE(engine->outputs().visual().video_transition()) << what;
        // V was prepared but never taken, so clearing must not have made it the program.
        EXPECT_FALSE(engine->outputs().visual().video_program()) << what;
    };
    check("stop all", [&] { (void)engine->stop(std::nullopt); });
    check("new", [&] { ASSERT_TRUE(engine->project_new(std::nullopt)); });
    // The new project has dropped the cues, so V must be loaded again before it can be prepared.
    load({video("V", "v.mp4")});
    // Panic comes last because it stays active and blocks every later prepare.
    check("panic", [&] { engine->panic(); });

    EXPECT_EQ(engine->prepare_video_next(cue::CueId("V"), std::nullopt, std::nullopt).error(),
              "Cannot prepare Next while PANIC is active");
    // No Next exists at this point either, so this message shows that the panic check comes first.
    EXPECT_EQ(engine->take_video_next().error(), "Cannot Take while PANIC is active");
    // Clearing with nothing prepared does nothing at all.
    engine->clear_video_next();
    // Also proves that the two refusals under panic logged nothing, since events were last read
    // inside check.
    EXPECT_TRUE(events().empty());
}

// ---- Output mapping edits --------------------------------------------------------

class OutputMappingEdits : public EngineTest {
protected:
    output::MappingSurface surface(std::string id) {
        output::MappingSurface s;
        // The id is copied here and moved on the next line; swapping the two would leave the id
        // with a moved-from string.
        s.id = id;
        s.name = std::move(id);
        return s;
    }
    // Tests compare this count before and after a call to tell whether the edit became an undo
    // step.
    std::uint64_t journal() const { return engine->show().journal().status().count; }
    // Returns null when the output has no mapping yet. The pointer leads into the live registry,
    // so look it up again after each edit instead of keeping it.
    const output::OutputMapping* mapping(const std::string& output_id = kMainOut) const {
        for (const auto& m : engine->show().output_registry().output_mappings)
            if (m.logical_output_id == output_id) return &m;
        return nullptr;
    }
    // Lists ids in stored order, which the reorder checks depend on. The main output must already
    // have a mapping.
    std::vector<std::string> surface_ids() const {
        std::vector<std::string> ids;
        for (const auto& s : mapping()->surfaces) ids.push_back(s.id);
        return ids;
    }
    // Needs a mapping with at least one surface. It is looked up on every call, so it shows the
    // state after the latest edit or undo.
    const output::MappingSurface& first() const { return mapping()->surfaces.front(); }
};

TEST_F(OutputMappingEdits, ValuesAreClampedAndEachChangeIsOneUndoStep) {
    ASSERT_TRUE(engine->output_mapping_add_surface(kMainOut, surface("A")));
    ASSERT_EQ(journal(), 1u);

    struct RegionCase {
        output::MappingSourceRegion given;
        output::MappingSourceRegion stored;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Position is clamped to 0..1 first, then the extent to the room left. At x 0.75 a width of
    // 0.5 becomes 0.25; y 2 becomes 1, which cuts height 0.3 to 0. NaN becomes 0, and an infinite
    // width from x 0 becomes 1.
    const RegionCase regions[] = {
        {{0.75, 0.5, 0.5, 0.25}, {0.75, 0.5, 0.25, 0.25}},
        {{-1, 2, -0.5, 0.3}, {0, 1, 0, 0}},
        {{std::nan(""), 0.2, inf, 0.1}, {0, 0.2, 1, 0.1}},
    };
    for (const auto& c : regions) {
        ASSERT_TRUE(engine->output_mapping_update_surface_source_region(kMainOut, "A", c.given));
        EXPECT_EQ(first().source_region, c.stored) << c.given.x << " " << c.given.y;
    }
    ASSERT_TRUE(engine->output_mapping_update_surface_opacity(kMainOut, "A", -0.5));
    EXPECT_EQ(first().opacity, 0.0);
    ASSERT_TRUE(engine->output_mapping_update_surface_opacity(kMainOut, "A", 7));
    EXPECT_EQ(first().opacity, 1.0);
    output::MappingQuad quad;
    quad.top_left = {1.2, -3};
    ASSERT_TRUE(engine->output_mapping_update_surface_geometry(kMainOut, "A", quad));
    // Corners are clamped per coordinate: 1.2 becomes 1 and -3 becomes 0.
    EXPECT_EQ(first().destination_quad.top_left, (output::MappingPoint{1, 0}));
    const std::uint64_t entries = journal();
    // One add, three regions, two opacities and one geometry edit make seven entries.
    EXPECT_EQ(entries, 1u + 3u + 2u + 1u);

    // The same value again changes nothing and journals nothing.
    ASSERT_TRUE(engine->output_mapping_update_surface_opacity(kMainOut, "A", 1.0));
    EXPECT_EQ(journal(), entries);

    ASSERT_TRUE(engine->output_mapping_reset_surface(kMainOut, "A"));
    EXPECT_EQ(first().source_region, output::MappingSourceRegion{});
    EXPECT_EQ(first().destination_quad, output::MappingQuad{});
    EXPECT_EQ(first().opacity, 1.0);

    auto undone = engine->undo();
    ASSERT_TRUE(undone);
    EXPECT_EQ(json::dump(*undone),
              R"({"command":"output_mapping.reset_surface","label":"Reset mapping surface","undo":true})");
    // Undo brings back the clamped corner as it was stored, not the 1.2 and -3 first given.
    EXPECT_EQ(first().destination_quad.top_left, (output::MappingPoint{1, 0}));
}

// Each refusal is followed by a look at the journal count or the surface order, so an edit that
// fails halfway would show up.
TEST_F(OutputMappingEdits, RefusalsJournalNothingAndKeepTheSurfaces) {
    // Deleting from an output without mapping leaves an empty mapping behind.
    EXPECT_EQ(engine->output_mapping_delete_surface(kMainOut, "A").error(), "Surface not found");
    ASSERT_NE(mapping(), nullptr);
    EXPECT_TRUE(mapping()->surfaces.empty());
    // The empty mapping was created without an undo step.
    EXPECT_EQ(journal(), 0u);

    ASSERT_TRUE(engine->output_mapping_add_surface(kMainOut, surface("A")));
    ASSERT_TRUE(engine->output_mapping_add_surface(kMainOut, surface("B")));
    EXPECT_EQ(engine->output_mapping_add_surface(kMainOut, surface("A")).error(), "Surface id already exists");
    ASSERT_TRUE(engine->output_mapping_reorder_surfaces(kMainOut, {"B", "A"}));
    EXPECT_EQ(surface_ids(), (std::vector<std::string>{"B", "A"}));
    const std::uint64_t entries = journal();
    // A list of the wrong length has its own message, checked before the ids are looked up.
    EXPECT_EQ(engine->output_mapping_reorder_surfaces(kMainOut, {"A"}).error(),
              "Surface id list does not match current surfaces");
    // This list has the right length, so it passes the length check; the second A fails because
    // each surface can be used only once.
    EXPECT_EQ(engine->output_mapping_reorder_surfaces(kMainOut, {"A", "A"}).error(), "Surface id not found");
    EXPECT_EQ(engine->output_mapping_reorder_surfaces(kMainOut, {"A", "C"}).error(), "Surface id not found");
    EXPECT_EQ(engine->output_mapping_rename_surface(kMainOut, "C", "x").error(), "Surface not found");
    EXPECT_EQ(surface_ids(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(journal(), entries);

    engine->set_show_lock(true);
    EXPECT_EQ(engine->output_mapping_delete_surface(kMainOut, "A").error(), "Show is locked");
    // The lock covers the registry as well; without it this call would empty the list of outputs.
    EXPECT_EQ(engine->update_output_registry({}).error(), "Show is locked");
    engine->set_show_lock(false);
    // The lock is off again, so this refusal is about the output. Enabling creates a mapping only
    // for an output that is listed.
    EXPECT_EQ(engine->output_mapping_set_enabled("elsewhere", true).error(), "Output not found");
    EXPECT_EQ(surface_ids(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(journal(), entries);
}

TEST_F(OutputMappingEdits, AMappingMadeOnTheWayIsPartOfTheBeforeImage) {
    // Enabling a mapping that does not exist yet creates it, unjournaled.
    ASSERT_TRUE(engine->output_mapping_set_enabled(kMainOut, true));
    ASSERT_NE(mapping(), nullptr);
    EXPECT_EQ(journal(), 0u);
    // Removes the mapping behind the engine's back, so the journal stays at zero and the next add
    // has to create the mapping itself.
    ShowDocumentTestView::output_registry(engine->show()).output_mappings.clear();

    // Undoing the first surface of an output returns to an empty mapping.
    ASSERT_TRUE(engine->output_mapping_add_surface(kMainOut, surface("A")));
    EXPECT_EQ(journal(), 1u);
    ASSERT_TRUE(engine->undo());
    ASSERT_NE(mapping(), nullptr);
    // The mapping made by the add is enabled from the start, and undo keeps it because it was
    // created before the before-image was taken.
    EXPECT_TRUE(mapping()->enabled);
    EXPECT_TRUE(mapping()->surfaces.empty());

    // A replaced mapping naming another output is found under that output.
    output::Output side{"side", "Side", true, std::nullopt};
    // The side output must be listed before a mapping can be looked up under it.
    ASSERT_TRUE(engine->update_output_registry({output::Output::default_output(), side}));
    output::OutputMapping other;
    other.logical_output_id = "side";
    other.surfaces.push_back(surface("S"));
    ASSERT_TRUE(engine->output_mapping_replace(kMainOut, other));
    ASSERT_NE(mapping("side"), nullptr);
    EXPECT_EQ(mapping("side")->surfaces.size(), 1u);
    // The call names the main output but the new mapping names side, so the main output is left
    // without a mapping.
    EXPECT_EQ(mapping(kMainOut), nullptr);
    ASSERT_TRUE(engine->output_mapping_set_enabled(kMainOut, false));
    ASSERT_NE(mapping(kMainOut), nullptr);
    // The mapping created on the way takes the requested flag, not the enabled state a new one
    // starts with.
    EXPECT_FALSE(mapping(kMainOut)->enabled);

    // With no outputs listed every mapping edit finds no output.
    ASSERT_TRUE(engine->update_output_registry({}));
    // Even the main output has to be listed; its id gets no special treatment.
    EXPECT_EQ(engine->output_mapping_add_surface(kMainOut, surface("B")).error(), "Output not found");
}

}  // namespace
}  // namespace tiberlin::core::testing
