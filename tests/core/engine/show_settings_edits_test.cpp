// Edits of a cue's timecode settings and of the project's profile and bus
// lists: refused under the show lock, journaled once per real change, and
// undone like every other edit.

#include <gtest/gtest.h>

#include <functional>

#include "audio/bus.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/types/ltc_output.hpp"
#include "cue/types/target_profiles.hpp"
#include "cue/types/timecode_metadata.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;

// Each test gets its own engine holding one audio cue, "c1", and an outbox that collects what the
// engine sends out. The tests make an edit through the engine, then look for its result in three
// places: the show itself, the journal (through the two helpers) and the outbox.
class ShowSettingsEdits : public ::testing::Test {
protected:
    // Declared ahead of the engine because members are destroyed in reverse order: the outbox goes
    // first, then the engine, and the harness that made the engine last.
    Harness h;
    std::unique_ptr<Engine> engine;
    std::optional<Outbox> outbox;

    void SetUp() override {
        engine = h.make();
        // The cue goes straight into the show's list and not through an engine command, so the
        // journal is still empty when a test begins and entries() counts from 0.
        engine->show().edit_cue_list().push_back(make_cue("c1", cue::CueType::audio));
        outbox = Outbox::attach(*engine);
    }

    std::size_t entries() const { return engine->show().journal().entries().size(); }
    std::string last_label() const {
        const JournalEntry* entry = engine->show().journal().entry_to_undo();
        return entry ? entry->command + " | " + entry->label : "<none>";
    }
};

TEST_F(ShowSettingsEdits, EveryEditIsRefusedWhileTheShowIsLocked) {
    engine->show().set_locked(true);
    // The edits are wrapped in closures so that they run inside the loop, after the lock is set.
    // Clearing the LTC output of a cue that has none would succeed as a no-op on an unlocked show,
    // so its refusal here shows that the lock is tested before the comparison with the present
    // value.
    const std::function<Result<void>()> edits[] = {
        [&] { return engine->cue_update_timecode_metadata(CueId("c1"), cue::TimecodeMetadata{}); },
        [&] { return engine->cue_update_ltc_output(CueId("c1"), std::nullopt); },
        [&] { return engine->update_osc_target_profiles({}); },
        [&] { return engine->update_midi_output_profiles({}); },
        [&] { return engine->update_http_endpoint_profiles({}); },
        [&] { return engine->update_audio_buses({}); },
    };
    for (const auto& edit : edits) {
        const Result<void> refused = edit();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Show is locked");
    }
    EXPECT_EQ(entries(), 0u);
    // The bus edit asked for an empty list, so buses still being there proves it was not applied.
    EXPECT_FALSE(engine->show().audio_buses().empty());
}

TEST_F(ShowSettingsEdits, TimecodeEditsJournalRealChangesOnly) {
    cue::TimecodeMetadata metadata;
    metadata.enabled = true;
    metadata.offset_ms = -40;
    ASSERT_TRUE(engine->cue_update_timecode_metadata(CueId("c1"), metadata));
    EXPECT_EQ(engine->show().cue_list().find(CueId("c1"))->timecode_metadata, metadata);
    EXPECT_EQ(last_label(), "cue.update | Update timecode metadata for 'c1'");
    // Draining here also empties the outbox, so the check after the repeated edit sees only what
    // that second call sent.
    ASSERT_EQ(outbox->drain().size(), 1u);  // cue_list_updated

    // Setting an equal value again reports success but adds no journal entry and sends no event.
    ASSERT_TRUE(engine->cue_update_timecode_metadata(CueId("c1"), metadata));
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(outbox->drain().empty());

    // Clearing an assignment the cue does not have is no edit either.
    ASSERT_TRUE(engine->cue_update_ltc_output(CueId("c1"), std::nullopt));
    EXPECT_EQ(entries(), 1u);
    cue::CueLtcOutputAssignment ltc;
    ltc.enabled = true;
    ASSERT_TRUE(engine->cue_update_ltc_output(CueId("c1"), ltc));
    EXPECT_EQ(last_label(), "cue.update | Update LTC output assignment for 'c1'");

    // An unknown cue is an error, unlike an edit that changes nothing.
    const Result<void> missing = engine->cue_update_ltc_output(CueId("nope"), ltc);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cue not found");

    // The first undo takes back the LTC output, the second the metadata. This works only because
    // the no-op and failed calls left no entries in between.
    ASSERT_TRUE(engine->undo());
    ASSERT_TRUE(engine->undo());
    EXPECT_FALSE(engine->show().cue_list().find(CueId("c1"))->timecode_metadata.has_value());
}

TEST_F(ShowSettingsEdits, ListsAreReplacedWholeAndUndone) {
    // "b" stands before "a" on purpose: the comparisons below also prove that the list keeps the
    // order it was given and is not sorted.
    const std::vector<cue::OscTargetProfile> profiles{{"b", "B", "10.0.0.2", 9000}, {"a", "A", "10.0.0.1", 8000}};
    ASSERT_TRUE(engine->update_osc_target_profiles(profiles));
    ASSERT_TRUE(engine->update_osc_target_profiles(profiles));
    EXPECT_EQ(engine->show().osc_target_profiles(), profiles);
    EXPECT_EQ(engine->published_state().osc_target_profiles, profiles);
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(last_label(), "project.update_osc_profiles | Update OSC target profiles");

    ASSERT_TRUE(engine->update_midi_output_profiles({{"m", "M", "port", std::nullopt}}));
    EXPECT_EQ(last_label(), "project.update_midi_profiles | Update MIDI output profiles");
    ASSERT_TRUE(engine->update_http_endpoint_profiles({{"h", "H", "http://x/", {}}}));
    EXPECT_EQ(last_label(), "project.update_http_profiles | Update HTTP endpoint profiles");

    // A copy taken by value, since the show's own list changes before it is compared again after
    // the undo.
    const std::vector<audio::AudioBus> before = engine->show().audio_buses();
    std::vector<audio::AudioBus> buses = before;
    buses.push_back(audio::AudioBus::make("mon", "Monitor"));
    ASSERT_TRUE(engine->update_audio_buses(buses));
    EXPECT_EQ(engine->show().audio_buses(), buses);
    EXPECT_EQ(last_label(), "project.update_audio_buses | Update audio buses");
    EXPECT_TRUE(engine->published_state().project_dirty);

    ASSERT_TRUE(engine->undo());
    EXPECT_EQ(engine->show().audio_buses(), before);
    // Several edits and an undo have piled up undrained by now, so only a lower bound is tested.
    EXPECT_TRUE(outbox->drain().size() >= 1u);
}

}  // namespace
}  // namespace tiberlin::core::testing
