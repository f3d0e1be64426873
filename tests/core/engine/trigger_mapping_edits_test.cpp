// Editing the mappings on timeline markers and the project's control
// mappings (ids, defaults, one undo step per change, which edits announce
// the cue list), and the trigger input settings: learn mode, health, MIDI
// ports and a configuration change that keeps or moves the listeners.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/types/timeline_marker.hpp"
#include "inputs/candidate_sink.hpp"
#include "inputs/manager.hpp"
#include "inputs/midi.hpp"
#include "json/describe.hpp"
#include "support/engine_test_view.hpp"
#include "support/loopback.hpp"
#include "support/record_io.hpp"
#include "support/trigger_intake_view.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "triggers/trigger_input_config.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "triggers/trigger_input_protocol.hpp"
#include "triggers/trigger_input_status.hpp"

namespace tiberlin::core::testing {
namespace {

using namespace std::chrono_literals;
using cue::CueId;
using triggers::TriggerMapping;
using triggers::TriggerTargetFamily;

// Drops the value and moves the error on, so that edits returning different result types fit into
// one table of Result<void> functions.
template <class T>
Result<void> outcome_only(Result<T> result) {
    if (!result) return fail(std::move(result.error()));
    return {};
}

// Seeds one cue "c1" holding one marker "M" straight through the cue list, which leaves the
// journal empty, so entries() counts just the edits a test makes through the engine.
class MarkerMappingEdits : public ::testing::Test {
protected:
    Harness h;
    std::unique_ptr<Engine> engine;
    std::optional<Outbox> outbox;

    void SetUp() override {
        engine = h.make();
        cue::Cue c = make_cue("c1", cue::CueType::audio);
        cue::TimelineMarker m;
        m.id = "M";
        c.markers.push_back(m);
        engine->show().edit_cue_list().push_back(c);
        // Attached after the seeding, so the events a test reads come from its own edits.
        outbox = Outbox::attach(*engine);
    }

    // Looks the marker up anew on each call. A reference taken from it is for reading between
    // edits: adding or removing mappings can move them in memory, so take it again after an edit.
    const cue::TimelineMarker& marker() const { return engine->show().cue_list().find(CueId("c1"))->markers.at(0); }
    // Changes the marker behind the engine's mapping calls: no journal entry and no event, as the
    // tests that count both rely on. Use it to build states those calls would not make, such as
    // clashing ids.
    void set_marker(std::function<void(cue::TimelineMarker&)> change) {
        engine->show().edit_cue_list().update(
            CueId("c1"), [&](cue::Cue& c) { change(c.markers.at(0)); }, *h.clock);
    }
    std::size_t entries() const { return engine->show().journal().entries().size(); }
    // Command and label of the step that undo would take back next, joined so that one comparison
    // checks both.
    std::string last_entry() const {
        const JournalEntry* entry = engine->show().journal().entry_to_undo();
        return entry ? entry->command + " | " + entry->label : "<none>";
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& m : marker().trigger_mappings) out.push_back(m.id);
        return out;
    }
};

// An id is "created:", the family, the marker id and the number of mappings the marker already
// holds. The count covers all families together, so the first two OSC mappings get 0 and 1.
TEST_F(MarkerMappingEdits, CreatedIdsCountTheMarkersMappingsAndStepAroundClashes) {
    auto first = engine->create_trigger_mapping(CueId("c1"), "M", TriggerTargetFamily::osc);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "created:osc:M:0");
    EXPECT_EQ(*engine->create_trigger_mapping(CueId("c1"), "M", TriggerTargetFamily::osc), "created:osc:M:1");
    // Two mappings held, and "created:midi:M:2" is taken by hand.
    set_marker([](cue::TimelineMarker& m) { m.trigger_mappings[1].id = "created:midi:M:2"; });
    // With two mappings held the plain id would be "created:midi:M:2", which the hand edit has
    // taken, so ":1" is added. The next creation sees three mappings and gets 3 with no suffix.
    EXPECT_EQ(*engine->create_trigger_mapping(CueId("c1"), "M", TriggerTargetFamily::midi), "created:midi:M:2:1");
    EXPECT_EQ(*engine->create_internal_cue_trigger_mapping(CueId("c1"), "M"), "created:internal:M:3");
    EXPECT_EQ(ids(), (std::vector<std::string>{"created:osc:M:0", "created:midi:M:2", "created:midi:M:2:1",
                                               "created:internal:M:3"}));

    // The references below are taken after the last creation, since a further one could move the
    // mappings.
    const TriggerMapping& osc = marker().trigger_mappings[0];
    EXPECT_TRUE(osc.enabled);
    EXPECT_EQ(osc.notes, "New OSC mapping");
    EXPECT_EQ(osc.retrigger_policy, triggers::RetriggerPolicy::allow);
    EXPECT_FALSE(osc.source);
    EXPECT_EQ(tiberlin::testing::tag_of(osc.target->family), "osc");
    const TriggerMapping& midi = marker().trigger_mappings[2];
    const auto& midi_target = std::get<triggers::MidiTarget>(midi.target->family);
    EXPECT_EQ(midi_target.channel, 1);
    EXPECT_EQ(midi_target.message_type, cue::MidiMessageType::note_on);
    EXPECT_EQ(midi.notes, "New MIDI mapping");
    const TriggerMapping& internal = marker().trigger_mappings[3];
    EXPECT_EQ(internal.retrigger_policy, triggers::RetriggerPolicy::ignore_while_active);
    EXPECT_EQ(internal.notes, "New InternalCue mapping");

    // One undo step and one cue_list_updated per creation.
    EXPECT_EQ(entries(), 4u);
    EXPECT_EQ(last_entry(), "trigger_mapping.create_internal_cue | Create InternalCue trigger mapping");
    EXPECT_EQ(event_types(*outbox), std::vector<std::string>(4, "cue_list_updated"));
    EXPECT_TRUE(engine->show().project_dirty());
}

// The notes carry a display name that can differ from the family's spelling, such as "HTTP /
// Webhook", while the target's tag has to equal that spelling. The mappings pile up on one marker,
// so each new one is read from the back.
TEST_F(MarkerMappingEdits, EveryFamilyGetsItsDisplayNameAndInternalCueIgnoresRetriggers) {
    const std::pair<TriggerTargetFamily, const char*> families[] = {
        {TriggerTargetFamily::internal_cue, "New Internal Cue mapping"},
        {TriggerTargetFamily::ma3, "New MA3 mapping"},
        {TriggerTargetFamily::qlab, "New QLab mapping"},
        {TriggerTargetFamily::http, "New HTTP / Webhook mapping"},
        {TriggerTargetFamily::resolume, "New Resolume mapping"},
        {TriggerTargetFamily::timecode, "New Timecode mapping"},
    };
    for (const auto& [family, notes] : families) {
        ASSERT_TRUE(engine->create_trigger_mapping(CueId("c1"), "M", family));
        const TriggerMapping& made = marker().trigger_mappings.back();
        EXPECT_EQ(made.notes, notes);
        EXPECT_EQ(tiberlin::testing::tag_of(made.target->family), json::spelling(family));
        EXPECT_EQ(made.retrigger_policy, family == TriggerTargetFamily::internal_cue
                                             ? triggers::RetriggerPolicy::ignore_while_active
                                             : triggers::RetriggerPolicy::allow);
    }
    // The general call spells the family out as "internal_cue" in the id, while
    // create_internal_cue_trigger_mapping writes "internal". Both forms can therefore appear on
    // one marker.
    EXPECT_EQ(marker().trigger_mappings[0].id, "created:internal_cue:M:0");
}

// The marker ends up with 1 + 100 = 101 mappings, so the next id starts from "created:osc:M:101".
// That one and its suffixes ":1" to ":100" are all taken, which uses up the tries. The number in
// the ids has to match the final count, or the creation would find a free id at once.
TEST_F(MarkerMappingEdits, AHundredClashesGiveUpAddingNothing) {
    set_marker([](cue::TimelineMarker& m) {
        TriggerMapping taken;
        taken.id = "created:osc:M:101";
        m.trigger_mappings.push_back(taken);
        for (int k = 1; k <= 100; ++k) {
            taken.id = "created:osc:M:101:" + std::to_string(k);
            m.trigger_mappings.push_back(taken);
        }
    });
    ASSERT_EQ(marker().trigger_mappings.size(), 101u);
    const auto refused = engine->create_trigger_mapping(CueId("c1"), "M", TriggerTargetFamily::osc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to create mapping");
    EXPECT_EQ(marker().trigger_mappings.size(), 101u);
    // A refused creation leaves no trace: no mapping, no undo step and no event.
    EXPECT_EQ(entries(), 0u);
    EXPECT_TRUE(outbox->drain().empty());
}

TEST_F(MarkerMappingEdits, SaveReplacesInPlaceAndAnUnchangedSaveIsNoEdit) {
    ASSERT_TRUE(engine->create_trigger_mapping(CueId("c1"), "M", TriggerTargetFamily::osc));
    ASSERT_TRUE(engine->create_trigger_mapping(CueId("c1"), "M", TriggerTargetFamily::http));
    // Clears the two creation events, so that the empty outbox below speaks for the unchanged save
    // alone.
    outbox->drain();
    // A copy, not a reference: it has to keep the old content once the stored mapping is replaced.
    TriggerMapping same = marker().trigger_mappings[0];
    ASSERT_TRUE(engine->save_trigger_mapping(CueId("c1"), "M", same));
    EXPECT_EQ(entries(), 2u);
    EXPECT_TRUE(outbox->drain().empty());

    TriggerMapping changed = same;
    changed.delay_ms = 5;
    ASSERT_TRUE(engine->save_trigger_mapping(CueId("c1"), "M", changed));
    EXPECT_EQ(marker().trigger_mappings[0], changed);
    // The order is unchanged, so the save replaced the mapping where it stood and did not remove
    // and append it.
    EXPECT_EQ(ids(), (std::vector<std::string>{"created:osc:M:0", "created:http:M:1"}));
    EXPECT_EQ(last_entry(), "trigger_mapping.save | Save trigger mapping");
    EXPECT_EQ(event_types(*outbox), std::vector<std::string>{"cue_list_updated"});

    // Equal to a held mapping but for its id, so the id alone decides that the save finds nothing.
    TriggerMapping stranger = same;
    stranger.id = "elsewhere";
    struct Case {
        const char* what;
        std::function<Result<void>()> edit;
        const char* error;
    };
    // The save and delete cases break one part of the address each and keep the rest valid, which
    // pins the error to that part. Cue, marker and mapping each have their own message, and marker
    // ids are case sensitive: "m" does not find "M".
    const Case cases[] = {
        {"save unknown id", [&] { return engine->save_trigger_mapping(CueId("c1"), "M", stranger); },
         "Mapping not found"},
        {"delete unknown id", [&] { return engine->delete_trigger_mapping(CueId("c1"), "M", "elsewhere"); },
         "Mapping not found"},
        {"unknown cue", [&] { return engine->delete_trigger_mapping(CueId("c9"), "M", "created:osc:M:0"); },
         "Cue not found"},
        {"unknown marker", [&] { return engine->save_trigger_mapping(CueId("c1"), "m", same); }, "Marker not found"},
        {"convert with mappings", [&] { return engine->convert_legacy_trigger_mapping(CueId("c1"), "M"); },
         "Marker does not have a valid legacy trigger to convert, or already has explicit mappings"},
    };
    for (const Case& c : cases) {
        const Result<void> refused = c.edit();
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error(), c.error) << c.what;
    }
    // Two creations and one real save make three; neither the unchanged save nor a refusal adds to
    // them.
    EXPECT_EQ(entries(), 3u);
    EXPECT_TRUE(outbox->drain().empty());

    ASSERT_TRUE(engine->delete_trigger_mapping(CueId("c1"), "M", "created:osc:M:0"));
    EXPECT_EQ(ids(), std::vector<std::string>{"created:http:M:1"});
    EXPECT_EQ(last_entry(), "trigger_mapping.delete | Delete trigger mapping");
    // Undo puts the mapping back at its old place in front, with the saved delay of 5 and not the
    // content it was created with.
    ASSERT_TRUE(engine->undo());
    EXPECT_EQ(marker().trigger_mappings[0], changed);
}

// A legacy trigger is the marker's own enabled flag and cue id. Converting needs a cue id that is
// more than blanks and a marker without mappings; it adds one InternalCue mapping with a fixed id
// built from the marker's.
TEST_F(MarkerMappingEdits, ConvertingALegacyTriggerKeepsItsMembersAndWorksOnce) {
    set_marker([](cue::TimelineMarker& m) {
        m.trigger_enabled = true;
        m.trigger_cue_id = CueId("   ");
    });
    // Three blanks count as no cue id, although the flag is set and the text is not empty.
    const auto blank = engine->convert_legacy_trigger_mapping(CueId("c1"), "M");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(),
              "Marker does not have a valid legacy trigger to convert, or already has explicit mappings");

    set_marker([](cue::TimelineMarker& m) { m.trigger_cue_id = CueId(" c2 "); });
    ASSERT_TRUE(engine->convert_legacy_trigger_mapping(CueId("c1"), "M"));
    ASSERT_EQ(marker().trigger_mappings.size(), 1u);
    const TriggerMapping& converted = marker().trigger_mappings[0];
    EXPECT_EQ(converted.id, "converted:legacy:M");
    EXPECT_EQ(converted.notes, "Converted from legacy trigger fields");
    EXPECT_EQ(converted.retrigger_policy, triggers::RetriggerPolicy::ignore_while_active);
    const auto& target = std::get<triggers::InternalCueTarget>(converted.target->family);
    EXPECT_EQ(target.cue_id.text, " c2 ");  // as stored, untrimmed
    EXPECT_EQ(target.action, triggers::InternalCueAction::go);
    // The legacy fields stay as they were next to the new mapping. What blocks a second conversion
    // is therefore the mapping now held, not a cleared trigger.
    EXPECT_TRUE(marker().trigger_enabled);
    EXPECT_EQ(marker().trigger_cue_id, CueId(" c2 "));
    EXPECT_EQ(last_entry(), "trigger_mapping.convert_legacy | Convert legacy trigger mapping");
    EXPECT_FALSE(engine->convert_legacy_trigger_mapping(CueId("c1"), "M"));
}

// The mapping and the control mapping are made before locking, so saves, updates and deletes have
// a real target and would otherwise go through.
TEST_F(MarkerMappingEdits, EveryMappingEditIsRefusedWhileTheShowIsLocked) {
    ASSERT_TRUE(engine->create_trigger_mapping(CueId("c1"), "M", TriggerTargetFamily::osc));
    TriggerMapping control;
    control.id = "k";
    ASSERT_TRUE(engine->create_control_mapping(control));
    const auto before_mappings = marker().trigger_mappings;
    const std::size_t before_entries = entries();
    engine->show().set_locked(true);
    TriggerMapping changed = marker().trigger_mappings[0];
    changed.notes = "x";
    // A new mapping edit belongs in this table. Conversion would be refused here for the held
    // mapping too, so expecting the lock's message also shows that the lock is checked first.
    const std::function<Result<void>()> edits[] = {
        [&] { return outcome_only(engine->create_trigger_mapping(CueId("c1"), "M", TriggerTargetFamily::osc)); },
        [&] { return outcome_only(engine->create_internal_cue_trigger_mapping(CueId("c1"), "M")); },
        [&] { return engine->save_trigger_mapping(CueId("c1"), "M", changed); },
        [&] { return engine->delete_trigger_mapping(CueId("c1"), "M", changed.id); },
        [&] { return engine->convert_legacy_trigger_mapping(CueId("c1"), "M"); },
        [&] { return outcome_only(engine->create_control_mapping(changed)); },
        [&] { return outcome_only(engine->update_control_mapping("k", changed)); },
        [&] { return engine->delete_control_mapping("k"); },
    };
    for (const auto& edit : edits) {
        const Result<void> refused = edit();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Show is locked");
    }
    // Contents, not just counts, are compared, so a refused save that still wrote its "x" note
    // would be noticed.
    EXPECT_EQ(marker().trigger_mappings, before_mappings);
    EXPECT_EQ(engine->show().control_mappings().size(), 1u);
    EXPECT_EQ(entries(), before_entries);
}

// Control mappings belong to the project and not to a marker: the caller supplies the id, which
// must be present and unique. Each change is one undo step, but the outbox stays empty from start
// to end.
TEST_F(MarkerMappingEdits, ControlMappingsAreJournaledWithoutAnnouncingTheCueList) {
    TriggerMapping m1;
    m1.id = "m1";
    TriggerMapping unnamed;
    const auto required = engine->create_control_mapping(unnamed);
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error(), "Mapping ID is required");

    auto created = engine->create_control_mapping(m1);
    ASSERT_TRUE(created);
    // The call hands back the mapping as stored, so the caller need not look it up again.
    EXPECT_EQ(*created, m1);
    EXPECT_EQ(last_entry(), "control_mapping.create | Create m1 mapping");
    const auto again = engine->create_control_mapping(m1);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Mapping ID already exists: m1");

    TriggerMapping m2;
    m2.id = "m2";
    ASSERT_TRUE(engine->create_control_mapping(m2));
    // A rename onto another mapping's id would leave two under one id.
    const auto taken = engine->update_control_mapping("m1", m2);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Mapping ID already exists: m2");

    TriggerMapping renamed = m1;
    renamed.id = "m3";
    renamed.notes = "renamed";
    auto updated = engine->update_control_mapping("m1", renamed);
    ASSERT_TRUE(updated);
    EXPECT_EQ(*updated, renamed);
    // The label names the id the update was addressed to, not the new id "m3".
    EXPECT_EQ(last_entry(), "control_mapping.update | Update m1 mapping");
    EXPECT_EQ(engine->show().control_mappings().at(0), renamed);  // in place
    // After the rename the old id leads nowhere; nothing forwards "m1" to "m3".
    const auto gone = engine->update_control_mapping("m1", renamed);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Mapping not found: m1");
    // Keeping its own id is not a clash: the check for a taken id must leave out the mapping being
    // updated, or no edit without a rename would pass.
    renamed.notes = "kept id";
    EXPECT_TRUE(engine->update_control_mapping("m3", renamed));

    ASSERT_TRUE(engine->delete_control_mapping("m3"));
    EXPECT_EQ(last_entry(), "control_mapping.delete | Delete m3 mapping");
    ASSERT_EQ(engine->show().control_mappings().size(), 1u);
    EXPECT_EQ(engine->show().control_mappings()[0].id, "m2");
    const auto missing = engine->delete_control_mapping("m3");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Mapping not found: m3");

    // Two creations, two updates and one deletion; the refusals between them add nothing.
    EXPECT_EQ(entries(), 5u);
    EXPECT_TRUE(outbox->drain().empty());
    // Undoing the deletion brings "m3" back beside "m2".
    ASSERT_TRUE(engine->undo());
    EXPECT_EQ(engine->show().control_mappings().size(), 2u);
}

// ---- trigger input settings ----------------------------------------------------

class TriggerInputSettings : public ::testing::Test {
protected:
    Harness h;
    std::unique_ptr<Engine> engine = h.make();
};

// Arming stamps the wall clock in milliseconds and sets the timeout 30,000 ms later: armed at
// 1,750,000,000,000, it ends at 1,750,000,030,000.
TEST_F(TriggerInputSettings, LearnArmsForThirtySecondsOnTheWallClockAndCancelGoesIdle) {
    auto armed = engine->start_trigger_input_learn(triggers::TriggerInputProtocol::midi, std::nullopt);
    ASSERT_TRUE(armed);
    // std::get throws if the state is not Armed, which fails the test. The reference points into
    // the result, so its checks come before that result is assigned again.
    const auto& state = std::get<triggers::TriggerInputLearnState::Armed>(armed->state);
    EXPECT_EQ(state.protocol, triggers::TriggerInputProtocol::midi);
    EXPECT_EQ(state.armed_at_ms, 1'750'000'000'000u);
    EXPECT_EQ(state.timeout_at_ms, 1'750'000'030'000u);
    EXPECT_TRUE(state.filter_noise);
    EXPECT_FALSE(state.profile_id);
    // The published state is equal to the returned one at once, with no tick in between.
    EXPECT_EQ(engine->published_state().trigger_input_learn_state, *armed);

    // Arming again starts over, with the new protocol and profile.
    h.clock->set_wall(util::WallTime(std::chrono::seconds(1'750'000'001)));
    armed = engine->start_trigger_input_learn(triggers::TriggerInputProtocol::osc, "pad");
    const auto& again = std::get<triggers::TriggerInputLearnState::Armed>(armed->state);
    // One second later on the clock gives 1,000 ms more: the new start time replaces the first, as
    // do the protocol and the profile.
    EXPECT_EQ(again.armed_at_ms, 1'750'000'001'000u);
    EXPECT_EQ(again.profile_id, "pad");

    // Locked while still armed, so that the refusal and the cancel below both meet a running
    // learn.
    engine->show().set_locked(true);
    const auto refused = engine->start_trigger_input_learn(triggers::TriggerInputProtocol::http, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Show is locked");
    using Idle = triggers::TriggerInputLearnState::Idle;
    EXPECT_TRUE(std::holds_alternative<Idle>(engine->cancel_trigger_input_learn().state));  // the lock does not hold it
    EXPECT_TRUE(std::holds_alternative<Idle>(engine->published_state().trigger_input_learn_state.state));
}

TEST_F(TriggerInputSettings, StatusBeforeStartAndMidiPortsFromTheMidiSystem) {
    // Before the inputs are started, asking for the status is allowed and gives a default one.
    EXPECT_EQ(engine->get_trigger_input_status(), triggers::TriggerInputStatus{});
    // The ports request lists those of the engine's MIDI system.
    const auto list_ports = [this] {
        return inputs::MidiInputListener::list_input_endpoints(engine->environment().midi_system.get());
    };
    EXPECT_TRUE(list_ports().empty());
    h.midi_system->add_source("Pad A");
    const auto ports = list_ports();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].name, "Pad A");
}

// Two refusals with different effects: without an event sender the new configuration is stored and
// only its use fails, while a locked show refuses before storing anything.
TEST_F(TriggerInputSettings, WithoutAnEventSenderTheConfigurationIsKeptButNotApplied) {
    triggers::TriggerInputConfig config;
    config.max_triggers_per_second = 7;
    const auto refused = engine->set_trigger_input_config(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Event sender not available");
    // The error does not mean that nothing changed: the show already holds the new configuration.
    EXPECT_EQ(engine->show().trigger_input_config(), config);
    EXPECT_FALSE(testing_view(*engine).trigger_intake().has_listeners());

    engine->show().set_locked(true);
    config.max_triggers_per_second = 9;
    const auto locked = engine->set_trigger_input_config(config);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Show is locked");
    // Still 7 and not 9, so the lock was checked before the write.
    EXPECT_EQ(engine->show().trigger_input_config().max_triggers_per_second, 7u);
}

// The shortest OSC message: an address of one letter and a type tag string without arguments, each
// ended by a zero and padded to four bytes. For 'a' the address reads "/a".
std::vector<std::uint8_t> osc_datagram_named(char name) {
    return {'/', static_cast<std::uint8_t>(name), 0, 0, ',', 0, 0, 0};
}

// Follows one OSC listener through three changes: to a fixed port, to another rate and to another
// queue capacity. The manager is the same object throughout, so its pointer tells whether it was
// made anew.
TEST_F(TriggerInputSettings, ANewCapacityMovesEveryListenerOntoANewQueueAndARateChangeKeepsThem) {
    std::optional<Outbox> outbox = Outbox::attach(*engine);
    engine->start_trigger_inputs();
    triggers::TriggerInputConfig config;
    config.osc.enabled = true;
    config.osc.bind_address = "127.0.0.1";
    config.osc.port = 0;  // any free port, kept over restarts below by asking for it
    ASSERT_TRUE(engine->set_trigger_input_config(config));
    const auto first = engine->get_trigger_input_status();
    ASSERT_TRUE(first.osc.active) << first.osc.last_error.value_or("");
    ASSERT_TRUE(first.osc.bound_port);
    // Port 0 let the system choose. The chosen number is written into the configuration, so later
    // restarts ask for the same port and the test can go on sending to it.
    const std::uint16_t port = *first.osc.bound_port;
    config.osc.port = port;
    ASSERT_TRUE(engine->set_trigger_input_config(config));  // rebinds to the fixed port
    ASSERT_EQ(engine->get_trigger_input_status().osc.bound_port, port);
    ASSERT_TRUE(engine->published_state().trigger_input_status.osc.active);

    auto& intake = testing_view(*engine).trigger_intake();
    const inputs::TriggerInputManager* manager = TriggerIntakeTestView::listeners(intake);
    // Fetches the receiver on each use. The capacity change puts a new queue in place, and a
    // reference kept from before would not follow it.
    const auto queue = [&]() -> inputs::TriggerQueueReceiver& { return TriggerIntakeTestView::queue_receiver(intake); };
    ::tiberlin::testing::send_udp(port, osc_datagram_named('a'));
    // The datagram passes through the listener's thread, so the test waits up to five seconds
    // instead of polling once. Taking the entry out also leaves the queue empty for the next step.
    ASSERT_TRUE(queue().recv_for(5s));

    // The rate alone: the same manager and listener, the same queue.
    config.max_triggers_per_second = 3;
    ASSERT_TRUE(engine->set_trigger_input_config(config));
    EXPECT_EQ(TriggerIntakeTestView::listeners(intake), manager);
    EXPECT_EQ(engine->get_trigger_input_status().osc.bound_port, port);
    ::tiberlin::testing::send_udp(port, osc_datagram_named('b'));
    // Arrives with no new bind in between, so the listener that was running still feeds the queue
    // that the intake reads.
    ASSERT_TRUE(queue().recv_for(5s));

    // Whatever waited in the old queue goes with it; the next datagram
    // comes through the new one (capacity 0 gives room for one).
    ::tiberlin::testing::send_udp(port, osc_datagram_named('c'));
    config.trigger_queue_capacity = 0;
    ASSERT_TRUE(engine->set_trigger_input_config(config));
    EXPECT_EQ(TriggerIntakeTestView::listeners(intake), manager);
    const auto moved = engine->get_trigger_input_status();
    EXPECT_TRUE(moved.osc.active);
    EXPECT_EQ(moved.osc.bound_port, port);
    // Nothing is carried over: the new queue starts empty, although "/c" was sent before the
    // change.
    EXPECT_FALSE(queue().try_recv());
    ::tiberlin::testing::send_udp(port, osc_datagram_named('d'));
    auto entry = queue().recv_for(5s);
    ASSERT_TRUE(entry);
    // The name shows that this is the datagram sent after the move and not a late "/c".
    EXPECT_EQ(entry->candidate.display_name, "/d");
}

}  // namespace
}  // namespace tiberlin::core::testing
