// The index of timecode triggers against a walk of the whole list: after
// each kind of edit, the triggers a pass finds must be those the walk finds,
// in list order.

#include "core/engine/playback/timecode_trigger_index.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cue/list.hpp"
#include "timecode/timecode.hpp"

namespace tiberlin::core {
namespace {

using timecode::TimecodeRate;

cue::Cue cue_at(std::string id, std::string timecode, bool enabled = true) {
    // The name is derived from the id before the id is moved, and found() relies on that pattern
    // to check that a hit carries its cue's current name.
    cue::Cue c = cue::Cue::make("Name " + id, cue::CueType::wait);
    c.id = cue::CueId(std::move(id));
    // An empty timecode yields a cue with no trigger at all, which is a different case for the
    // index than a trigger that is present but disabled.
    if (!timecode.empty()) c.timecode_trigger = cue::TimecodeTrigger{enabled, std::move(timecode), {}};
    return c;
}

// What a walk of every cue finds, as "id@frame".
std::vector<std::string> walk(const cue::CueList& list, TimecodeRate rate, std::uint64_t after, std::uint64_t up_to) {
    std::vector<std::string> out;
    for (const cue::Cue& c : list.cues()) {
        if (!c.timecode_trigger || !c.timecode_trigger->enabled) continue;
        auto tc = timecode::Timecode::parse(c.timecode_trigger->timecode, rate);
        // The range leaves out its lower end and includes its upper one, so ranges that follow on
        // from each other count a trigger once. Text that does not parse simply yields nothing.
        if (tc && tc->frame_count > after && tc->frame_count <= up_to)
            out.push_back(c.id.text + "@" + std::to_string(tc->frame_count));
    }
    return out;
}

std::vector<std::string> found(TimecodeTriggerIndex& index, const cue::CueList& list, TimecodeRate rate,
                               std::uint64_t after, std::uint64_t up_to) {
    // Refreshing before each query is what lets the same index follow edits made to the list or a
    // change of rate.
    index.refresh(list, rate);
    std::vector<std::string> out;
    for (const auto& hit : index.crossed(after, up_to)) {
        out.push_back(hit.cue_id.text + "@" + std::to_string(hit.trigger_frame));
        EXPECT_EQ(hit.cue_name, "Name " + hit.cue_id.text);
    }
    return out;
}

// One index lives through all the edits, which build on one another, so anything stale left from
// an earlier state would show up as a difference from the walk.
TEST(TimecodeTriggerIndex, FindsWhatAWalkFindsAfterEveryKindOfEdit) {
    std::vector<cue::Cue> cues;
    // Two hundred cues over four chunks of the list, triggers out of list order.
    for (int i = 0; i < 200; ++i) {
        // Stepping by 37 modulo 60 scatters the seconds: cues 1, 2 and 4 get 37, 14 and 28. Every
        // third cue has no trigger, and every eleventh is disabled if it has one.
        const int second = (i * 37) % 60;
        cues.push_back(cue_at("c" + std::to_string(i), i % 3 == 0 ? "" : "00:00:" + std::to_string(second) + ":00",
                              i % 11 != 0));
    }
    cues.push_back(cue_at("bad", "nonsense"));
    cue::CueList list(std::move(cues));
    TimecodeTriggerIndex index;
    // Captured by reference in the edits below, so the change to 30 fps also holds for the edit
    // after it, where the one remaining trigger lies at frame 30.
    TimecodeRate rate = TimecodeRate::fps25;

    struct Edit {
        const char* what;
        std::function<void()> apply;
    };
    const Edit edits[] = {
        {"none", [] {}},
        {"a trigger moves", [&] { list.modify(cue::CueId("c5"), [](cue::Cue& c) { c.timecode_trigger->timecode = "00:00:00:01"; }); }},
        {"a trigger goes", [&] { list.modify(cue::CueId("c7"), [](cue::Cue& c) { c.timecode_trigger.reset(); }); }},
        {"a trigger comes", [&] { list.modify(cue::CueId("c9"), [](cue::Cue& c) { c.timecode_trigger = cue::TimecodeTrigger{true, "00:00:30:00", {}}; }); }},
        {"a trigger is disabled", [&] { list.modify(cue::CueId("c10"), [](cue::Cue& c) { c.timecode_trigger->enabled = false; }); }},
        {"a name changes", [&] { list.modify(cue::CueId("c8"), [](cue::Cue& c) { c.name = "Name c8"; }); }},
        {"cues move", [&] { ASSERT_TRUE(list.move_cue_structural(cue::CueId("c150"), cue::CueId("c2"), cue::MovePosition::before)); }},
        {"a cue is added", [&] { list.push_back(cue_at("new", "00:00:12:00")); }},
        {"a cue is removed", [&] { list.remove_all_with_id(cue::CueId("c4")); }},
        {"the rate changes", [&] { rate = TimecodeRate::fps30; }},
        {"the list is replaced", [&] { list.assign(std::vector<cue::Cue>{cue_at("only", "00:00:01:00")}); }},
    };
    for (const Edit& edit : edits) {
        edit.apply();
        // The widest range covers every second used, since 59 s is frame 1475 at 25 fps and 1770
        // at 30. The others isolate a single frame, such as 25 in (24, 25], or must find nothing:
        // one has its ends reversed and one lies past the last trigger.
        for (const auto& [after, up_to] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                 {0, 2000}, {0, 1}, {24, 25}, {250, 900}, {1500, 1499}, {5000, 9000}}) {
            EXPECT_EQ(found(index, list, rate, after, up_to), walk(list, rate, after, up_to))
                << edit.what << " (" << after << ", " << up_to << "]";
        }
    }
}

// What comes next from a position: nearest first (list order within a
// frame), the lower end left out and the upper end in, no more than asked.
TEST(TimecodeTriggerIndex, UpcomingAreTheNearestFirstUpToTheLimit) {
    // At 25 fps the enabled triggers lie at frames 75, 25, 50 and 25. c1 and c3 tie and keep their
    // list order; c4 has no trigger, and c5, disabled at frame 35, must not appear.
    cue::CueList list(std::vector<cue::Cue>{cue_at("c0", "00:00:03:00"), cue_at("c1", "00:00:01:00"),
                                            cue_at("c2", "00:00:02:00"), cue_at("c3", "00:00:01:00"), cue_at("c4", ""),
                                            cue_at("c5", "00:00:01:10", false)});
    TimecodeTriggerIndex index;
    index.refresh(list, TimecodeRate::fps25);
    // From 25 both cues on that frame are left out, while an upper end of 50 still includes c2. A
    // limit of 2 keeps the nearest two, and an empty or reversed range gives an empty result.
    const struct {
        std::uint64_t after, up_to;
        std::size_t limit;
        std::vector<std::string> next;
    } cases[] = {
        {0, 2000, 10, {"c1@25", "c3@25", "c2@50", "c0@75"}},
        {25, 2000, 10, {"c2@50", "c0@75"}},
        {0, 50, 10, {"c1@25", "c3@25", "c2@50"}},
        {0, 2000, 2, {"c1@25", "c3@25"}},
        {50, 50, 10, {}},
        {80, 20, 10, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> next;
        for (const auto& hit : index.upcoming(c.after, c.up_to, c.limit))
            next.push_back(hit.cue_id.text + "@" + std::to_string(hit.trigger_frame));
        EXPECT_EQ(next, c.next) << "(" << c.after << ", " << c.up_to << "] limit " << c.limit;
    }
}

}  // namespace
}  // namespace tiberlin::core
