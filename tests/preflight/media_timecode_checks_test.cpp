// The project-level pass's visual output, mapping, media and timecode
// sections, through the whole pass on hand-built shows and files made at
// test time.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "audio/bus.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "output/output_registry.hpp"
#include "preflight/media_checks.hpp"
#include "preflight/pass_fixture.hpp"
#include "support/temp_dir.hpp"
#include "timecode/timecode_config.hpp"

namespace tiberlin::preflight {
namespace {

using testing::codes;
using testing::make_cue;
using testing::messages;
using testing::with_prefix;

// Builds shows by hand, runs the whole project pass on them and compares the codes, and at times
// the messages, that come back. `run` turns the cues into records and hands them on with a
// registry, an optional project folder, a timecode config and buses; `found` then cuts the result
// down to the codes of one section. The media tests share a scratch folder and a default registry
// through their fixture, so cues can point at real files. The timecode tests use memo cues and
// configs from the free helpers further down. Expected lists are compared in order, so the order
// of findings is part of what is tested.
PreflightResult run(std::vector<cue::Cue> cues, const output::OutputRegistry& registry,
                    const std::optional<std::filesystem::path>& folder = std::nullopt,
                    const timecode::TimecodeConfig& config = {}, std::vector<audio::AudioBus> buses = {}) {
    return preflight_check_with_timecode_config_and_buses(cue::CueRecords::from_cues(std::move(cues)), folder, config,
                                                          buses, {}, &registry);
}

// Findings of the codes starting with `prefix`, errors then warnings.
std::vector<std::string> found(const PreflightResult& result, std::string_view prefix) {
    // The severity is lost here: a lone finding that moved from errors to warnings would still
    // match. Tests that care about severity read `result.errors` or `result.warnings` directly.
    std::vector<std::string> out = codes(with_prefix(result.errors, prefix));
    for (std::string& code : codes(with_prefix(result.warnings, prefix))) out.push_back(std::move(code));
    return out;
}

// The test framework builds a new fixture object for each test, so files and registry changes made
// in one test do not reach another.
class MediaChecks : public ::testing::Test {
protected:
    tiberlin::testing::ScratchDir dir;
    output::OutputRegistry registry = output::OutputRegistry::with_default();

    // Writes one byte to a file of that name in the scratch folder and returns its full path. The
    // stream is a temporary, closed at the end of its statement, so the file is complete before a
    // pass looks at it. Asking for the same name again just rewrites it.
    std::string file(const char* name) {
        const std::filesystem::path path = dir / name;
        std::ofstream(path) << "x";
        return path.string();
    }

    // Each of these three helpers fills the path field of its own cue type and gives a fixed name,
    // which the expected messages quote. The path is stored as given, so a test can pass none, a
    // blank one or a relative one.
    cue::Cue image(std::string id, std::optional<std::string> path) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::image, "Slide");
        c.image_path = std::move(path);
        return c;
    }
    cue::Cue video(std::string id, std::optional<std::string> path) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::video, "Clip");
        c.video_path = std::move(path);
        return c;
    }
    cue::Cue audio(std::string id, std::optional<std::string> path) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::audio, "Song");
        c.file_path = std::move(path);
        return c;
    }
};

TEST_F(MediaChecks, OutputTargets) {
    const std::string png = file("a.png");
    cue::Cue unknown = image("i1", png);
    unknown.visual_output_target = cue::VisualOutputTarget::output("side");
    cue::Cue main = image("i2", png);
    main.visual_output_target = cue::VisualOutputTarget::main();
    // The main output's id written out as an ordinary output target must be accepted just like the
    // `main()` target.
    cue::Cue main_by_id = image("i3", png);
    main_by_id.visual_output_target = cue::VisualOutputTarget::output(std::string(cue::kMainOutputId));
    const output::OutputRegistry empty;
    const PreflightResult result = run({unknown, main, main_by_id}, empty);
    EXPECT_EQ(found(result, "output."), std::vector<std::string>{"output.target_missing"});
    // This indexes the unfiltered error list, so no other error may come first; that is one reason
    // the image cues point at a file that exists.
    EXPECT_EQ(result.errors[0].cue_id, "i1");

    // Works on a copy. The same cue that had a missing target above now finds its output, but the
    // `false` marks that output as disabled, which turns the error into a warning naming the
    // output by its display name.
    output::OutputRegistry with_side = registry;
    with_side.outputs.push_back(output::Output{"side", "Side Screen", false, std::nullopt});
    const PreflightResult disabled = run({unknown}, with_side);
    EXPECT_EQ(messages(with_prefix(disabled.warnings, "output.")),
              std::vector<std::string>{"Cue 'Slide' targets 'Side Screen' which is currently disabled."});

    // A video on no output: its own warning, no output-target finding.
    cue::Cue none = video("v1", file("a.mp4"));
    none.visual_output_target = cue::VisualOutputTarget::none();
    // The registry is the one that made 'side' a missing target above, so a cue set to no output
    // would show up here if its target were looked up anyway.
    const PreflightResult off = run({none}, empty);
    EXPECT_EQ(found(off, "output."), std::vector<std::string>{});
    EXPECT_EQ(found(off, "video."), std::vector<std::string>{"video.output_target_none"});
}

TEST_F(MediaChecks, MappingSurfaces) {
    output::OutputRegistry r = registry;
    // The surfaces are assigned through this reference before `output_mappings` grows below,
    // because growing a vector can move its elements and leave older references dangling.
    output::OutputMapping& mapping = r.mapping_for(cue::kMainOutputId);
    output::MappingSurface good;
    good.name = "Full";
    // The first and third numbers add up to exactly 1.0, the edge of the source, where the 'Line'
    // surface below starts at 1.0 and adds 0.5 more.
    good.source_region = {0.6, 0.0, 0.4, std::numeric_limits<double>::infinity()};
    output::MappingSurface bad;
    bad.name = "Line";
    bad.source_region = {1.0, 0.0, 0.5, 0.5};
    // All four corners lie on the line y = x, so each cross product of neighbouring corners is 0,
    // for example 0.5 * 1 - 1 * 0.5, and the area is 0 although the points differ.
    bad.destination_quad = {{0, 0}, {0.5, 0.5}, {1, 1}, {2, 2}};
    // A disabled copy of the bad surface. If disabled surfaces were checked, the region and quad
    // findings would each appear twice.
    output::MappingSurface disabled = bad;
    disabled.enabled = false;
    mapping.surfaces = {good, bad, disabled};
    // This mapping names an output the registry lacks. Only the missing output is reported: its
    // bad surface adds no second region or quad finding. The next mapping is also orphaned but
    // switched off and without surfaces, and it must stay silent.
    r.output_mappings.push_back(output::OutputMapping{"gone", true, {bad}});
    r.output_mappings.push_back(output::OutputMapping{"gone-too", false, {}});
    // The mappings are checked even with no cues in the show. The prefix filter keeps the error
    // for an empty project out of the comparison.
    const PreflightResult result = run({}, r);
    EXPECT_EQ(found(result, "mapping."),
              (std::vector<std::string>{"mapping.invalid_source_region", "mapping.invalid_destination_quad",
                                        "mapping.missing_output"}));
    const std::vector<PreflightIssue> errors = with_prefix(result.errors, "mapping.");
    EXPECT_EQ(errors[1].message, "Surface 'Line' on 'Main Output' has a zero-area or collapsed destination quad.");
    // A missing output concerns the registry and no single cue, so the finding carries no cue id.
    EXPECT_EQ(errors[2].cue_id, std::nullopt);

    output::OutputRegistry bare = registry;
    // The returned reference is not needed: a main mapping left without surfaces is enough to be
    // reported.
    bare.mapping_for(cue::kMainOutputId);
    EXPECT_EQ(found(run({}, bare), "mapping."), std::vector<std::string>{"mapping.no_surfaces"});
}

TEST_F(MediaChecks, MediaFiles) {
    const std::string folder = dir.path().string();
    const std::filesystem::path link = dir / "dangling.wav";
    // A symlink may be created with a target that does not exist. The link itself is there, but
    // following it leads nowhere, so the pass has to report a missing file.
    std::filesystem::create_symlink(dir / "nowhere.wav", link);
    struct Case {
        std::optional<std::string> path;
        std::string code;
    };
    // A folder is told apart from a missing file, while a blank path and no path at all give the
    // same code. An empty expected code stands for no media finding.
    const Case cases[] = {
        {folder, "media.audio_file_not_file"},
        {link.string(), "media.audio_file_missing"},
        {"   ", "media.audio_path_empty"},
        {std::nullopt, "media.audio_path_empty"},
        {file("ok.wav"), ""},
    };
    for (const Case& c : cases) {
        const PreflightResult result = run({audio("a1", c.path)}, registry);
        EXPECT_EQ(found(result, "media."), c.code.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.code})
            << (c.path ? *c.path : "none");
    }
    const PreflightResult missing = run({image("i1", "absent.png")}, registry, dir.path());
    // The message quotes the path as the cue holds it, not joined to the project folder. The error
    // list is unfiltered, so this must be the only error.
    EXPECT_EQ(messages(missing.errors),
              std::vector<std::string>{"Image cue 'Slide' references a file that does not exist: absent.png"});
    // A relative path is found inside the project folder.
    file("here.mp4");
    // The cue holds only the bare name, so the file can be found only by joining it to the folder
    // passed in.
    EXPECT_EQ(found(run({video("v1", "here.mp4")}, registry, dir.path()), "media."), std::vector<std::string>{});
}

TEST_F(MediaChecks, AudioRoutesAndTiming) {
    cue::Cue c = audio("a1", file("ok.wav"));
    c.audio_output_route = cue::AudioOutputRoute::preview;
    c.audio_loop = true;
    c.continue_mode = cue::ContinueMode::auto_follow;
    // Only one unknown-bus warning is expected for the three cues. So 'Master' and 'master' are
    // not treated alike, while 'fx' is matched by the bus handed to the pass.
    c.audio_bus_id = "Master";
    cue::Cue master = audio("a2", file("ok.wav"));
    master.audio_bus_id = "master";
    cue::Cue known = audio("a3", file("ok.wav"));
    known.audio_bus_id = "fx";
    const PreflightResult result = run({c, master, known}, registry, std::nullopt, {},
                                       {audio::AudioBus::make("fx", "FX")});
    // The full warning list is compared without a filter, so another warning on any of the three
    // cues would fail here.
    EXPECT_EQ(codes(result.warnings), (std::vector<std::string>{"route.preview", "timing.looping_audio_auto_advance",
                                                                "route.audio_bus_unknown"}));
    EXPECT_TRUE(result.errors.empty());
}

TEST_F(MediaChecks, VideoDissolveAndGeometry) {
    const std::string mp4 = file("a.mp4");
    struct Case {
        std::uint64_t ms;
        std::vector<std::string> errors;
    };
    // Tests both ends of the allowed duration: 0 is refused, 30000 ms is still accepted and 30001
    // ms is one too many.
    for (const Case& c : {Case{0, {"video.invalid_dissolve_duration"}}, Case{30000, {}},
                          Case{30001, {"video.invalid_dissolve_duration"}}}) {
        cue::Cue v = video("v1", mp4);
        v.video_default_transition_type = video_transition::VideoTransitionType::dissolve;
        v.video_default_transition_duration_ms = c.ms;
        const PreflightResult result = run({v}, registry);
        EXPECT_EQ(codes(result.errors), c.errors) << c.ms;
        // The warning that dissolve is not supported comes with valid and invalid durations alike,
        // so the two checks do not replace each other.
        EXPECT_EQ(codes(result.warnings), std::vector<std::string>{"video.dissolve_not_supported"}) << c.ms;
    }

    // Applies one change to a default geometry, so a finding can come only from the field the
    // caller touched.
    const auto geometry_codes = [&](auto change) {
        cue::Cue i = image("i1", file("a.png"));
        cue::VisualGeometry g;
        change(g);
        i.visual_geometry = g;
        return found(run({i}, registry), "geometry.");
    };
    EXPECT_EQ(geometry_codes([](cue::VisualGeometry& g) { g.opacity = 1.5; }),
              std::vector<std::string>{"geometry.invalid"});
    // Comparisons with NaN are false, so a plain test for below the minimum or above the maximum
    // would let this value through.
    EXPECT_EQ(geometry_codes([](cue::VisualGeometry& g) { g.rotation_degrees = std::nan(""); }),
              std::vector<std::string>{"geometry.invalid"});
    EXPECT_EQ(geometry_codes([](cue::VisualGeometry& g) { g.crop.left = -0.1; }),
              std::vector<std::string>{"geometry.invalid"});
    // The scale is 5e-7, not 0, yet it counts as zero: the check works with a small tolerance. It
    // also has its own code instead of `geometry.invalid`.
    EXPECT_EQ(geometry_codes([](cue::VisualGeometry& g) { g.scale = 0.0000005; }),
              std::vector<std::string>{"geometry.zero_scale"});
    // An opacity of exactly 1.0 is within range, which also shows that the default values of the
    // other fields bring no finding.
    EXPECT_EQ(geometry_codes([](cue::VisualGeometry& g) { g.opacity = 1.0; }), std::vector<std::string>{});

    cue::Cue looping = video("v2", mp4);
    looping.video_loop = true;
    EXPECT_EQ(found(run({looping}, registry), "timing."), std::vector<std::string>{});
    // Looping alone brought no warning just above; it is the pair of looping and advancing
    // automatically that is reported.
    looping.continue_mode = cue::ContinueMode::auto_follow;
    EXPECT_EQ(found(run({looping}, registry), "timing."),
              std::vector<std::string>{"timing.looping_video_auto_advance"});
    cue::Cue still = image("i2", file("a.png"));
    // An image with duration 0 counts as indefinite, so an automatic advance after it is reported.
    still.duration_ms = 0;
    still.continue_mode = cue::ContinueMode::auto_continue;
    EXPECT_EQ(found(run({still}, registry), "timing."),
              std::vector<std::string>{"timing.indefinite_image_auto_advance"});
}

// No name is given, so the cue's id doubles as its name in the expected messages. The timecode
// text is stored unparsed, which lets tests pass in malformed text.
cue::Cue triggered(std::string id, std::string timecode, bool enabled = true) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::memo);
    c.timecode_trigger = cue::TimecodeTrigger{enabled, std::move(timecode)};
    return c;
}

// The metadata is always enabled. A start of `nullopt` means none was set, while a blank or
// malformed text is kept for the pass to judge.
cue::Cue with_metadata(std::string id, std::optional<std::string> start, std::optional<std::string> end = {}) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::memo);
    cue::TimecodeMetadata m;
    m.enabled = true;
    m.start_timecode = std::move(start);
    m.end_timecode = std::move(end);
    c.timecode_metadata = m;
    return c;
}

// The other settings keep their defaults, among them the 25 fps that the expected messages
// mention.
timecode::TimecodeConfig config(timecode::TimecodeMode mode, std::string start = "00:00:00:00") {
    timecode::TimecodeConfig c;
    c.mode = mode;
    c.start_timecode = std::move(start);
    return c;
}

using timecode::TimecodeMode;

TEST(TimecodeChecks, ModesAndTriggers) {
    const output::OutputRegistry registry = output::OutputRegistry::with_default();
    EXPECT_EQ(found(run({triggered("c", "00:00:01:00", false)}, registry), "timecode."), std::vector<std::string>{});

    const PreflightResult mtc = run({}, registry, std::nullopt, config(TimecodeMode::external_mtc));
    EXPECT_EQ(found(mtc, "timecode."), std::vector<std::string>{"timecode.external_mtc_planned"});

    // At 25 fps the frames run from 0 to 24, so the trigger is the last frame before the start:
    // 3599 * 25 + 24 = 89999 against 3600 * 25 = 90000.
    const PreflightResult early =
        run({triggered("c", "00:59:59:24")}, registry, std::nullopt, config(TimecodeMode::internal, "01:00:00:00"));
    EXPECT_EQ(found(early, "timecode."),
              (std::vector<std::string>{"timecode.trigger_before_start", "timecode.runtime_gate_disabled"}));
    EXPECT_EQ(with_prefix(early.warnings, "timecode.")[0].message,
              "Timecode: Cue 'c' trigger '00:59:59:24' is earlier than the project start timecode '01:00:00:00' at "
              "25 fps. It will not fire unless the clock is seeked backward.");
    // With a start that cannot be parsed there is nothing to compare the trigger with. The longer
    // prefix limits the check to trigger codes, so other timecode findings do not matter here.
    EXPECT_EQ(found(run({triggered("c", "00:59:59:24")}, registry, std::nullopt,
                        config(TimecodeMode::internal, "not a time")),
                    "timecode.trigger"),
              std::vector<std::string>{});

    // One position, three texts: the later two name the first cue.
    const PreflightResult duplicate =
        run({triggered("a", "00:00:01:00"), triggered("b", "0:0:1:0"), triggered("c", "00:00:01:00"),
             triggered("d", "not-a-time")},
            registry, std::nullopt, config(TimecodeMode::internal));
    // Cue 'd' cannot be parsed, so it gets an error and takes no part in the search for
    // duplicates. '0:0:1:0' does take part, because positions are compared and not texts.
    EXPECT_EQ(codes(with_prefix(duplicate.errors, "timecode.")), std::vector<std::string>{"timecode.invalid_trigger"});
    const std::vector<PreflightIssue> dups = with_prefix(duplicate.warnings, "timecode.duplicate_trigger");
    ASSERT_EQ(dups.size(), 2u);
    EXPECT_EQ(dups[0].cue_id, "b");
    EXPECT_EQ(dups[0].message,
              "Timecode: Cue 'b' shares trigger '0:0:1:0' with cue 'a' at 25 fps. Only one will fire "
              "deterministically.");
    EXPECT_EQ(dups[1].cue_id, "c");
}

TEST(TimecodeChecks, MetadataAndRuntimeGate) {
    const output::OutputRegistry registry = output::OutputRegistry::with_default();
    timecode::TimecodeConfig disabled = config(TimecodeMode::disabled);
    disabled.runtime_policy.triggers_enabled = true;
    // The unreadable start is reported twice, as a warning on the metadata and as an error of the
    // runtime gate, since triggers are switched on. The disabled mode adds one finding of its own
    // to each list.
    const PreflightResult gate = run({with_metadata("m", "bad")}, registry, std::nullopt, disabled);
    EXPECT_EQ(codes(with_prefix(gate.errors, "timecode.")), (std::vector<std::string>{"timecode.runtime_gate_disabled_mode",
                                                            "timecode.runtime_gate_invalid_metadata"}));
    EXPECT_EQ(codes(with_prefix(gate.warnings, "timecode.")),
              (std::vector<std::string>{"timecode.metadata_while_disabled", "timecode.invalid_metadata_start"}));

    // An invalid trigger alone never blocks as invalid metadata.
    timecode::TimecodeConfig internal = config(TimecodeMode::internal);
    internal.runtime_policy.triggers_enabled = true;
    EXPECT_EQ(codes(with_prefix(run({triggered("c", "xx")}, registry, std::nullopt, internal).errors, "timecode.")),
              std::vector<std::string>{"timecode.invalid_trigger"});

    timecode::TimecodeConfig ltc = config(TimecodeMode::external_ltc);
    ltc.runtime_policy.triggers_enabled = true;
    // Switching triggers on is not enough for an external source: it must also be allowed by its
    // own flag. This is checked even with no cues.
    EXPECT_EQ(codes(with_prefix(run({}, registry, std::nullopt, ltc).errors, "timecode.")),
              std::vector<std::string>{"timecode.runtime_gate_source_not_allowed"});
    ltc.runtime_policy.allow_external_ltc = true;
    EXPECT_TRUE(with_prefix(run({}, registry, std::nullopt, ltc).errors, "timecode.").empty());

    // Start and end are equal, and this is still reported as an end before the start, so the end
    // has to be strictly later.
    cue::Cue chase = with_metadata("e", "00:00:10:00", "00:00:10:00");
    chase.timecode_metadata->chase_policy = cue::TimecodeChasePolicy::follow;
    // The blank start of 'f' counts as missing, not as invalid. The unreadable end of 'g' does not
    // spoil its start, which still counts as a duplicate, and 'e' remains the first holder of that
    // start despite its own bad end.
    const PreflightResult metadata = run({chase, with_metadata("f", " "), with_metadata("g", "00:00:10:00", "zz"),
                                          with_metadata("h", "00:00:10:00")},
                                         registry, std::nullopt, config(TimecodeMode::internal));
    EXPECT_EQ(codes(with_prefix(metadata.warnings, "timecode.")),
              (std::vector<std::string>{"timecode.metadata_end_before_start", "timecode.chase_policy_unavailable",
                                        "timecode.metadata_missing_start", "timecode.invalid_metadata_end",
                                        "timecode.duplicate_metadata_start", "timecode.duplicate_metadata_start",
                                        "timecode.runtime_gate_disabled"}));
    const std::vector<PreflightIssue> tc = with_prefix(metadata.warnings, "timecode.");
    EXPECT_EQ(tc[1].message,
              "Cue 'e' uses chase policy 'Follow', but runtime timecode chase is not available in this Beta. The "
              "policy will be stored but ignored.");
    // The duplicate is reported on the later cue and names the first one, as with triggers.
    EXPECT_EQ(tc[4].cue_id, "g");
    EXPECT_NE(tc[4].message.find("with cue 'e'"), std::string::npos);
}

}  // namespace
}  // namespace tiberlin::preflight
