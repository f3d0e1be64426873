// Cue editing on the engine: create, update, delete, move, group, paste and
// duplicate, each with its journal entry and events.

#include "core/engine/show/cue_edits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/list.hpp"
#include "cue/semantic.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/timeline_marker.hpp"
#include "cue/types/timeline_phrase.hpp"
#include "cue/types/visual_placement.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/media_fixtures.hpp"
#include "support/playback_view.hpp"
#include "support/show_document_view.hpp"
#include "support/test_ids.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using cue::MovePosition;

std::vector<CueId> ids(std::initializer_list<const char*> texts) {
    std::vector<CueId> out;
    for (const char* t : texts) out.emplace_back(t);
    return out;
}

// An enabled mapping of which just the id and the target matter to these tests.
triggers::TriggerMapping mapping_to(std::string id, triggers::TriggerTarget::Family target) {
    triggers::TriggerMapping m;
    m.id = std::move(id);
    m.enabled = true;
    m.target = triggers::TriggerTarget{std::move(target)};
    return m;
}

// The smallest creation request; tests set a place, a parent or a media path on the result when
// they need one.
CueCreateItem item(std::string name, CueType type = CueType::memo) {
    CueCreateItem i;
    i.name = std::move(name);
    i.cue_type = type;
    return i;
}

class CueEdits : public ::testing::Test {
protected:
    // The order matters: the engine comes from the harness and the outbox attaches to the engine.
    // The backend pointer does not own what it points to.
    Harness h;
    TestBackend* backend = nullptr;
    std::unique_ptr<Engine> engine;
    std::optional<Outbox> outbox;

    void SetUp() override {
        // The backend has to be set up before the engine is made, so that the engine gets it.
        backend = &h.with_backend();
        engine = h.make();
        outbox = Outbox::attach(*engine);
    }

    // Cues given as (id, parent, type) in list order.
    void show(std::initializer_list<std::tuple<const char*, const char*, CueType>> cues) {
        // The cues are written straight into the list and not through the engine's edits, so the
        // journal stays empty. Tests rely on this when they expect a journal size of 0 after a
        // refused edit.
        for (const auto& [id, parent, type] : cues) {
            cue::Cue c = make_cue(id, type, std::string("Name ") + id);
            // A fixed time in the past, so that an edit which touches the update time can be told
            // from one that does not.
            c.created_at = "2025-01-01T00:00:00+00:00";
            c.updated_at = c.created_at;
            if (parent) c.parent_id = CueId(parent);
            engine->show().edit_cue_list().push_back(std::move(c));
        }
        // The published state is brought up to date with the list first and the outbox emptied
        // last, so a test sees just the events of its own edits.
        ShowDocumentTestView::mark_rows_stale(engine->show());
        engine->sync_state();
        outbox->drain();
    }

    std::vector<CueId> order() const {
        std::vector<CueId> out;
        for (const auto& c : engine->show().cue_list().cues()) out.push_back(c.id);
        return out;
    }
    // The cue must exist, as the result of the lookup is used without a check.
    const cue::Cue& at(const char* id) const { return *engine->show().cue_list().find(CueId(id)); }
    template <class F>
    void change(const char* id, F&& f) {
        // Changes the cue directly, past the engine's checks, clamping and journal, to set up
        // states a test starts from. A failed assertion here leaves this helper but not the test
        // that called it.
        ASSERT_TRUE(engine->show().edit_cue_list().modify(CueId(id), std::forward<F>(f)));
    }
    // Needs at least one entry in the journal.
    const JournalEntry& last_entry() const { return engine->show().journal().entries().back(); }
    // An edit that was refused or changed nothing leaves neither a journal entry nor an event.
    // Callers empty the outbox beforehand if earlier edits have filled it.
    void expect_no_edit(std::size_t journal_size) {
        EXPECT_EQ(engine->show().journal().size(), journal_size);
        EXPECT_TRUE(event_types(*outbox).empty());
    }
};

// ---- Creation -------------------------------------------------------------

TEST_F(CueEdits, FirstCueOfAnEmptyShowIsArmedBeforeTheListIsAnnounced) {
    // A new OSC cue has an empty host and port 0, while the audio cue created further down has the
    // default port.
    const cue::Cue osc = engine->cue_create_advanced_with_group_mode(item("X", CueType::osc));
    EXPECT_EQ(osc.osc_host, "");
    EXPECT_EQ(osc.osc_port, 0);
    EXPECT_EQ(engine->show().cue_list().cues(), std::vector<cue::Cue>{osc});
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), osc.id);
    // The order of the two events is part of the check: cue_armed comes first and cue_list_updated
    // second.
    const auto events = outbox->drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(json::dump(events[0]), R"({"cue_id":")" + osc.id.text + R"(","type":"cue_armed"})");
    EXPECT_EQ(*member(events[1], "type").as_string(), "cue_list_updated");
    EXPECT_EQ(last_entry().command, "cue.create");
    EXPECT_EQ(last_entry().label, "Create 'X'");
    // A single creation records no cue ids, unlike the bulk one and the one with media, whose
    // entries name their cues.
    EXPECT_TRUE(last_entry().cue_ids.empty());
    // The published state already has the change when the call returns: the project is dirty and
    // the tree shows the cue.
    EXPECT_TRUE(engine->published_state().project_dirty);
    ASSERT_EQ(engine->published_state().cue_tree.size(), 1u);
    EXPECT_EQ(engine->published_state().cue_tree[0].cue_id, osc.id);

    // Not the first: nothing is armed again.
    CueCreateItem scene = item("S", CueType::audio);
    // The mode is given to a cue that is no group, and is stored all the same.
    scene.group_mode = cue::GroupMode::scene;
    scene.parent_id = osc.id;  // a parent that is no group is kept
    const cue::Cue audio = engine->cue_create_advanced_with_group_mode(scene);
    EXPECT_EQ(audio.group_mode, cue::GroupMode::scene);
    EXPECT_EQ(audio.parent_id, osc.id);
    EXPECT_EQ(audio.osc_port, cue::kDefaultOscPort);
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), osc.id);
    EXPECT_EQ(event_types(*outbox), std::vector<std::string>{"cue_list_updated"});
}

TEST_F(CueEdits, CreateManyPlacesItemsAndLabelsByCount) {
    show({{"a", nullptr, CueType::group}, {"a1", "a", CueType::memo}, {"b", nullptr, CueType::memo}});
    // A cue is armed beforehand, so creation has no reason to arm one and the event list further
    // down must be free of cue_armed.
    testing_view(*engine).playback().arm(CueId("b"));

    auto three = testing_view(*engine).cue_create_many({item("one"), item("two"), item("three")});
    ASSERT_TRUE(three.has_value()) << three.error();
    ASSERT_EQ(three->size(), 3u);
    // The show had three cues, so items with no place take the indices 3 to 5 in the order given.
    EXPECT_EQ(engine->show().cue_list().cues()[3].id, (*three)[0]->cue().id);
    EXPECT_EQ(engine->show().cue_list().cues()[5].id, (*three)[2]->cue().id);
    EXPECT_EQ(last_entry().label, "Create 3 cues");
    EXPECT_EQ(last_entry().cue_ids, (std::vector<CueId>{(*three)[0]->cue().id, (*three)[1]->cue().id, (*three)[2]->cue().id}));
    EXPECT_EQ(event_types(*outbox), std::vector<std::string>{"cue_list_updated"});

    // An anchor on the first item only: all follow the anchor's subtree.
    CueCreateItem first = item("x");
    // The subtree of a is a and a1, so x lands at index 2 and not between the two. The second item
    // has no place and follows x at 3, which moves b to 4.
    first.insert_after_id = CueId("a");
    auto anchored = testing_view(*engine).cue_create_many({first, item("y")});
    ASSERT_TRUE(anchored.has_value());
    EXPECT_EQ(engine->show().cue_list().cues()[2].name, "x");
    EXPECT_EQ(engine->show().cue_list().cues()[3].name, "y");
    EXPECT_EQ(engine->show().cue_list().cues()[4].id, CueId("b"));

    // Before wins over after; an unknown before appends.
    CueCreateItem both = item("both");
    // Both places exist in the list, so the result shows which one counts: the cue ends up at the
    // very front.
    both.insert_before_id = CueId("a");
    both.insert_after_id = CueId("b");
    CueCreateItem lost = item("lost");
    lost.insert_before_id = CueId("nope");
    ASSERT_TRUE(testing_view(*engine).cue_create_many({both}).has_value());
    // A batch of one is labelled with the name of its cue, a larger one with the count.
    EXPECT_EQ(last_entry().label, "Create 'both'");
    ASSERT_TRUE(testing_view(*engine).cue_create_many({lost}).has_value());
    EXPECT_EQ(engine->show().cue_list().cues().front().name, "both");
    EXPECT_EQ(engine->show().cue_list().cues().back().name, "lost");

    const std::size_t entries = engine->show().journal().size();
    outbox->drain();
    // An empty batch succeeds with an empty result and is neither journaled nor announced.
    auto none = testing_view(*engine).cue_create_many({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    expect_no_edit(entries);
    engine->set_show_lock(true);
    // Events of the locking itself are thrown away, so that the check sees just the refused
    // creation. The entry count from before the lock still holds, so locking is not journaled
    // either.
    outbox->drain();
    EXPECT_EQ(testing_view(*engine).cue_create_many({item("z")}).error(), "Show is locked");
    expect_no_edit(entries);
}

TEST_F(CueEdits, MediaPathGoesToTheFieldOfTheCueType) {
    CueCreateItem audio = item("A", CueType::audio);
    // The field is chosen from the type of the cue. For a memo there is none, so its path is not
    // stored in any of the three path members.
    audio.media_field = media_field_for(CueType::audio);
    audio.media_path = "/media/missing.wav";
    CueCreateItem memo = item("M", CueType::memo);
    memo.media_field = media_field_for(CueType::memo);
    memo.media_path = "/media/missing.wav";
    auto a = engine->cue_create_with_media(audio);
    auto m = engine->cue_create_with_media(memo);
    ASSERT_TRUE(a && m);
    // The path is stored although the file does not exist; a missing file just means that the
    // duration stays 0.
    EXPECT_EQ(a->file_path, "/media/missing.wav");
    EXPECT_EQ(a->duration_ms, 0u);  // nothing to probe
    EXPECT_FALSE(m->file_path || m->video_path || m->image_path);
    EXPECT_EQ(media_field_for(CueType::video), MediaPathField::video_path);
    EXPECT_EQ(media_field_for(CueType::image), MediaPathField::image_path);
    // The entry is that of the memo, the later of the two creations.
    EXPECT_EQ(last_entry().cue_ids, std::vector<CueId>{m->id});
}

// A media file's length becomes the new cue's duration; a file the probe
// cannot read, or that is no regular file, keeps the path all the same.
TEST_F(CueEdits, CreatingWithMediaTakesTheFilesLength) {
    tiberlin::testing::MediaFixtures fx("create");
    // A pipe that nobody writes to. If the engine opened it for reading, the test would hang
    // instead of failing.
    const std::string fifo = fx.path("pipe.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The stored duration has to lie within these bounds, both included; equal bounds ask for an
    // exact length.
    struct Case {
        CueType type;
        std::string path;
        std::uint64_t duration_min, duration_max;
    };
    // The sound files are both 2500 ms long, which shows that the length does not depend on the
    // format. An image cue is given a sound file on purpose: its duration must stay 0 even though
    // the file has a length.
    const Case cases[] = {
        {CueType::audio, fx.tone_wav().string(), 2500, 2500},
        {CueType::audio, fx.tone_flac().string(), 2500, 2500},
        // The sound track's encoder delay may add a few milliseconds.
        {CueType::video, fx.video_with_sound().string(), 1000, 1100},
        {CueType::audio, fx.path("missing.wav").string(), 0, 0},
        {CueType::audio, fx.random_wav().string(), 0, 0},
        // Never opened: reading a FIFO would wait for a writer.
        {CueType::audio, fifo, 0, 0},
        // A picture has no length.
        {CueType::image, fx.tone_wav().string(), 0, 0},
    };
    for (const Case& c : cases) {
        CueCreateItem created = item("M", c.type);
        created.media_field = media_field_for(c.type);
        created.media_path = c.path;
        auto cue = engine->cue_create_with_media(created);
        ASSERT_TRUE(cue) << c.path;
        EXPECT_GE(cue->duration_ms, c.duration_min) << c.path;
        EXPECT_LE(cue->duration_ms, c.duration_max) << c.path;
        // The path has to be in the member that belongs to the type, so the check reads the one
        // chosen by the same rule.
        const std::optional<std::string>& stored = c.type == CueType::image   ? cue->image_path
                                                   : c.type == CueType::video ? cue->video_path
                                                                              : cue->file_path;
        EXPECT_EQ(stored, c.path);
        // The returned cue is compared with the one in the list, as a length set on just one of
        // them would be lost or go unseen.
        EXPECT_EQ(at(cue->id.text.c_str()).duration_ms, cue->duration_ms) << c.path;
    }
}

// ---- Updates --------------------------------------------------------------

TEST_F(CueEdits, UpdateThatChangesNothingRecordsNothing) {
    show({{"a", nullptr, CueType::audio}});
    change("a", [&](cue::Cue& c) { c.notes = "keep"; });
    // Names the values the cue already has, given explicitly, so the engine must compare them and
    // cannot go by whether a member is set.
    CueUpdate same;
    same.name = "Name a";
    same.notes = FieldChange<std::string>::set("keep");
    // Without this step the new update time could not be told from one left alone by the clock.
    h.clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), same).has_value());
    expect_no_edit(0);
    // The update time moved all the same.
    EXPECT_NE(at("a").updated_at, "2025-01-01T00:00:00+00:00");

    // Clearing is a request of its own, different from leaving the member out, and counts as a
    // change because the cue had notes.
    CueUpdate clear_notes;
    clear_notes.notes = FieldChange<std::string>::clear();
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), clear_notes).has_value());
    EXPECT_FALSE(at("a").notes);
    EXPECT_EQ(last_entry().command, "cue.update");
    EXPECT_EQ(last_entry().label, "Update 'Name a'");
    EXPECT_EQ(last_entry().cue_ids, ids({"a"}));
    EXPECT_EQ(event_types(*outbox), std::vector<std::string>{"cue_list_updated"});
    EXPECT_EQ(engine->cue_update_full_with_conditions(CueId("zz"), clear_notes).error(), "Cue not found");
}

TEST_F(CueEdits, RefusedUpdatesChangeNothing) {
    show({{"g", nullptr, CueType::group}, {"a", "g", CueType::audio}, {"b", nullptr, CueType::audio}});
    // With a duration of 4000 the offset of 5000 used below is out of range; b keeps a duration of
    // 0.
    change("a", [&](cue::Cue& c) { c.duration_ms = 4000; });
    // A copy of the list, so that the comparison after the refusals has something that the engine
    // cannot have changed.
    const std::vector<cue::Cue> before = engine->show().cue_list().cues().to_cues();

    CueUpdate offset;
    offset.start_offset_ms = 5000;
    // The new name is valid by itself. It comes with the bad offset to prove that a refused update
    // does not store the parts that would have passed.
    offset.name = "Renamed";
    EXPECT_EQ(engine->cue_update_full_with_conditions(CueId("a"), offset).error(),
              "Start offset must be less than duration");
    CueUpdate descendant;
    // Since a is a child of g, putting g under a would make a loop. The second request tries the
    // shortest loop, g under itself.
    descendant.parent_id = FieldChange<CueId>::set(CueId("a"));
    EXPECT_EQ(engine->cue_update_full_with_conditions(CueId("g"), descendant).error(),
              "Cannot assign a descendant as parent");
    descendant.parent_id = FieldChange<CueId>::set(CueId("g"));
    EXPECT_EQ(engine->cue_update_full_with_conditions(CueId("g"), descendant).error(), "A cue cannot be its own parent");
    EXPECT_EQ(engine->show().cue_list().cues(), before);
    expect_no_edit(0);

    // A zero duration takes any offset; a new parent is only a link.
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("b"), offset).has_value());
    EXPECT_EQ(at("b").start_offset_ms, 5000u);
    CueUpdate adopt;
    adopt.parent_id = FieldChange<CueId>::set(CueId("g"));
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("b"), adopt).has_value());
    EXPECT_EQ(at("b").parent_id, CueId("g"));
    // The update sets the link and leaves the order of the list alone; placing a cue is the work
    // of the move calls.
    EXPECT_EQ(order(), ids({"g", "a", "b"}));
}

TEST_F(CueEdits, UpdateValuesAreClampedAndNeverCutToTheirLowBits) {
    show({{"a", nullptr, CueType::osc}});
    // Gives the cue a target, so that the case which clears it has something to remove.
    change("a", [&](cue::Cue& c) { c.target_cue_id = CueId("x"); });
    struct Case {
        CueUpdate update;
        std::function<void(const cue::Cue&)> check;
    };
    CueUpdate loud, quiet, port, midi, clear_target, none_target;
    // Values beyond either end go to the nearest bound: 1.5 becomes 1 and -2 becomes 0. An
    // infinite intensity becomes 0, not the upper bound.
    loud.volume = 1.5;
    quiet.volume = -2;
    quiet.manual_intensity = std::numeric_limits<double>::infinity();
    // A port does not go beyond 65535. Cutting 70000 to 16 bits would give 4464, a valid but wrong
    // port, so the default is expected instead.
    port.osc_port = 70000;
    port.midi_note = 64;
    midi.midi_channel = 257;
    midi.midi_velocity = 255;
    clear_target.target_cue_id = FieldChange<CueId>::clear();
    // The target none is a value to be stored, not the absence of one, and has to arrive as such.
    none_target.visual_output_target = FieldChange<cue::VisualOutputTarget>::set(cue::VisualOutputTarget::none());
    const Case cases[] = {
        {loud, [](const cue::Cue& c) { EXPECT_EQ(c.volume, 1.0f); }},
        {quiet,
         [](const cue::Cue& c) {
             EXPECT_EQ(c.volume, 0.0f);
             EXPECT_EQ(c.manual_intensity, 0.0f);
         }},
        {port,
         [](const cue::Cue& c) {
             EXPECT_EQ(c.osc_port, cue::kDefaultOscPort);
             EXPECT_EQ(c.midi_note, 64);
         }},
        {midi,
         [](const cue::Cue& c) {
             EXPECT_EQ(c.midi_channel, 1);
             EXPECT_EQ(c.midi_velocity, 255);
         }},
        {clear_target, [](const cue::Cue& c) { EXPECT_FALSE(c.target_cue_id); }},
        {none_target, [](const cue::Cue& c) { EXPECT_EQ(c.visual_output_target, cue::VisualOutputTarget::none()); }},
    };
    // The cases run one after another on the same cue, so each check looks just at the members its
    // own update has set.
    for (const auto& c : cases) {
        ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), c.update).has_value());
        c.check(at("a"));
    }
    // Leaving a clearable member out keeps it.
    change("a", [&](cue::Cue& c) { c.target_cue_id = CueId("x"); });
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), CueUpdate{}).has_value());
    EXPECT_EQ(at("a").target_cue_id, CueId("x"));

    CueUpdate tags;
    // The repeated tag is dropped and the first of each is kept in its place, so the list becomes
    // intro, outro.
    tags.semantic_tags = std::vector<cue::SemanticTag>{cue::SemanticTag::intro, cue::SemanticTag::outro,
                                                       cue::SemanticTag::intro};
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), tags).has_value());
    EXPECT_EQ(at("a").semantic_tags, (std::vector<cue::SemanticTag>{cue::SemanticTag::intro, cue::SemanticTag::outro}));
}

TEST_F(CueEdits, NewFileOfAPlayingCueStopsIt) {
    show({{"a", nullptr, CueType::audio}, {"w", nullptr, CueType::audio}, {"i", nullptr, CueType::audio}});
    for (const char* id : {"a", "w", "i"})
        change(id, [&](cue::Cue& c) { c.file_path = std::string("/m/") + id + ".wav"; });
    const util::MonoTime now = h.clock->now_mono();
    // Three states of a run: a is running, w still waits before its start and i has completed. The
    // first two count as playing and are stopped; the third has nothing to stop and keeps its
    // timer.
    testing_view(*engine).playback().timers().start_run(CueId("a"), timer_at(now, CuePhase::running, 0, 5000, 0));
    testing_view(*engine).playback().timers().start_run(CueId("w"),
                                                        timer_at(now, CuePhase::pre_waiting, 1000, 5000, 0));
    testing_view(*engine).playback().timers().start_run(CueId("i"), timer_at(now, CuePhase::completed, 0, 5000, 0));
    // The armed cue is one of those stopped, which shows that stopping it through an update also
    // disarms it.
    testing_view(*engine).playback().arm(CueId("a"));

    for (const char* id : {"a", "w", "i"}) {
        CueUpdate u;
        u.file_path = FieldChange<std::string>::set("/m/new.wav");
        ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId(id), u).has_value());
    }
    EXPECT_FALSE(testing_view(*engine).playback().timers().has(CueId("a")));
    EXPECT_FALSE(testing_view(*engine).playback().timers().has(CueId("w")));
    EXPECT_TRUE(testing_view(*engine).playback().timers().has(CueId("i")));
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    // The backend has to be told as well; removing the timer alone would leave the sound playing.
    EXPECT_NE(std::find(backend->stopped.begin(), backend->stopped.end(), "a"), backend->stopped.end());
    // The new file does not exist: each cue's readiness turns to missing.
    EXPECT_EQ(event_types(*outbox),
              (std::vector<std::string>{"cue_stopped", "cue_readiness_changed", "cue_list_updated", "cue_stopped",
                                        "cue_readiness_changed", "cue_list_updated", "cue_readiness_changed",
                                        "cue_list_updated"}));

    // The same file again is no change, and stops nothing.
    testing_view(*engine).playback().timers().start_run(CueId("a"), timer_at(now, CuePhase::running, 0, 5000, 0));
    // The path now equals the stored one, so the running cue keeps its timer. An editor that sends
    // all fields again does not interrupt playback.
    CueUpdate same;
    same.file_path = FieldChange<std::string>::set("/m/new.wav");
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), same).has_value());
    EXPECT_TRUE(testing_view(*engine).playback().timers().has(CueId("a")));
}

// A new file's length is taken before the offset is checked: an offset past
// its end goes back to 0 rather than refusing the file. A file without a
// known length is checked against the cue's own duration, and a refusal
// stores nothing, the path included.
TEST_F(CueEdits, ANewMediaFileBringsItsLengthBeforeTheOffsetCheck) {
    tiberlin::testing::MediaFixtures fx("update");
    const std::string long_file = fx.tone_wav().string();  // 2.5 s
    // Two channels of 48000 samples each at 48000 per second make exactly one second.
    const std::vector<std::int16_t> silence(2 * 48000, 0);
    const std::string short_file = fx.wav_s16("one.wav", 48000, 2, silence).string();  // 1 s
    const std::string gone = fx.path("gone.wav").string();
    show({{"a", nullptr, CueType::audio}, {"v", nullptr, CueType::video}, {"m", nullptr, CueType::memo}});
    // The cue starts with an offset of 2000 in a file of 2500, which fits there but not in the
    // short file.
    change("a", [&](cue::Cue& c) {
        c.file_path = long_file;
        c.duration_ms = 2500;
        c.start_offset_ms = 2000;
    });
    // The engine's answer: "ok" or its refusal.
    const auto update = [&](const char* id, std::optional<std::string> file, std::optional<std::uint64_t> offset) {
        CueUpdate u;
        if (file) u.file_path = FieldChange<std::string>::set(std::move(*file));
        u.start_offset_ms = offset;
        auto done = engine->cue_update_full_with_conditions(CueId(id), u);
        return done ? std::string("ok") : done.error();
    };
    const auto timing = [&](const char* id) { return std::pair(at(id).duration_ms, at(id).start_offset_ms); };
    using Timing = std::pair<std::uint64_t, std::uint64_t>;

    h.clock->advance(std::chrono::seconds(1));
    // The duration becomes 1000, and the old offset of 2000 is past it and goes back to 0. The
    // update succeeds although no offset was given with it.
    EXPECT_EQ(update("a", short_file, std::nullopt), "ok");
    EXPECT_EQ(timing("a"), Timing(1000, 0));
    EXPECT_NE(at("a").updated_at, "2025-01-01T00:00:00+00:00");
    // An offset equal to the duration is refused too: 1000 is not less than 1000.
    EXPECT_EQ(update("a", std::nullopt, 1000), "Start offset must be less than duration");

    // The longer file makes room for the offset given with it; the shorter
    // one takes it back to 0.
    EXPECT_EQ(update("a", long_file, 2000), "ok");
    EXPECT_EQ(timing("a"), Timing(2500, 2000));
    EXPECT_EQ(update("a", short_file, 1500), "ok");
    EXPECT_EQ(timing("a"), Timing(1000, 0));

    EXPECT_EQ(update("a", long_file, 2000), "ok");
    // Taken as a copy, since the check after the refused update compares the whole cue with it.
    const cue::Cue before = at("a");
    const std::size_t entries = engine->show().journal().size();
    outbox->drain();
    // The missing file brings no length, so 2600 is checked against the cue's own 2500 and
    // refused. Unlike an offset past the end of a measured file, it is not set to 0.
    EXPECT_EQ(update("a", gone, 2600), "Start offset must be less than duration");
    EXPECT_EQ(at("a"), before);
    expect_no_edit(entries);
    // With no offset given there is nothing to refuse: the path of the missing file is stored, and
    // the duration and offset stay as they were.
    EXPECT_EQ(update("a", gone, std::nullopt), "ok");
    EXPECT_EQ(at("a").file_path, gone);
    EXPECT_EQ(timing("a"), Timing(2500, 2000));

    // A video cue takes the length of its video; a memo has none to take.
    CueUpdate video;
    // The bounds are loose because the length of the video depends on its sound track as well.
    video.video_path = FieldChange<std::string>::set(fx.video_with_sound().string());
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("v"), video).has_value());
    EXPECT_GE(at("v").duration_ms, 1000u);
    EXPECT_EQ(update("m", long_file, std::nullopt), "ok");
    EXPECT_EQ(at("m").duration_ms, 0u);
}

// Lengths looked at before the edit are taken as given: the file is not
// looked at again (one changed since measures as it was then), a look that
// found no length keeps the cue's own, and each kind takes only the lengths
// it has use for, a video cue its video's last. The offset check sees them.
TEST_F(CueEdits, LengthsLookedAtBeforeTheEditAreTakenAsGiven) {
    tiberlin::testing::MediaFixtures fx("given");
    // 2.5 s: a length no case gives, so a second look would show.
    const std::string file = fx.tone_wav().string();
    show({{"a", nullptr, CueType::audio}, {"v", nullptr, CueType::video}, {"i", nullptr, CueType::image}});
    using Length = std::optional<std::uint64_t>;
    // Wrapped in a struct so that a member that is not set differs from one that was looked at
    // without finding a length: the first has no Look, the second an empty one.
    struct Look {
        Length length_ms;
    };
    struct Case {
        const char* id;
        std::optional<Look> file, video;  // a member the update sets, with its look
        Length offset;
        const char* answer;
        std::uint64_t duration_ms, offset_ms;
    };
    // With 1500 known, an offset of 2000 goes back to 0; with no length found, an offset of 1000
    // meets the cue's own 1000 and is refused. The audio cue ignores a video's length. The video
    // cue takes 1200 from its file if the video gives none, but 1800 if both do. The image cue
    // keeps its 1000.
    const Case cases[] = {
        {"a", Look{1500}, {}, {}, "ok", 1500, 0},
        {"a", Look{}, {}, {}, "ok", 1000, 0},
        {"a", Look{3000}, {}, 2000, "ok", 3000, 2000},
        {"a", Look{1500}, {}, 2000, "ok", 1500, 0},
        {"a", Look{}, {}, 1000, "Start offset must be less than duration", 1000, 0},
        {"a", {}, Look{1500}, {}, "ok", 1000, 0},
        {"v", {}, Look{1800}, {}, "ok", 1800, 0},
        {"v", Look{1200}, {}, {}, "ok", 1200, 0},
        {"v", Look{1200}, Look{1800}, {}, "ok", 1800, 0},
        {"v", Look{1200}, Look{}, {}, "ok", 1200, 0},
        {"i", Look{1200}, Look{1800}, {}, "ok", 1000, 0},
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        // The cases share three cues, so each starts again from a duration of 1000 and no offset,
        // whatever the case before it left.
        change(c.id, [](cue::Cue& cue) {
            cue.duration_ms = 1000;
            cue.start_offset_ms = 0;
        });
        CueUpdate u;
        u.start_offset_ms = c.offset;
        if (c.file) {
            // The path is that of a real file of 2500 ms, so an engine that looked again would
            // store 2500, which no case expects.
            u.file_path = FieldChange<std::string>::set(file);
            // The flag says that a look took place. With the flag set and no length, the engine is
            // not to look for itself.
            u.media_lengths.file_probed = true;
            u.media_lengths.file_length_ms = c.file->length_ms;
        }
        if (c.video) {
            u.video_path = FieldChange<std::string>::set(file);
            u.media_lengths.video_probed = true;
            u.media_lengths.video_length_ms = c.video->length_ms;
        }
        const auto done = engine->cue_update_full_with_conditions(CueId(c.id), u);
        EXPECT_EQ(done ? std::string("ok") : done.error(), c.answer) << "case " << n;
        EXPECT_EQ(at(c.id).duration_ms, c.duration_ms) << "case " << n;
        EXPECT_EQ(at(c.id).start_offset_ms, c.offset_ms) << "case " << n;
    }
}

TEST_F(CueEdits, ANewFileDropsThePreloadOfTheOldOne) {
    show({{"a", nullptr, CueType::audio}, {"b", nullptr, CueType::audio}});
    change("a", [](cue::Cue& c) { c.file_path = "/m/a.wav"; });
    change("b", [](cue::Cue& c) { c.file_path = "/m/b.wav"; });
    // All three files are preloaded, the new one included, so the test can tell a dropped preload
    // from one that was never there.
    for (const char* path : {"/m/a.wav", "/m/b.wav", "/m/new.wav"}) backend->preloads.try_emplace(path);

    CueUpdate u;
    // The path is the one the cue already has. This must not be taken for a new file, or the
    // preload still in use would be lost.
    u.file_path = FieldChange<std::string>::set("/m/a.wav");
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), u).has_value());
    EXPECT_TRUE(backend->has_preload("/m/a.wav"));
    u.file_path = FieldChange<std::string>::set("/m/new.wav");
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), u).has_value());
    // No cue uses the old file any more, so its preload goes. Those of the other cue and of the
    // new file stay.
    EXPECT_FALSE(backend->has_preload("/m/a.wav"));
    EXPECT_TRUE(backend->has_preload("/m/b.wav"));
    EXPECT_TRUE(backend->has_preload("/m/new.wav"));

    // Without a backend there is nothing to drop.
    AudioOutputsTestView::take_backend(engine->outputs().audio());
    ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("b"), u).has_value());
    EXPECT_EQ(at("b").file_path, "/m/new.wav");
}

TEST_F(CueEdits, PropertyPatchesAndPhrases) {
    show({{"a", nullptr, CueType::audio}, {"b", nullptr, CueType::audio}});
    change("a", [&](cue::Cue& c) { c.notes = "old"; });
    CuePropertyPatch patch;
    patch.fade_in_ms = 250;
    // Empty notes in a patch remove the notes, so the cue ends with none instead of an empty text.
    patch.notes = "";
    // The unknown id is passed over without an error, and the label counts the two cues that were
    // found.
    ASSERT_TRUE(engine->apply_properties_to_cues(ids({"a", "nope", "b"}), patch).has_value());
    EXPECT_EQ(last_entry().command, "cue.apply_properties_many");
    EXPECT_EQ(last_entry().label, "Apply properties to 2 cues");
    EXPECT_EQ(last_entry().cue_ids, ids({"a", "b"}));
    EXPECT_FALSE(at("a").notes);
    EXPECT_EQ(at("b").fade_in_ms, 250u);
    // The same patch a second time changes neither cue, so the journal keeps its one entry.
    ASSERT_TRUE(engine->apply_properties_to_cues(ids({"a", "b"}), patch).has_value());
    EXPECT_EQ(engine->show().journal().size(), 1u);

    CuePropertyPatch one;
    // Patches clamp as updates do: 7 becomes 1.
    one.volume = 7.0;
    one.audio_bus_id = FieldChange<std::string>::set("fx");
    one.notes = "new";
    ASSERT_TRUE(engine->apply_properties_to_cue(CueId("a"), one).has_value());
    // The label uses the id of the cue and not its name, which is "Name a".
    EXPECT_EQ(last_entry().label, "Apply properties to 'a'");
    EXPECT_EQ(at("a").volume, 1.0f);
    EXPECT_EQ(at("a").audio_bus_id, "fx");
    EXPECT_EQ(at("a").notes, "new");
    // A single unknown cue is an error here, while the call for several cues passes over it.
    EXPECT_EQ(engine->apply_properties_to_cue(CueId("nope"), one).error(), "Cue not found");

    cue::TimelinePhrase verse;
    verse.id = "p1";
    verse.name = "Verse";
    ASSERT_TRUE(engine->cue_update_phrases(CueId("b"), std::vector{verse}).has_value());
    EXPECT_EQ(last_entry().label, "Update phrases for 'b'");
    EXPECT_EQ(at("b").phrases, std::vector{verse});
    // Giving no phrases at all succeeds but is not journaled: the three entries are those of the
    // two patches and of the verse.
    ASSERT_TRUE(engine->cue_update_phrases(CueId("b"), std::nullopt).has_value());
    EXPECT_EQ(engine->show().journal().size(), 3u);
}

// ---- Deletion -------------------------------------------------------------

TEST_F(CueEdits, DeletingAGroupEndsWhatItsCuesWereDoing) {
    // Everything below is tied to a or b, the children, while the deletion names the group alone.
    // Clearing up must therefore cover the whole subtree; c and call are outside and have to
    // survive.
    show({{"g", nullptr, CueType::group},
          {"a", "g", CueType::audio},
          {"b", "g", CueType::audio},
          {"call", nullptr, CueType::call},
          {"c", nullptr, CueType::audio}});
    const util::MonoTime now = h.clock->now_mono();
    testing_view(*engine).playback().timers().start_run(CueId("a"), timer_at(now, CuePhase::running, 0, 5000, 0));
    // The call cue waits for b to complete. Once b is gone that could not happen, so the wait has
    // to end with it.
    testing_view(*engine).playback().wait_for_call(CueId("call"),
                                                   WaitingCall{CueId("b"), now, cue::CallMode::wait_for_completion});
    testing_view(*engine).playback().arm(CueId("b"));
    testing_view(*engine).playback().select(CueId("a"));
    engine->outputs().audio().preview().start(CueId("b"), "preview_b_1", 0);
    // One queued GO is for a deleted cue and one for a cue that stays, so the test sees that the
    // queue is filtered and not emptied.
    testing_view(*engine).playback().queue_go(CueId("a"), 1);
    testing_view(*engine).playback().queue_go(CueId("c"), 1);
    testing_view(*engine).playback().mark_marker_fired(CueId("a"), "m1");
    // The jump names a deleted cue inside a flow action, not as a direct target, so the search for
    // mappings has to look into the action too.
    cue::FlowControl jump;
    jump.action = cue::FlowControl::JumpToCue{CueId("b")};
    ShowDocumentTestView::control_mappings(engine->show()) = {mapping_to("gone", triggers::InternalCueTarget{CueId("a")}),
                                       mapping_to("kept", triggers::InternalCueTarget{CueId("c")}),
                                       mapping_to("jump", triggers::TriggerTarget::FlowAction{jump})};

    ASSERT_TRUE(engine->cue_delete(CueId("g")).has_value());
    EXPECT_EQ(order(), ids({"call", "c"}));
    EXPECT_EQ(last_entry().label, "Delete 'g'");
    // The group comes first and its children follow in list order.
    EXPECT_EQ(last_entry().cue_ids, ids({"g", "a", "b"}));
    // The one cue_stopped belongs to a, the only cue that had a timer. The announcement of the
    // list comes after both stops.
    EXPECT_EQ(event_types(*outbox),
              (std::vector<std::string>{"cue_preview_stopped", "cue_stopped", "cue_list_updated"}));
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    EXPECT_TRUE(testing_view(*engine).playback().waiting_calls().empty());
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_FALSE(testing_view(*engine).playback().selected_cue_id());
    EXPECT_FALSE(engine->outputs().audio().preview().cue_id());
    EXPECT_EQ(PlaybackTestView::cues_with_fired_markers(testing_view(*engine).playback()), 0u);
    // Just the GO for c is left in the queue.
    ASSERT_EQ(testing_view(*engine).playback().go_queue().size(), 1u);
    EXPECT_EQ(testing_view(*engine).playback().go_queue().front().cue_id, CueId("c"));
    ASSERT_EQ(engine->show().control_mappings().size(), 1u);
    // Both the mapping that targeted a and the one that jumped to b are gone.
    EXPECT_EQ(engine->show().control_mappings()[0].id, "kept");
    EXPECT_EQ(engine->cue_delete(CueId("g")).error(), "Cue not found");
}

TEST_F(CueEdits, DeleteManyTakesEachCueOnceAndAlwaysJournals) {
    show({{"g", nullptr, CueType::group}, {"a", "g", CueType::audio}, {"b", nullptr, CueType::audio}});
    // The child is named before its group. It is deleted once, and the entry lists it first, as
    // the selection did, followed by the group.
    ASSERT_TRUE(testing_view(*engine).delete_many_cues(ids({"a", "g"})).has_value());
    EXPECT_EQ(order(), ids({"b"}));
    EXPECT_EQ(last_entry().command, "cue.delete_many");
    EXPECT_EQ(last_entry().label, "Delete 2 cues");
    EXPECT_EQ(last_entry().cue_ids, ids({"a", "g"}));
    outbox->drain();
    // Neither cue exists, yet the call succeeds, journals and announces the list. The label counts
    // the ids that were asked for, while the entry's own list is empty.
    ASSERT_TRUE(testing_view(*engine).delete_many_cues(ids({"x", "y"})).has_value());
    EXPECT_EQ(last_entry().label, "Delete 2 cues");
    EXPECT_TRUE(last_entry().cue_ids.empty());
    EXPECT_EQ(event_types(*outbox), std::vector<std::string>{"cue_list_updated"});
    // Both ways of deleting refuse a locked show with the same message.
    engine->set_show_lock(true);
    EXPECT_EQ(testing_view(*engine).delete_many_cues(ids({"b"})).error(), "Show is locked");
    EXPECT_EQ(engine->cue_delete(CueId("b")).error(), "Show is locked");
}

TEST_F(CueEdits, DeletingTheLastCueOfAFileDropsItsPreload) {
    show({{"g", nullptr, CueType::group},
          {"a", "g", CueType::audio},
          {"b", "g", CueType::audio},
          {"c", nullptr, CueType::audio},
          {"e", nullptr, CueType::audio},
          {"f", nullptr, CueType::audio},
          {"d", nullptr, CueType::audio}});
    // Three files with different users: shared.wav is used inside and outside the group, pair.wav
    // by two loose cues and own.wav by one cue that is never deleted.
    for (const char* id : {"a", "b", "c"}) change(id, [](cue::Cue& c) { c.file_path = "/show/shared.wav"; });
    for (const char* id : {"e", "f"}) change(id, [](cue::Cue& c) { c.file_path = "/show/pair.wav"; });
    change("d", [](cue::Cue& c) { c.file_path = "/show/own.wav"; });
    for (const char* path : {"/show/shared.wav", "/show/pair.wav", "/show/own.wav"}) backend->preloads.try_emplace(path);

    // c still plays the file the group's cues used.
    ASSERT_TRUE(engine->cue_delete(CueId("g")).has_value());
    EXPECT_TRUE(backend->has_preload("/show/shared.wav"));
    // The two users of a file deleted together take its preload with them.
    ASSERT_TRUE(testing_view(*engine).delete_many_cues(ids({"e", "f"})).has_value());
    EXPECT_FALSE(backend->has_preload("/show/pair.wav"));
    // This was the last cue with the shared file, so now its preload goes.
    ASSERT_TRUE(engine->cue_delete(CueId("c")).has_value());
    EXPECT_FALSE(backend->has_preload("/show/shared.wav"));
    EXPECT_TRUE(backend->has_preload("/show/own.wav"));
    // The preloads are dropped one path at a time; clearing them all would cost the remaining cues
    // theirs.
    EXPECT_EQ(backend->preloads_cleared, 0) << "no other preload is touched";
}

// ---- Moves and groups -----------------------------------------------------

TEST_F(CueEdits, MovesJournalOnlyRealChanges) {
    show({{"g", nullptr, CueType::group}, {"a", "g", CueType::memo}, {"b", nullptr, CueType::memo}});
    // Already true: the subtree of g is g and a, and b stands right after it. A move to the place
    // a cue has is not recorded.
    ASSERT_TRUE(engine->cue_move_structural(CueId("b"), CueId("g"), MovePosition::after).has_value());
    expect_no_edit(0);
    // The target a is a memo, and a cue can be put inside groups alone.
    EXPECT_EQ(engine->cue_move_structural(CueId("b"), CueId("a"), MovePosition::inside).error(),
              "Only Group cues can contain children");
    EXPECT_EQ(engine->move_many_cues(ids({"b"}), "sideways").error(), "Invalid direction");
    expect_no_edit(0);

    // The group moves with its child, and the entry names both although the call named just the
    // group.
    ASSERT_TRUE(engine->cue_move_structural(CueId("g"), CueId("b"), MovePosition::after).has_value());
    EXPECT_EQ(order(), ids({"b", "g", "a"}));
    EXPECT_EQ(last_entry().label, "Move 'g'");
    EXPECT_EQ(last_entry().cue_ids, ids({"g", "a"}));
    // The list is b, g, a, so moving the group and its child up puts them before b.
    ASSERT_TRUE(engine->move_many_cues(ids({"g", "a"}), "up").has_value());
    EXPECT_EQ(last_entry().label, "Move 2 cues up");
    EXPECT_EQ(last_entry().cue_ids, ids({"g", "a"}));
    // Moving inside a group sets the parent as well as the place.
    ASSERT_TRUE(engine->move_many_cues_to_target(ids({"b"}), CueId("g"), MovePosition::inside).has_value());
    EXPECT_EQ(last_entry().label, "Move 1 cues to target");
    EXPECT_EQ(at("b").parent_id, CueId("g"));
}

TEST_F(CueEdits, GroupingWrapsSiblingRootsWhereTheFirstWas) {
    show({{"G", nullptr, CueType::group},
          {"x", "G", CueType::memo},
          {"s", "G", CueType::group},
          {"s1", "s", CueType::memo},
          {"y", "G", CueType::memo},
          {"top", nullptr, CueType::memo}});
    // One of the two has G as its parent and the other has none, so there is no single parent to
    // give the new group.
    EXPECT_EQ(engine->group_from_selection(ids({"x", "top"}), std::nullopt).error(),
              "Selected cues must share the same parent to be grouped");
    // Unknown ids are passed over first, so a selection of nothing but those is refused just like
    // an empty one.
    EXPECT_EQ(engine->group_from_selection(ids({"nope"}), std::nullopt).error(), "No cues selected");
    EXPECT_EQ(engine->group_from_selection({}, std::nullopt).error(), "No cues selected");
    expect_no_edit(0);

    // s1 sits below the selected s: only s counts.
    auto group = engine->group_from_selection(ids({"y", "s1", "s"}), std::nullopt);
    ASSERT_TRUE(group.has_value()) << group.error();
    EXPECT_EQ(group->name, "Group");
    EXPECT_EQ(group->cue_type, CueType::group);
    EXPECT_EQ(group->parent_id, CueId("G"));
    // The child s1 moves along with s, and y now follows directly; x, which was not selected,
    // stays before the group.
    EXPECT_EQ(order(), (std::vector<CueId>{CueId("G"), CueId("x"), group->id, CueId("s"), CueId("s1"), CueId("y"),
                                           CueId("top")}));
    EXPECT_EQ(at("s").parent_id, group->id);
    EXPECT_EQ(at("y").parent_id, group->id);
    // The published rows are G, x, the new group and then s at index 3. Its depth is 2, for the
    // two groups above it.
    EXPECT_EQ(engine->published_state().cue_tree[3].cue_id, CueId("s"));
    EXPECT_EQ(engine->published_state().cue_tree[3].depth, 2u);
    EXPECT_EQ(last_entry().label, "Group 2 cues");
    // The new group comes first, then the roots in list order. The child s1 is left out, as its
    // parent did not change.
    EXPECT_EQ(last_entry().cue_ids, (std::vector<CueId>{group->id, CueId("s"), CueId("y")}));

    // A given name replaces the default "Group". The new group takes the parent of the cue it
    // wraps, which here is none.
    auto top = engine->group_from_selection(ids({"top"}), "Finale");
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->name, "Finale");
    EXPECT_FALSE(top->parent_id);
}

TEST_F(CueEdits, UngroupingPutsTheChildrenWhereTheGroupWas) {
    show({{"P", nullptr, CueType::group},
          {"g", "P", CueType::group},
          {"c1", "g", CueType::memo},
          {"c2", "g", CueType::group},
          {"c21", "c2", CueType::memo},
          {"c3", "g", CueType::memo},
          {"after", "P", CueType::memo},
          {"empty", nullptr, CueType::group}});
    // Both the group and one child are running, to show that ending the group does not stop the
    // child.
    testing_view(*engine).playback().timers().start_run(CueId("g"),
                                                        timer_at(h.clock->now_mono(), CuePhase::running, 0, 0, 0));
    testing_view(*engine).playback().timers().start_run(CueId("c1"),
                                                        timer_at(h.clock->now_mono(), CuePhase::running, 0, 5000, 0));
    testing_view(*engine).playback().arm(CueId("g"));

    // The result names the direct children alone, in list order; c21 is a grandchild and not among
    // them.
    auto children = engine->ungroup_cue(CueId("g"));
    ASSERT_TRUE(children.has_value()) << children.error();
    EXPECT_EQ(*children, ids({"c1", "c2", "c3"}));
    EXPECT_EQ(order(), ids({"P", "c1", "c2", "c21", "c3", "after", "empty"}));
    // The children take the parent of the group, not the top level. The grandchild keeps c2 as its
    // parent, which still exists.
    for (const char* id : {"c1", "c2", "c3"}) EXPECT_EQ(at(id).parent_id, CueId("P")) << id;
    EXPECT_EQ(at("c21").parent_id, CueId("c2"));
    EXPECT_EQ(last_entry().label, "Ungroup 'g'");
    EXPECT_EQ(last_entry().cue_ids, ids({"c1", "c2", "c3"}));
    // The running group ended as a deletion would end it; its children play on.
    EXPECT_EQ(event_types(*outbox), (std::vector<std::string>{"cue_stopped", "cue_list_updated"}));
    EXPECT_FALSE(testing_view(*engine).playback().timers().has(CueId("g")));
    EXPECT_TRUE(testing_view(*engine).playback().timers().has(CueId("c1")));
    // The armed cue was the group, which is gone, and no child is armed in its place.
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());

    // An empty group has no children to place, so ungrouping it just removes it and succeeds with
    // an empty result.
    auto none = engine->ungroup_cue(CueId("empty"));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(order(), ids({"P", "c1", "c2", "c21", "c3", "after"}));
    EXPECT_EQ(engine->ungroup_cue(CueId("c1")).error(), "Only Group cues can be ungrouped");
    EXPECT_EQ(engine->ungroup_cue(CueId("nope")).error(), "Cue not found");
}

// ---- Paste and duplicate ----------------------------------------------------

TEST_F(CueEdits, PasteGivesNewIdsAndRepointsReferencesBetweenThePastedCues) {
    show({{"P", nullptr, CueType::group}, {"t", "P", CueType::memo}, {"t1", "t", CueType::memo},
          {"end", nullptr, CueType::memo}});
    // Moves the clock away from its start, so that the times on the pasted cues show that they
    // were taken at the paste.
    h.clock->advance(std::chrono::seconds(60));
    cue::Cue group = make_cue("src-g", CueType::group, "G");
    // The parents cover three cases: a group whose parent is not pasted, a child whose parent is,
    // and a loose cue whose parent is not.
    group.parent_id = CueId("elsewhere");
    cue::Cue child = make_cue("src-c", CueType::audio, "C");
    child.parent_id = CueId("src-g");
    child.target_cue_id = CueId("src-g");
    // Refers to a cue that is not pasted, so there is no new id to put in its place.
    child.call_target_cue_id = CueId("outside");
    cue::TimelineMarker marker;
    marker.id = "mk";
    // References also sit inside markers, and one level deeper in the mappings of a marker; both
    // have to follow the new ids.
    marker.trigger_cue_id = CueId("src-c");
    marker.trigger_mappings = {mapping_to("mm", triggers::InternalCueTarget{CueId("src-g")})};
    child.markers = {marker};
    cue::Cue orphan = make_cue("src-o", CueType::memo, "O");
    orphan.parent_id = CueId("not-pasted");

    // After t means after its whole subtree, so the cues land behind t1. They are beside t, so
    // those without a pasted parent get P, the parent of t.
    auto pasted = testing_view(*engine).paste_cues({group, child, orphan}, CueId("t"), MovePosition::after);
    ASSERT_TRUE(pasted.has_value()) << pasted.error();
    ASSERT_EQ(pasted->size(), 3u);
    const cue::Cue& g = (*pasted)[0];
    const cue::Cue& c = (*pasted)[1];
    const cue::Cue& o = (*pasted)[2];
    for (const auto& p : *pasted) {
        EXPECT_TRUE(util::is_uuid_v4_text(p.id.text));
        EXPECT_EQ(p.created_at, "2025-06-15T15:07:40+00:00");
        EXPECT_EQ(p.updated_at, p.created_at);
    }
    EXPECT_EQ(g.parent_id, CueId("P"));
    // The link between two pasted cues is kept by way of the new id, not replaced by the parent of
    // the target.
    EXPECT_EQ(c.parent_id, g.id);
    EXPECT_EQ(o.parent_id, CueId("P"));
    EXPECT_EQ(c.target_cue_id, g.id);
    EXPECT_EQ(c.call_target_cue_id, CueId("outside"));
    // Markers keep their own ids; just the cues they refer to change.
    EXPECT_EQ(c.markers[0].id, "mk");
    EXPECT_EQ(c.markers[0].trigger_cue_id, c.id);
    EXPECT_EQ(std::get<triggers::InternalCueTarget>(c.markers[0].trigger_mappings[0].target->family).cue_id, g.id);
    EXPECT_EQ(order(), (std::vector<CueId>{CueId("P"), CueId("t"), CueId("t1"), g.id, c.id, o.id, CueId("end")}));
    EXPECT_EQ(last_entry().label, "Paste 3 cues");
    EXPECT_EQ(last_entry().cue_ids, (std::vector<CueId>{g.id, c.id, o.id}));

    auto before = testing_view(*engine).paste_cues({orphan}, CueId("t"), MovePosition::before);
    ASSERT_TRUE(before.has_value());
    // Before t puts the cue at index 1, right behind P, and gives it the same parent that t has.
    EXPECT_EQ(engine->show().cue_list().cues()[1].id, (*before)[0].id);
    EXPECT_EQ((*before)[0].parent_id, CueId("P"));
    EXPECT_EQ(last_entry().label, "Paste 1 cue");

    auto inside = testing_view(*engine).paste_cues({orphan}, CueId("P"), MovePosition::inside);
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ((*inside)[0].parent_id, CueId("P"));
    // Inside a group means at the end of its subtree. The list ends with the loose cue called end,
    // so the pasted cue is the last but one.
    EXPECT_EQ(engine->show().cue_list().cues()[engine->show().cue_list().cues().size() - 2].id, (*inside)[0].id);

    // An unknown target is no error for a paste after it: the cue goes to the end of the list at
    // the top level, and its old parent is dropped.
    auto nowhere = testing_view(*engine).paste_cues({orphan}, CueId("nope"), MovePosition::after);
    ASSERT_TRUE(nowhere.has_value());
    EXPECT_FALSE((*nowhere)[0].parent_id);
    EXPECT_EQ(engine->show().cue_list().cues().back().id, (*nowhere)[0].id);

    const std::size_t entries = engine->show().journal().size();
    outbox->drain();
    EXPECT_EQ(testing_view(*engine).paste_cues({orphan}, CueId("t"), MovePosition::inside).error(),
              "Only Group cues can contain children");
    // Inside needs a target to be inside of, so giving none is refused with the same message as a
    // target that is no group.
    EXPECT_EQ(testing_view(*engine).paste_cues({orphan}, std::nullopt, MovePosition::inside).error(),
              "Only Group cues can contain children");
    // Pasting nothing succeeds and is not recorded, even without a target.
    ASSERT_TRUE(testing_view(*engine).paste_cues({}, std::nullopt, MovePosition::after).has_value());
    expect_no_edit(entries);
}

TEST_F(CueEdits, DuplicatesFollowTheirSourceAndKeepEverythingButIds) {
    show({{"g", nullptr, CueType::group}, {"a", "g", CueType::audio}, {"b", "g", CueType::memo},
          {"z", nullptr, CueType::memo}});
    // The target is a cue of the same group, so it is copied too. This is what separates
    // duplication from pasting in the checks below.
    change("a", [&](cue::Cue& c) { c.target_cue_id = CueId("b"); });
    cue::TimelineMarker marker;
    marker.id = "mk";
    change("a", [&](cue::Cue& c) { c.markers = {marker}; });
    // Time passes before the copy is made, so the check on created_at proves that a copy keeps the
    // time of its source, where a pasted cue gets a new one.
    h.clock->advance(std::chrono::seconds(60));

    auto subtree = engine->duplicate_cue_subtree(CueId("g"));
    ASSERT_TRUE(subtree.has_value()) << subtree.error();
    ASSERT_EQ(subtree->size(), 3u);
    const cue::Cue& g2 = (*subtree)[0];
    const cue::Cue& a2 = (*subtree)[1];
    EXPECT_FALSE(g2.parent_id);
    EXPECT_EQ(a2.parent_id, g2.id);
    EXPECT_EQ((*subtree)[2].parent_id, g2.id);
    EXPECT_EQ(a2.target_cue_id, CueId("b"));  // duplication rewrites parents only
    EXPECT_EQ(a2.markers, at("a").markers);
    EXPECT_EQ(a2.created_at, "2025-01-01T00:00:00+00:00");
    // Puts the old id and parent back on the copy and compares it whole with its source, which
    // covers the fields the test does not name.
    cue::Cue renamed = a2;
    renamed.id = CueId("a");
    renamed.parent_id = CueId("g");
    EXPECT_EQ(renamed, at("a"));
    // The copy follows the last cue of its source's subtree and stands before z, with the inner
    // order kept.
    EXPECT_EQ(order(), (std::vector<CueId>{CueId("g"), CueId("a"), CueId("b"), g2.id, a2.id, (*subtree)[2].id,
                                           CueId("z")}));
    EXPECT_EQ(last_entry().label, "Duplicate 'g'");
    EXPECT_EQ(last_entry().cue_ids, (std::vector<CueId>{g2.id, a2.id, (*subtree)[2].id}));
    EXPECT_EQ(engine->duplicate_cue_subtree(CueId("nope")).error(), "Cue not found");

    // A child beside its group counts once; an id given twice counts twice.
    auto many = testing_view(*engine).duplicate_many_cues(ids({"b", "g", "z", "z", "nope"}));
    ASSERT_TRUE(many.has_value());
    ASSERT_EQ(many->size(), 3u);
    EXPECT_EQ(last_entry().label, "Duplicate 3 cues");
    // The copies are three for g with its children and one for each z. With the seven cues already
    // in the list that makes twelve.
    EXPECT_EQ(last_entry().cue_ids.size(), 5u);
    EXPECT_EQ(engine->show().cue_list().cues().size(), 12u);
    // The source subtree takes the indices 0 to 2, so its new copy starts at 3, ahead of the copy
    // made earlier.
    EXPECT_EQ(engine->show().cue_list().cues()[3].id, (*many)[0].id);
    EXPECT_EQ((*many)[1].name, "Name z");
    // For a single duplicate an unknown id is an error; here it leaves nothing to copy, and the
    // call succeeds with an empty result.
    auto nothing = testing_view(*engine).duplicate_many_cues(ids({"nope"}));
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace tiberlin::core::testing
