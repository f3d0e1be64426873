// Batch edits applied a slice at a time, with the tick run between two
// slices, against the same batch applied in one go: the same cues, events,
// result and journal entry, one undo that takes the whole batch back; and a
// refused batch that changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/list.hpp"
#include "support/engine_test_view.hpp"
#include "support/show_document_view.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;

// Two engines made alike (clock, seeded ids), each with its event outbox:
// one applies a batch in one go, the other in slices.
struct Twin {
    // Member order matters here: the initialisers run from top to bottom, so the engine is made
    // from h before the outbox attaches to it, and destruction goes the other way round, outbox
    // first.
    Harness h;
    std::unique_ptr<Engine> engine = h.make();
    Outbox outbox = Outbox::attach(*engine);

    // Empties the outbox as it reads, so a second call sees only what was emitted since the first.
    // The tests use it both to throw away setup events and to collect the ones they compare.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : outbox.drain()) out.push_back(describe_event(e));
        return out;
    }
};

// Matches whole lines, not substrings, so "cue_stopped w" does not count an event for another cue
// whose id starts with w. The cast gives an unsigned result that compares cleanly with literals
// such as 1u.
std::size_t count(const std::vector<std::string>& seen, std::string_view line) {
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), line));
}

// Writes each cue as its id, plus "<" and the parent's id when it has one: a1 inside g1 becomes
// "a1<g1". Comparing two such lists checks order and nesting while leaving other fields, such as
// times and names, out of it.
std::vector<std::string> ids_of(const std::vector<cue::Cue>& cues) {
    std::vector<std::string> out;
    for (const cue::Cue& c : cues) out.push_back(c.id.text + (c.parent_id ? "<" + c.parent_id->text : ""));
    return out;
}

// Eight cues in list order g1, a1, a2, g2, w, m, call, t, with children directly after their
// group. Other tests rely on this order: m sits at index 5, and a1, a2 and w can be reached
// through their groups.
std::vector<cue::Cue> grouped_show() {
    cue::Cue wait = make_cue("w", CueType::wait, "W");
    wait.duration_ms = 60'000;
    return {group("g1", cue::GroupMode::sequential), child_of(make_cue("a1", CueType::memo, "A1"), "g1"),
            child_of(make_cue("a2", CueType::memo, "A2"), "g1"), group("g2", cue::GroupMode::sequential),
            child_of(wait, "g2"), make_cue("m", CueType::memo, "M"), make_cue("call", CueType::call, "Call"),
            make_cue("t", CueType::memo, "T")};
}

// Fourteen items, which is where the label "Create 14 cues" comes from. Items 6, 8, 10, 12 and 13
// keep the plain memo defaults and name no place, so they mix unplaced cues in among the placed
// ones. Run against the empty show, the ids named here match nothing that was there beforehand.
std::vector<CueCreateItem> create_items() {
    std::vector<CueCreateItem> items(14);
    for (std::size_t k = 0; k < items.size(); ++k) {
        items[k].name = "n" + std::to_string(k);
        items[k].cue_type = CueType::memo;
    }
    items[0].insert_after_id = CueId("g1");
    items[1].cue_type = CueType::audio;  // its file is missing: a readiness event
    items[1].media_field = MediaPathField::file_path;
    items[1].media_path = "/missing/n1.wav";
    items[2].cue_type = CueType::group;
    items[2].parent_id = CueId("g2");
    items[3].insert_before_id = CueId("m");
    items[4].cue_type = CueType::osc;
    // Names both a parent and a neighbour that agree: a2 is the last child of g1 in grouped_show.
    items[5].parent_id = CueId("g1");
    items[5].insert_after_id = CueId("a2");
    items[7].cue_type = CueType::audio;  // looked at before the edit
    items[7].media_field = MediaPathField::file_path;
    items[7].media_path = "/missing/n7.wav";
    // Facts handed in with the item instead of read from the file: the path is missing, yet the
    // created cue must still end up with a duration of 4321 ms, which the test checks on record 7.
    items[7].media_probed = true;
    items[7].media_length_ms = 4321;
    // No cue has this id. The batch must still succeed and return a record for the item, placed
    // the same way in slices as in one go.
    items[9].insert_before_id = CueId("nowhere");
    // a1 is a memo, not a group, so this asks for a parent of the wrong kind. As with the unknown
    // neighbour, the test expects the item to be accepted and both ways to treat it alike.
    items[11].parent_id = CueId("a1");
    return items;
}

// What the tick may do between two slices: run the timers, and renew a
// cue's record without changing it (as a job's result does).
void tick_between(Engine& engine) {
    testing_view(engine).process_timers();
    // modify_at(0) needs a first cue, and a deletion may leave none between slices.
    if (engine.show().cue_list().empty()) return;
    // Two separate edits whose sum is nothing: the name gains a "!" and then loses it. The content
    // ends equal to the other twin's, so the final comparison still holds, but the first cue has
    // been written twice while the batch is under way.
    engine.show().edit_cue_list().modify_at(0, [](cue::Cue& c) { c.name += "!"; });
    engine.show().edit_cue_list().modify_at(0, [](cue::Cue& c) { c.name.pop_back(); });
}

template <class Batch>
void apply_in_slices(Engine& engine, Batch& batch, std::size_t slice, bool tick) {
    // The second done() check keeps the tick strictly between slices, so nothing runs after the
    // last one and before finish. A batch that fits in one slice therefore never sees a tick, even
    // when the case asks for it.
    while (!batch.done()) {
        batch.apply(engine, slice);
        if (tick && !batch.done()) tick_between(engine);
    }
}

struct SliceCase {
    std::size_t slice;
    bool tick;
    bool empty_show;
};

// With 14 items, a slice of 4 goes in as 4, 4, 4 and 2, giving three gaps for the tick; a slice of
// 1 gives thirteen; a slice of 100 takes the batch at once and gives none. The two cases with the
// last flag set start from an empty show.
constexpr SliceCase kSliceCases[] = {
    {1, false, false}, {1, true, false}, {4, true, false}, {5, true, true}, {1, true, true}, {100, true, false},
};

TEST(CueBatches, CreateManyInSlicesGivesWhatOneGoGives) {
    for (const SliceCase& c : kSliceCases) {
        SCOPED_TRACE(::testing::Message() << "slice " << c.slice << " tick " << c.tick << " empty " << c.empty_show);
        // Fresh twins for each case: the seeded ids start again from the same point, and the
        // journal starts empty, so the size of 1 checked below counts this batch alone.
        Twin whole, sliced;
        const std::vector<cue::Cue> show = c.empty_show ? std::vector<cue::Cue>{} : grouped_show();
        for (Twin* t : {&whole, &sliced}) {
            t->engine->show().edit_cue_list().assign(show);
            t->engine->sync_state();
            // Drops whatever the setup emitted, so the event comparison below covers the batch and
            // nothing before it.
            t->events();
        }
        const std::vector<CueCreateItem> items = create_items();

        const auto one_go = testing_view(*whole.engine).cue_create_many(items);
        ASSERT_TRUE(one_go.has_value());
        auto batch = CueCreateBatch::begin(*sliced.engine, items);
        ASSERT_TRUE(batch.has_value());
        apply_in_slices(*sliced.engine, *batch, c.slice, c.tick);
        // finish comes after done() has turned true. Its records follow the order of the items,
        // not their places in the list, which is why the loop below can compare them index by
        // index.
        const std::vector<cue::CueRecordPtr> in_slices = batch->finish(*sliced.engine);

        ASSERT_EQ(in_slices.size(), items.size());
        // Compares the cues behind the pointers, since each engine holds records of its own and
        // the pointers themselves would differ.
        for (std::size_t k = 0; k < items.size(); ++k) EXPECT_EQ(in_slices[k]->cue(), (*one_go)[k]->cue()) << k;
        EXPECT_EQ(sliced.engine->show().cue_list().cues().to_cues(), whole.engine->show().cue_list().cues().to_cues());
        // Equal as ordered lists, so slicing may not add, drop or reorder an event; an update sent
        // once per slice would show up here.
        EXPECT_EQ(sliced.events(), whole.events());
        EXPECT_EQ(in_slices[7]->cue().duration_ms, 4321u);
        EXPECT_EQ(testing_view(*sliced.engine).playback().armed_cue_id(),
                  testing_view(*whole.engine).playback().armed_cue_id());

        ASSERT_EQ(sliced.engine->show().journal().size(), 1u);
        const JournalEntry& entry = sliced.engine->show().journal().entries().back();
        const JournalEntry& expected = whole.engine->show().journal().entries().back();
        EXPECT_EQ(entry.label, expected.label);
        EXPECT_EQ(entry.label, "Create 14 cues");
        EXPECT_EQ(entry.cue_ids, expected.cue_ids);
        // One undo takes every created cue back.
        ASSERT_TRUE(sliced.engine->undo().has_value());
        // Compares whole cues against the starting show, so fields that the inserts may have
        // touched on existing cues must be back as well, not just the ids.
        EXPECT_EQ(sliced.engine->show().cue_list().cues().to_cues(), show);
    }
}

// The deletion's cues in an order that puts a Call cue's target in an
// earlier slice than the Call cue waiting for it.
const std::vector<CueId> kDoomed{CueId("t"), CueId("g1"), CueId("m"), CueId("call"), CueId("g2")};

void prepare_deletion(Engine& engine) {
    engine.show().edit_cue_list().assign(grouped_show());
    const util::MonoTime now = engine.environment().clock->now_mono();
    // Gives w a live run of the same 60'000 ms as its duration. w is not named in kDoomed; it goes
    // because its parent g2 does, so its run has to be stopped through the group.
    testing_view(engine).playback().timers().start_run(CueId("w"), timer_at(now, CuePhase::running, 0, 60'000, 0));
    // The Call cue now waits for t to complete. t comes first in kDoomed and call fourth, so with
    // a slice of 1 the wait outlives its target across several ticks.
    testing_view(engine).playback().wait_for_call(CueId("call"),
                                                  WaitingCall{CueId("t"), now, cue::CallMode::wait_for_completion});
    triggers::TriggerMapping mapping;
    mapping.id = "to-a2";
    // Aims at a2, a child of g1 that the deletion does not name, so the mapping goes away only if
    // the cleanup covers the children of a deleted group. Arming a1 below does the same for the
    // armed cue.
    mapping.target = triggers::TriggerTarget{triggers::InternalCueTarget{CueId("a2")}};
    ShowDocumentTestView::control_mappings(engine.show()).push_back(mapping);
    testing_view(engine).playback().arm(CueId("a1"));
    engine.sync_state();
}

TEST(CueBatches, DeleteManyInSlicesGivesWhatOneGoGives) {
    for (const SliceCase& c : kSliceCases) {
        // An empty show has nothing to delete, and prepare_deletion fills the list in any case, so
        // the two empty cases are passed over and four remain.
        if (c.empty_show) continue;
        SCOPED_TRACE(::testing::Message() << "slice " << c.slice << " tick " << c.tick);
        Twin whole, sliced;
        for (Twin* t : {&whole, &sliced}) {
            prepare_deletion(*t->engine);
            t->events();
        }

        ASSERT_TRUE(testing_view(*whole.engine).delete_many_cues(kDoomed).has_value());
        auto batch = CueDeleteBatch::begin_many(*sliced.engine, kDoomed);
        ASSERT_TRUE(batch.has_value());
        // The tick between slices must not take the Call cue, whose target
        // went first, for a finished call.
        apply_in_slices(*sliced.engine, *batch, c.slice, c.tick);
        batch->finish(*sliced.engine);

        EXPECT_TRUE(sliced.engine->show().cue_list().empty());
        // Kept in a local because reading empties the outbox; the comparison and both counts need
        // the same list.
        const std::vector<std::string> events = sliced.events();
        EXPECT_EQ(events, whole.events());
        // Exactly one stop for the waiting call: the batch stops it once, and a tick between
        // slices neither ends it early nor adds a second stop.
        EXPECT_EQ(count(events, "cue_stopped call"), 1u);
        EXPECT_EQ(count(events, "cue_stopped w"), 1u);
        EXPECT_TRUE(testing_view(*sliced.engine).playback().waiting_calls().empty());
        EXPECT_TRUE(testing_view(*sliced.engine).playback().timers().empty());
        EXPECT_TRUE(sliced.engine->show().control_mappings().empty());
        EXPECT_FALSE(testing_view(*sliced.engine).playback().armed_cue_id().has_value());

        ASSERT_EQ(sliced.engine->show().journal().size(), 1u);
        const JournalEntry& entry = sliced.engine->show().journal().entries().back();
        // The label counts the five ids asked for, not the eight cues that leave the list with the
        // groups' children.
        EXPECT_EQ(entry.label, "Delete 5 cues");
        EXPECT_EQ(entry.cue_ids, whole.engine->show().journal().entries().back().cue_ids);
        // One undo brings every cue back, and the mapping.
        ASSERT_TRUE(sliced.engine->undo().has_value());
        // Compares ids and parents rather than whole cues, because grouped_show() is built anew
        // here and its creation times need not match those of the cues that were deleted.
        EXPECT_EQ(ids_of(sliced.engine->show().cue_list().cues().to_cues()), ids_of(grouped_show()));
        EXPECT_EQ(sliced.engine->show().control_mappings().size(), 1u);
    }
}

TEST(CueBatches, ARefusedBatchChangesNothing) {
    Twin t;
    prepare_deletion(*t.engine);
    t.events();
    // Locked after the setup, so the show already holds a wait, a mapping and an armed cue that a
    // partly applied batch could have disturbed.
    t.engine->show().set_locked(true);
    // Taken after the lock is set, so the later comparison measures the two begin calls and
    // nothing else. The refusal has to come from begin itself: no slice is ever applied in this
    // test.
    const std::uint64_t version = t.engine->show().cue_list().version();

    const auto created = CueCreateBatch::begin(*t.engine, create_items());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), "Show is locked");
    const auto deleted = CueDeleteBatch::begin_many(*t.engine, kDoomed);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(), "Show is locked");

    EXPECT_EQ(t.engine->show().cue_list().version(), version);
    EXPECT_EQ(t.engine->show().journal().size(), 0u);
    EXPECT_EQ(testing_view(*t.engine).playback().waiting_calls().size(), 1u);
    EXPECT_EQ(t.engine->show().control_mappings().size(), 1u);
    EXPECT_EQ(testing_view(*t.engine).playback().armed_cue_id(), CueId("a1"));
    EXPECT_TRUE(t.events().empty());
}

// What else may happen between two slices: a cue's collapsed flag toggled
// and back, which the list counts as a change of shape.
void reshape_between(Engine& engine) {
    if (engine.show().cue_list().empty()) return;
    // The flag ends where it began, so the sliced twin can still be compared cue by cue with the
    // one that was never reshaped. The two changes of shape fall while the batch is half applied,
    // and its remaining cues must still land in the right places.
    engine.show().edit_cue_list().modify_at(0, [](cue::Cue& c) { c.collapsed = !c.collapsed; });
    engine.show().edit_cue_list().modify_at(0, [](cue::Cue& c) { c.collapsed = !c.collapsed; });
}

// The clipboard: a group with two children, a Call cue aimed at one of
// them, a cue whose parent was not copied, and a loose memo.
std::vector<cue::Cue> clipboard() {
    cue::Cue start = make_cue("cs", CueType::call, "Call");
    // The target is itself on the clipboard, two cues ahead of the Call cue, so with small slices
    // the pair is inserted in different slices.
    start.call_target_cue_id = CueId("ca");
    return {group("cg", cue::GroupMode::sequential), child_of(make_cue("ca", CueType::memo, "CA"), "cg"),
            child_of(make_cue("cb", CueType::memo, "CB"), "cg"), start,
            child_of(make_cue("co", CueType::memo, "Orphan"), "elsewhere"), make_cue("cm", CueType::memo, "CM")};
}

struct CopyCase {
    std::size_t slice;
    bool tick;
    bool reshape;
};

// The clipboard holds six cues, so a slice of 4 leaves one gap, a slice of 2 leaves two and a
// slice of 1 leaves five. A slice of 100 takes the whole batch, so its tick and reshape flags have
// no gap to act in.
constexpr CopyCase kCopyCases[] = {
    {1, false, false}, {1, true, false}, {2, true, false}, {4, true, true}, {1, true, true}, {100, true, true},
};

// Applies the built batch in slices with whatever the case puts between.
void apply_copies(Engine& engine, CueCopyBatch& batch, const CopyCase& c) {
    // A copy batch has a step the create and delete batches lack: build comes once, after begin
    // and before the first apply. It takes no engine, unlike apply and finish.
    batch.build();
    while (!batch.done()) {
        batch.apply(engine, c.slice);
        if (batch.done()) break;
        if (c.tick) tick_between(engine);
        if (c.reshape) reshape_between(engine);
    }
}

// Copies the cues out of their records, because the one-go paste and duplicate calls return plain
// cues and the two lists are compared by value.
std::vector<cue::Cue> cues_of(const std::vector<cue::CueRecordPtr>& records) {
    std::vector<cue::Cue> out;
    for (const cue::CueRecordPtr& record : records) out.push_back(record->cue());
    return out;
}

TEST(CueBatches, PasteInSlicesGivesWhatOneGoGives) {
    struct Place {
        std::optional<CueId> target;
        cue::MovePosition position;
    };
    // Covers no target at all, a group as target from before, after and inside, and a child as
    // target, where the pasted cues go in among the children of g1. Five places times six cases
    // makes thirty runs, each with new twins.
    const Place places[] = {{std::nullopt, cue::MovePosition::after},
                            {CueId("g1"), cue::MovePosition::after},
                            {CueId("a2"), cue::MovePosition::before},
                            {CueId("g2"), cue::MovePosition::inside},
                            {CueId("g1"), cue::MovePosition::before}};
    for (const Place& place : places) {
        for (const CopyCase& c : kCopyCases) {
            SCOPED_TRACE(::testing::Message() << "target " << (place.target ? place.target->text : "-") << " position "
                                              << static_cast<int>(place.position) << " slice " << c.slice << " tick "
                                              << c.tick << " reshape " << c.reshape);
            // Made once: a cue takes its creation time from the real clock.
            const std::vector<cue::Cue> show = grouped_show();
            const std::vector<cue::Cue> copied = clipboard();
            Twin whole, sliced;
            for (Twin* t : {&whole, &sliced}) {
                t->engine->show().edit_cue_list().assign(show);
                t->engine->sync_state();
                t->events();
            }
            const auto one_go = testing_view(*whole.engine).paste_cues(copied, place.target, place.position);
            // The streamed text is evaluated only when the assertion fails, so error() is not
            // called on a result that holds a value.
            ASSERT_TRUE(one_go.has_value()) << one_go.error();
            auto batch = CueCopyBatch::begin_paste(*sliced.engine, copied, place.target, place.position);
            ASSERT_TRUE(batch.has_value());
            apply_copies(*sliced.engine, *batch, c);
            const std::vector<cue::Cue> pasted = cues_of(batch->finish(*sliced.engine));

            EXPECT_EQ(pasted, *one_go);
            // Implied by the full comparison that follows, but on a wrong order or parent it fails
            // with a short list of ids.
            EXPECT_EQ(ids_of(sliced.engine->show().cue_list().cues().to_cues()),
                      ids_of(whole.engine->show().cue_list().cues().to_cues()));
            EXPECT_EQ(sliced.engine->show().cue_list().cues().to_cues(), whole.engine->show().cue_list().cues().to_cues());
            EXPECT_EQ(sliced.events(), whole.events());
            ASSERT_EQ(sliced.engine->show().journal().size(), 1u);
            EXPECT_EQ(sliced.engine->show().journal().entries().back().label, "Paste 6 cues");
            EXPECT_EQ(sliced.engine->show().journal().entries().back().cue_ids,
                      whole.engine->show().journal().entries().back().cue_ids);
            ASSERT_TRUE(sliced.engine->undo().has_value());
            EXPECT_EQ(sliced.engine->show().cue_list().cues().to_cues(), show);
        }
    }
}

TEST(CueBatches, DuplicateManyInSlicesGivesWhatOneGoGives) {
    // a1 goes with g1; the rest are roots of their own, in the order given.
    const std::vector<CueId> roots{CueId("m"), CueId("g1"), CueId("a1"), CueId("g2"), CueId("t")};
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(::testing::Message() << "slice " << c.slice << " tick " << c.tick << " reshape " << c.reshape);
        const std::vector<cue::Cue> show = grouped_show();
        Twin whole, sliced;
        for (Twin* t : {&whole, &sliced}) {
            t->engine->show().edit_cue_list().assign(show);
            t->engine->sync_state();
            t->events();
        }
        const auto one_go = testing_view(*whole.engine).duplicate_many_cues(roots);
        ASSERT_TRUE(one_go.has_value()) << one_go.error();
        auto batch = CueCopyBatch::begin_duplicate(*sliced.engine, roots);
        ASSERT_TRUE(batch.has_value());
        apply_copies(*sliced.engine, *batch, c);
        const std::vector<cue::Cue> copies = cues_of(batch->finish(*sliced.engine));

        EXPECT_EQ(copies, *one_go);
        EXPECT_EQ(ids_of(sliced.engine->show().cue_list().cues().to_cues()),
                  ids_of(whole.engine->show().cue_list().cues().to_cues()));
        EXPECT_EQ(sliced.engine->show().cue_list().cues().to_cues(), whole.engine->show().cue_list().cues().to_cues());
        EXPECT_EQ(sliced.events(), whole.events());
        ASSERT_EQ(sliced.engine->show().journal().size(), 1u);
        ASSERT_TRUE(sliced.engine->undo().has_value());
        EXPECT_EQ(sliced.engine->show().cue_list().cues().to_cues(), show);
    }
}

// A paste of a thousand cues goes in in several slices, the tick between
// them, and is still one step of undo.
TEST(CueBatches, AThousandPastedCuesAreOneUndoStep) {
    Twin t;
    const std::vector<cue::Cue> show = grouped_show();
    t.engine->show().edit_cue_list().assign(show);
    std::vector<cue::Cue> cues;
    for (int i = 0; i < 1000; ++i) cues.push_back(make_cue("p" + std::to_string(i), CueType::memo, "P"));
    // m is at index 5, so the pasted cues take indexes 5 to 1004 and m moves to 1005.
    auto batch = CueCopyBatch::begin_paste(*t.engine, cues, CueId("m"), cue::MovePosition::before);
    ASSERT_TRUE(batch.has_value());
    batch->build();
    std::size_t slices = 0;
    while (!batch->done()) {
        batch->apply(*t.engine, kBatchSliceItems);
        ++slices;
        // Unlike the helpers above, this loop also ticks after the last slice, so finish must cope
        // with a tick that comes just before it.
        tick_between(*t.engine);
    }
    EXPECT_EQ(batch->finish(*t.engine).size(), 1000u);
    // Ties the test to the slice size: 1000 cues take four full-sized slices only while
    // kBatchSliceItems is between 250 and 333. Changing that constant may mean changing this
    // number.
    EXPECT_EQ(slices, 4u);
    EXPECT_EQ(t.engine->show().cue_list().size(), show.size() + 1000);
    EXPECT_EQ(t.engine->show().cue_list().position_of(CueId("m")), 5u + 1000u);
    EXPECT_EQ(t.engine->show().journal().size(), 1u);
    ASSERT_TRUE(t.engine->undo().has_value());
    EXPECT_EQ(t.engine->show().cue_list().cues().to_cues(), show);
    // The single undo has used up the history, so no second step is left over from any of the
    // slices.
    EXPECT_FALSE(t.engine->show().journal().can_undo());
}

TEST(CueBatches, RelinksInSlicesAreOneJournalEntry) {
    Twin t;
    std::vector<cue::Cue> show;
    std::vector<MediaRelinkUpdate> updates;
    // Six hundred cues, each with one update from /gone/ to /new/. The last, a599, is the one
    // looked up later, so the check reaches the end of the final slice.
    for (int i = 0; i < 600; ++i) {
        const std::string id = "a" + std::to_string(i);
        show.push_back(media_cue(id, CueType::audio, "/gone/" + id + ".wav"));
        updates.push_back({CueId(id), "/new/" + id + ".wav", MediaPathField::file_path, MediaFileFacts{}});
    }
    // The stored path again changes nothing and is not counted.
    updates.push_back({CueId("a3"), "/new/a3.wav", MediaPathField::file_path, MediaFileFacts{}});
    t.engine->show().edit_cue_list().assign(show);
    auto batch = MediaRelinkBatch::begin(*t.engine, updates, "cue.relink_media_many", "Relink media");
    ASSERT_TRUE(batch.has_value());
    while (!batch->done()) {
        batch->apply(*t.engine, kBatchSliceItems);
        tick_between(*t.engine);
    }
    // 601 updates went in, but the second one for a3 finds the path already set by the first, so
    // 600 records come back.
    EXPECT_EQ(batch->finish(*t.engine).size(), 600u);
    EXPECT_EQ(t.engine->show().cue_list().find(CueId("a599"))->file_path, "/new/a599.wav");
    // One list update for the whole batch, however many slices it took. The outbox was not drained
    // after the setup, so this count also covers the assign above.
    EXPECT_EQ(count(t.events(), "cue_list_updated"), 1u);
    ASSERT_EQ(t.engine->show().journal().size(), 1u);
    ASSERT_TRUE(t.engine->undo().has_value());
    EXPECT_EQ(t.engine->show().cue_list().find(CueId("a599"))->file_path, "/gone/a599.wav");
}

}  // namespace
}  // namespace tiberlin::core::testing
