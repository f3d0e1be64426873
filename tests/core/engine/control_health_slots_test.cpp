// The control cues' health rows follow an edit of the cue list by record: a
// cue that only moved keeps its slot, so an edit builds the slots of the
// records it made and no other, and the rows stay those a full build gives.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/outputs/control_senders.hpp"
#include "cue/list.hpp"
#include "support/control_senders_view.hpp"

namespace tiberlin::core {
namespace {

// Slots as the engine makes them for OSC and MIDI cues (none for the
// others), counting the cues asked about.
struct CountedSlots {
    std::size_t built = 0;
    ControlSenders::BuildHealthSlot function() {
        return [this](const cue::Cue& c) -> ControlSenders::HealthSlot {
            ++built;
            if (c.cue_type != cue::CueType::osc && c.cue_type != cue::CueType::midi) return nullptr;
            auto slot = std::make_shared<ExternalCueHealthSlot>();
            slot->row.cue_id = c.id;
            if (c.cue_type == cue::CueType::midi) slot->midi_port = "port-" + c.id.text;
            return slot;
        };
    }
};

cue::Cue health_cue(std::string id, cue::CueType type, std::optional<std::string> parent = std::nullopt) {
    cue::Cue c;
    c.id = cue::CueId(std::move(id));
    c.cue_type = type;
    c.created_at = c.updated_at = "t0";
    if (parent) c.parent_id = cue::CueId(*parent);
    return c;
}

// m0 o1 m2 i3 G4 { o5 m6 } m7 o8, with a chunk's worth of memos between G4
// and m7 so that an edit spans chunks.
cue::CueList health_list() {
    using T = cue::CueType;
    std::vector<cue::Cue> cues{health_cue("m0", T::memo),      health_cue("o1", T::osc),
                               health_cue("m2", T::memo),      health_cue("i3", T::midi),
                               health_cue("G4", T::group),     health_cue("o5", T::osc, "G4"),
                               health_cue("m6", T::memo, "G4")};
    for (int k = 0; k < 70; ++k) cues.push_back(health_cue("f" + std::to_string(k), T::memo));
    cues.push_back(health_cue("m7", T::memo));
    cues.push_back(health_cue("o8", T::osc));
    return cue::CueList(std::move(cues));
}

std::vector<std::string> row_ids(const ControlSenders& control) {
    std::vector<std::string> out;
    for (const ExternalCueHealthEntry& row : control.health_rows()) out.push_back(row.cue_id.text);
    return out;
}

TEST(ControlHealthSlots, AnEditBuildsOnlyTheSlotsOfTheRecordsItMade) {
    using P = cue::MovePosition;
    const auto move = [](const char* id, const char* target, P position) {
        return [=](cue::CueList& l) {
            ASSERT_TRUE(l.move_cue_structural(cue::CueId(id), cue::CueId(target), position).has_value());
        };
    };
    const struct {
        const char* name;
        std::function<void(cue::CueList&)> edit;
        std::size_t built;  // the records the edit made
        bool rows_change;
    } edits[] = {
        {"a memo moved past control cues", move("m0", "o8", P::after), 1, false},
        {"a control cue moved past another", move("o1", "o8", P::after), 1, true},
        {"a MIDI cue moved to the front", move("i3", "m0", P::before), 1, true},
        {"a group moved with its children", move("G4", "m0", P::before), 1, true},
        {"a child moved out of its group", move("o5", "m7", P::after), 1, true},
        {"a memo inserted", [](cue::CueList& l) { l.insert(2, {health_cue("n", cue::CueType::memo)}); }, 1, false},
        {"a control cue inserted", [](cue::CueList& l) { l.insert(70, {health_cue("n", cue::CueType::osc)}); }, 1,
         true},
        {"a control cue removed", [](cue::CueList& l) { l.remove_all_with_id(cue::CueId("i3")); }, 0, true},
        {"a memo removed", [](cue::CueList& l) { l.remove_all_with_id(cue::CueId("m2")); }, 0, false},
        {"cues moved down together",
         [](cue::CueList& l) {
             ASSERT_TRUE(l.move_many({cue::CueId("o1"), cue::CueId("m2")}, "down").has_value());
         },
         2, true},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        cue::CueList list = health_list();
        ControlSenders control;
        CountedSlots slots;
        control.refresh_health(list, slots.function());
        e.edit(list);
        if (::testing::Test::HasFatalFailure()) return;

        slots.built = 0;
        EXPECT_EQ(control.refresh_health(list, slots.function()), e.rows_change);
        EXPECT_EQ(slots.built, e.built);

        ControlSenders fresh;
        CountedSlots all;
        fresh.refresh_health(list, all.function());
        EXPECT_EQ(row_ids(control), row_ids(fresh));
        EXPECT_EQ(ControlSendersTestView::midi_port_uses(control), ControlSendersTestView::midi_port_uses(fresh));
    }
}

// A profile list or the MIDI outputs changed: only the rows of that kind of
// cue are built again, together with whatever the list's own edit made.
TEST(ControlHealthSlots, AStaleKindBuildsTheSlotsOfItsCuesAlone) {
    cue::CueList list = health_list();
    ControlSenders control;
    CountedSlots slots;
    control.refresh_health(list, slots.function());

    control.mark_health_stale(cue::CueType::osc);
    EXPECT_FALSE(control.health_current(list.version()));
    slots.built = 0;
    control.refresh_health(list, slots.function());
    EXPECT_EQ(slots.built, 3u);  // o1, o5, o8
    EXPECT_TRUE(control.health_current(list.version()));

    // Both kinds at once, with an edit of the list in between.
    control.mark_health_stale(cue::CueType::midi);
    control.mark_health_stale(cue::CueType::osc);
    list.insert(2, {health_cue("n", cue::CueType::memo)});
    slots.built = 0;
    control.refresh_health(list, slots.function());
    EXPECT_EQ(slots.built, 1u + 3u + 1u);  // n; o1, o5, o8; i3

    ControlSenders fresh;
    CountedSlots all;
    fresh.refresh_health(list, all.function());
    EXPECT_EQ(row_ids(control), row_ids(fresh));
    EXPECT_EQ(ControlSendersTestView::midi_port_uses(control), ControlSendersTestView::midi_port_uses(fresh));
}

}  // namespace
}  // namespace tiberlin::core
