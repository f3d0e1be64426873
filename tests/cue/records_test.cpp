/*
 * Checks the JSON text a cue record keeps for the state, and the sequence that holds such records
 * and shares them between copies. The text tests compare a record's text with what the codec gives
 * through a value tree, and use data pointers to tell one kept text from two equal ones. The
 * larger sequence tests apply each edit both to a CueRecords and to a plain vector of the same
 * record pointers, then compare the two by position. Records are compared there by pointer, so a
 * rebuilt record with equal contents counts as different.
 */
#include "cue/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "cue/list.hpp"
#include "json/json.hpp"
#include "json/sorted_json_writer.hpp"
#include "util/bulk_arena.hpp"

namespace tiberlin::cue {
namespace {

// The name is put together before the id is moved from, because the moved string no longer has a
// known value. Fixed times keep cues from separate calls alike, and tests below count on names
// such as "Cue c1" for the id c1.
Cue plain(std::string id, CueType type = CueType::audio) {
    Cue c = Cue::make("Cue " + id, type);
    c.id = CueId(std::move(id));
    c.created_at = "2025-03-01T10:20:30+00:00";
    c.updated_at = c.created_at;
    return c;
}

// A cue with nested records, optional members, floats and texts that need
// escaping, so that an order or a number form the state text got wrong shows.
Cue rich(CueType type) {
    Cue c = plain("rich-" + std::string(json::spelling(type)), type);
    c.name = "Scène \"1\"\n\ttab \\ slash ♪";
    c.notes = "Cue notes\u0001 with a control character";
    c.parent_id = CueId("group-1");
    // Neither 0.3 nor 0.1 has an exact binary form. Printed as a double, 0.3f reads
    // 0.30000001192092896, so two writers agree here only if they treat floats alike.
    c.volume = 0.3f;
    c.manual_intensity = 0.1f;
    c.duration_ms = 180000;
    c.pre_wait_ms = 250;
    c.file_path = "/show/media/track.wav";
    c.semantic_tags = {SemanticTag::chorus, SemanticTag::intro};
    // X-Key stands before Accept, out of name order. Sorting applies to the members of an object,
    // not to the elements of a list, and a writer that mixed the two up would swap these.
    c.http_headers = {HttpHeader{"X-Key", "k"}, HttpHeader{"Accept", "*/*"}};
    c.http_url = "http://10.0.0.9/go?a=1&b=2";
    c.target_cue_id = CueId("other");
    TimelineMarker marker;
    marker.id = "m1";
    marker.name = "Drop";
    marker.time_ms = 61000;
    c.markers = {marker};
    c.audio_channel_map.reset();
    return c;
}

std::string codec_state_text(const Cue& c) {
    // How the state wrote a cue before records kept their text: through the
    // value tree, whose objects are in name order.
    return json::dump(json::to_value(c));
}

// The kinds are listed by hand, so a new CueType is covered only once it is added here. Twelve
// kinds with a plain and a rich cue each make 24 comparisons.
TEST(CueRecordText, StateTextIsWhatTheCodecWritesForEveryKind) {
    for (const CueType type :
         {CueType::group, CueType::audio, CueType::memo, CueType::wait, CueType::stop, CueType::osc, CueType::midi,
          CueType::http, CueType::image, CueType::video, CueType::call, CueType::timer}) {
        for (const Cue& c : {plain("p", type), rich(type)}) {
            const CueRecordPtr record = make_cue_record(c);
            EXPECT_EQ(record->state_text(), codec_state_text(c)) << json::spelling(type);
            // Asked again, the same text.
            EXPECT_EQ(record->state_text().data(), record->state_text().data());
        }
    }
}

// A batch's records and texts made in an arena: the same text for every
// kind, whether the record was made there or not, written once; a record
// written before keeps its text; and the texts outlive every other holder
// of the arena (a sanitized build sees a read of freed memory).
TEST(CueRecordText, TextsWrittenIntoAnArenaAreTheCodecsAndLiveWithTheirRecord) {
    auto arena = std::make_shared<util::BulkArena>(1 << 16);
    std::vector<CueRecordPtr> records;
    std::vector<std::string> expected;
    for (const CueType type : {CueType::group, CueType::audio, CueType::memo, CueType::osc, CueType::http,
                               CueType::image, CueType::video, CueType::timer}) {
        // Each cue yields two neighbouring records with the same expected text: the even index is
        // made in the arena, the odd one outside it. For the group kind, 0 and 1 are the plain cue
        // and 2 and 3 the rich one; the picks of records 0, 1 and 3 below rely on this order.
        for (const Cue& c : {plain("p", type), rich(type)}) {
            expected.push_back(codec_state_text(c));
            records.push_back(make_cue_record_in(arena, c));
            expected.push_back(codec_state_text(c));
            records.push_back(make_cue_record(c));
        }
    }
    // A record whose text was written the plain way keeps it.
    const std::string_view earlier = records[1]->state_text();
    // Read after the records are made and before any text is asked for with the arena, so that the
    // difference taken later counts texts alone and not what making the records used.
    const std::size_t before = arena->used();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view text = records[i]->state_text(arena);
        EXPECT_EQ(text, expected[i]) << i;
        // Equal data pointers mean that asking without the arena, or with it a second time,
        // returns the text already kept and writes no new one.
        EXPECT_EQ(records[i]->state_text().data(), text.data()) << i;
        EXPECT_EQ(records[i]->state_text(arena).data(), text.data()) << i;
    }
    EXPECT_EQ(records[1]->state_text().data(), earlier.data());
    std::size_t placed = 0;
    // Record 1 counts as zero because its text existed before the loop and took no room in the
    // arena. The sum must match exactly, so a text written twice, or padding between texts, would
    // fail the check.
    for (std::size_t i = 0; i < records.size(); ++i) placed += i == 1 ? 0 : expected[i].size();
    EXPECT_EQ(arena->used() - before, placed);

    // Drops the test's own hold on the arena. Once the vector is cleared too, only the two kept
    // records are left to keep the memory alive: record 0 was made in the arena, while record 3
    // was made outside and has only its text there.
    arena.reset();
    const std::vector<CueRecordPtr> kept = {records[0], records[3]};
    records.clear();
    EXPECT_EQ(kept[0]->state_text(), expected[0]);
    EXPECT_EQ(kept[1]->state_text(), expected[3]);
}

TEST(CueRecordText, ListsWriteTheRecordsTextOnlyToTheStateWriter) {
    // The plain cue between two rich ones makes the list writer join texts of different shapes,
    // separators included.
    CueList list(std::vector<Cue>{rich(CueType::audio), plain("b"), rich(CueType::http)});
    json::SortedJsonWriter sorted;
    json::Codec<CueList>::write(sorted, list);
    EXPECT_EQ(sorted.text(), json::dump(json::to_value(list)));
    // Files keep the declaration order the codec writes.
    EXPECT_EQ(json::to_text(list), json::to_text(CueList(list.cues().to_cues())));
    json::TextWriter compact(false);
    json::Codec<CueList>::write(compact, list);
    // With id as the first member the order cannot be by name, since other members of a cue sort
    // before it. The substr keeps a failure message short.
    EXPECT_TRUE(compact.text().starts_with(R"({"cues":[{"id":")")) << compact.text().substr(0, 40);
}

TEST(CueRecordText, ThreadsAskingAtOnceGetOneText) {
    const CueRecordPtr record = make_cue_record(rich(CueType::video));
    // Goes through the codec and not through the record, so the record's text is still unwritten
    // when the threads start and they compete to make it.
    const std::string expected = codec_state_text(record->cue());
    // Sized before the threads start: each one writes only its own element, and the vector must
    // not grow while they hold references into it.
    std::vector<std::string_view> seen(4);
    {
        std::vector<std::jthread> threads;
        // The index is captured by value because the loop variable changes while the threads run.
        // Leaving the block joins them all, and only then may the results be read.
        for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = record->state_text(); });
    }
    for (const std::string_view text : seen) {
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text.data(), seen.front().data());
    }
}

// A sequence of `n` cues c0 .. c(n-1).
CueRecords numbered(std::size_t n) {
    std::vector<CueRecordPtr> records;
    for (std::size_t i = 0; i < n; ++i) records.push_back(make_cue_record(plain("c" + std::to_string(i))));
    return CueRecords(records);
}

TEST(CueRecords, CopiesShareRecordsAndAnEditChangesOneCopyOnly) {
    // The sizes lie at and just past the chunk size, with a single cue and a longer sequence on
    // either side. The edited position n / 2 is 0 for one cue and 150 for 300.
    for (const std::size_t n : {std::size_t{1}, CueRecords::kChunkSize, CueRecords::kChunkSize + 1, std::size_t{300}}) {
        CueRecords original = numbered(n);
        const CueRecords copy = original;
        const std::size_t at = n / 2;
        Cue changed = original[at];
        changed.name = "Changed";
        original.set(at, make_cue_record(std::move(changed)));

        ASSERT_EQ(copy.size(), n);
        EXPECT_EQ(copy[at].name, "Cue c" + std::to_string(at)) << n;
        EXPECT_EQ(original[at].name, "Changed") << n;
        for (std::size_t i = 0; i < n; ++i) {
            if (i != at) {
                // Pointer equality: an edit may replace the record at its own position only, and
                // the others stay shared and are not copied.
                EXPECT_EQ(original.record(i), copy.record(i)) << n << " " << i;
            }
        }
        // Growing one copy leaves the other as it was.
        original.insert(original.size(), {make_cue_record(plain("extra"))});
        EXPECT_EQ(copy.size(), n);
        EXPECT_EQ(original.size(), n + 1);
        EXPECT_EQ(original.back().id, CueId("extra"));
    }
}

TEST(CueRecords, IsARandomAccessRangeOfCues) {
    static_assert(std::ranges::random_access_range<const CueRecords>);
    const CueRecords records = numbered(150);
    const auto it = std::ranges::find(records, CueId("c130"), &Cue::id);
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it - records.begin(), 130);
    EXPECT_EQ(records.begin()[70].id, CueId("c70"));
    // Ids of three characters are c10 to c99, which makes 90. Those of c0 to c9 have two
    // characters and those from c100 on have four.
    EXPECT_EQ(std::ranges::count_if(records, [](const Cue& c) { return c.id.text.size() == 3; }), 90);
    std::vector<CueId> last;
    for (const Cue& c : records | std::views::drop(148)) last.push_back(c.id);
    EXPECT_EQ(last, (std::vector<CueId>{CueId("c148"), CueId("c149")}));
    EXPECT_EQ(CueRecords(records.flat()), records.to_cues());
}

TEST(CueRecords, TakingCuesMovesWhatNoOneElseHolds) {
    CueRecords records = numbered(3);
    // This second holder, taken before the cues are, makes record 1 one that must be copied out.
    // Moving from it would leave the shared cue without its name, which the last check would show.
    const CueRecordPtr shared = records.record(1);
    std::vector<Cue> taken = records.take_cues();
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[1].name, "Cue c1");
    EXPECT_EQ(shared->cue().name, "Cue c1");
}

// The records a sequence should hold, kept as a plain vector beside it.
using Oracle = std::vector<CueRecordPtr>;

// What two sequences claim to share at their ends is the same records.
void expect_shared_ends_alike(const CueRecords& a, const CueRecords& b, const std::string& step) {
    // The counts may fall short of what is really shared; only a claim that goes too far fails.
    // Both are checked against the shorter sequence first, so that the loops below stay in range.
    const std::size_t head = a.shared_head(b);
    const std::size_t tail = a.shared_tail(b);
    ASSERT_LE(head, std::min(a.size(), b.size())) << step;
    ASSERT_LE(tail, std::min(a.size(), b.size())) << step;
    for (std::size_t k = 0; k < head; ++k) ASSERT_EQ(a.record(k), b.record(k)) << step << " head " << k;
    // Counts from the back, so k = 1 compares the last records even when the sequences differ in
    // length.
    for (std::size_t k = 1; k <= tail; ++k) {
        ASSERT_EQ(a.record(a.size() - k), b.record(b.size() - k)) << step << " tail " << k;
    }
}

void expect_holds(const CueRecords& records, const Oracle& expected, const std::string& step) {
    ASSERT_EQ(records.size(), expected.size()) << step;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(records.record(i), expected[i]) << step << " at " << i;
        // The serial looked up by position must be that of the record found there, so both lookups
        // have to follow every edit.
        ASSERT_EQ(records.serial(i), expected[i]->serial()) << step << " at " << i;
    }
    EXPECT_EQ(records.flat(), expected) << step;
}

std::vector<CueRecordPtr> fresh(const std::string& prefix, std::size_t n) {
    std::vector<CueRecordPtr> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(make_cue_record(plain(prefix + std::to_string(i))));
    return out;
}

TEST(CueRecords, InsertionsAndRemovalsAnywhereKeepTheOrderAndLeaveCopiesAsTheyWere) {
    struct Edit {
        const char* name;
        std::size_t begin;  // replaced range [begin, end), as a share of the size in 1/8
        std::size_t end;
        std::size_t added;
    };
    // The edits run one after another on the same sequence, so each starts from the size the last
    // one left. From 1000 cues the first four give 1001, 1002, 1003 and 1153.
    const std::vector<Edit> edits = {
        {"one at the start", 0, 0, 1},      {"one in the middle", 4, 4, 1}, {"one at the end", 8, 8, 1},
        {"a run in the middle", 3, 3, 150}, {"a range for fewer", 2, 5, 3}, {"a range for more", 5, 6, 400},
        {"the front removed", 0, 1, 0},     {"the back removed", 7, 8, 0},  {"all but the ends removed", 1, 7, 0},
        {"everything for a few", 0, 8, 5},
    };
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{1000}}) {
        CueRecords records(fresh("c", n));
        Oracle oracle = records.flat();
        for (const Edit& edit : edits) {
            const std::string step = std::string(edit.name) + " of " + std::to_string(n);
            const std::size_t size = oracle.size();
            // Eighths are rounded down, and 8 gives exactly the size. With 1153 cues, "a range for
            // fewer" replaces [288, 720), taking out 432 records and putting in 3.
            const std::size_t begin = size * edit.begin / 8;
            const std::size_t end = size * edit.end / 8;
            const CueRecords copy = records;
            const Oracle before = oracle;
            std::vector<CueRecordPtr> with = fresh(std::string(edit.name) + " ", edit.added);
            oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(begin),
                         oracle.begin() + static_cast<std::ptrdiff_t>(end));
            oracle.insert(oracle.begin() + static_cast<std::ptrdiff_t>(begin), with.begin(), with.end());
            records.replace(begin, end, std::move(with));
            expect_holds(records, oracle, step);
            expect_holds(copy, before, step + " (the copy)");
            // What both share ends before the edit and starts after it.
            expect_shared_ends_alike(records, copy, step);
            // Every record occurs once and each edit changes something, so a shared head that
            // reached past the start of the edit, or a shared tail that reached into the replaced
            // range, would pair different records.
            EXPECT_LE(records.shared_head(copy), begin) << step;
            EXPECT_LE(records.shared_tail(copy), size - end) << step;
        }
    }
}

TEST(CueRecords, ALongRunOfEditsMatchesAPlainVector) {
    // Edits of every kind at spread positions: chunks split, merge and
    // shrink, and positions are found through them after each.
    std::uint64_t state = 7;
    // A generator with a fixed seed, so a failing round comes back on every run. The unsigned
    // product wraps by definition, and the shift drops the low bits, which repeat after short
    // periods in such a generator. An empty range gives 0.
    const auto next = [&](std::size_t below) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return below == 0 ? std::size_t{0} : static_cast<std::size_t>((state >> 33) % below);
    };
    CueRecords records(fresh("c", 700));
    Oracle oracle = records.flat();
    for (int round = 0; round < 600; ++round) {
        const std::string step = "round " + std::to_string(round);
        const CueRecords before = records;
        const Oracle before_oracle = oracle;
        switch (next(5)) {
            case 0: {  // a run inserted
                const std::size_t at = next(oracle.size() + 1);
                // Half of the draws give a run of 1 to 3 records and half one of 1 to 90, so both
                // small and large insertions occur.
                std::vector<CueRecordPtr> with = fresh(step + " ", 1 + next(next(2) ? 3 : 90));
                oracle.insert(oracle.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
                records.insert(at, std::move(with));
                break;
            }
            case 1: {  // scattered removals
                std::vector<std::size_t> gone;
                const std::size_t count = 1 + next(12);
                for (std::size_t k = 0; k < count && !oracle.empty(); ++k) gone.push_back(next(oracle.size()));
                // The same position can be drawn twice; it is kept once, in ascending order.
                std::sort(gone.begin(), gone.end());
                gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
                // The vector is erased from the back so that the remaining positions stay valid:
                // for 2 and 5, removing 2 first would make 5 name the old 6. The sequence takes
                // all the positions at once, as they were before the removal.
                for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
                    oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(*it));
                }
                records.erase(gone);
                break;
            }
            case 2: {  // a run removed
                // Leaves the switch only; the checks after it still run for this round.
                if (oracle.empty()) break;
                const std::size_t at = next(oracle.size());
                const std::size_t end = std::min(oracle.size(), at + 1 + next(150));
                std::vector<std::size_t> gone;
                for (std::size_t p = at; p < end; ++p) gone.push_back(p);
                oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(at),
                             oracle.begin() + static_cast<std::ptrdiff_t>(end));
                records.erase(gone);
                break;
            }
            case 3: {  // records replaced in place: exactly those are told as replaced
                std::vector<std::size_t> changed;
                for (std::size_t k = 0; k < 3 && !oracle.empty(); ++k) changed.push_back(next(oracle.size()));
                std::sort(changed.begin(), changed.end());
                changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
                for (const std::size_t p : changed) {
                    oracle[p] = make_cue_record(plain(step + " set " + std::to_string(p)));
                    records.set(p, oracle[p]);
                }
                std::vector<std::size_t> told;
                // The comparison with the drawn positions is by order as well, so they must be
                // told ascending and once each.
                records.for_each_replaced(before, [&](std::size_t p) { told.push_back(p); });
                EXPECT_EQ(told, changed) << step;
                break;
            }
            default:  // grown at the end
                oracle.push_back(make_cue_record(plain(step + " pushed")));
                records.insert(records.size(), {oracle.back()});
                break;
        }
        expect_holds(records, oracle, step);
        expect_holds(before, before_oracle, step + " (the copy)");
        expect_shared_ends_alike(records, before, step);
        // A failed ASSERT inside a helper returns from that helper alone, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
}

TEST(CueRecords, ReplacedRecordsAreToldAcrossSequencesLaidOutApart) {
    // Two sequences of the same records whose chunks lie differently (one
    // was built whole, the other grew through edits): only the positions
    // whose records differ are told, whatever the layout.
    const Oracle base = fresh("c", 500);
    // Built out of order: records 0 to 99 first, then 300 to 499 behind them, then 100 to 299 put
    // in between at position 100. The order ends up as in the base, with seams at 100 and 300.
    CueRecords edited(Oracle(base.begin(), base.begin() + 100));
    edited.insert(100, Oracle(base.begin() + 300, base.end()));
    edited.insert(100, Oracle(base.begin() + 100, base.begin() + 300));
    ASSERT_EQ(edited.flat(), base);
    CueRecords whole(base);
    std::vector<std::size_t> told;
    edited.for_each_replaced(whole, [&](std::size_t p) { told.push_back(p); });
    EXPECT_TRUE(told.empty());

    // Covers both ends, neighbours such as 63 and 64, and 299 and 300 on the two sides of a seam.
    const std::vector<std::size_t> changed = {0, 63, 64, 150, 299, 300, 499};
    for (const std::size_t p : changed) edited.set(p, make_cue_record(plain("new " + std::to_string(p))));
    edited.for_each_replaced(whole, [&](std::size_t p) { told.push_back(p); });
    EXPECT_EQ(told, changed);
    // The callback appends, so the positions of the first direction must go before the same
    // question is asked the other way round.
    told.clear();
    whole.for_each_replaced(edited, [&](std::size_t p) { told.push_back(p); });
    EXPECT_EQ(told, changed);
}

}  // namespace
}  // namespace tiberlin::cue
