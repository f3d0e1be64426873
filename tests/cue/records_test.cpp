#include "cue/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "json/sorted_json_writer.hpp"
#include "cue/list.hpp"
#include "json/json.hpp"

namespace tiberlin::cue {
namespace {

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
    c.volume = 0.3f;
    c.manual_intensity = 0.1f;
    c.duration_ms = 180000;
    c.pre_wait_ms = 250;
    c.file_path = "/show/media/track.wav";
    c.semantic_tags = {SemanticTag::chorus, SemanticTag::intro};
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

TEST(CueRecordText, StateTextIsWhatTheCodecWritesForEveryKind) {
    for (const CueType type : {CueType::group, CueType::audio, CueType::memo, CueType::wait, CueType::stop,
                               CueType::osc, CueType::midi, CueType::http, CueType::image, CueType::video,
                               CueType::call, CueType::timer}) {
        for (const Cue& c : {plain("p", type), rich(type)}) {
            const CueRecordPtr record = make_cue_record(c);
            EXPECT_EQ(record->state_text(), codec_state_text(c)) << json::spelling(type);
            // Asked again, the same text.
            EXPECT_EQ(record->state_text().data(), record->state_text().data());
        }
    }
}

TEST(CueRecordText, ListsWriteTheRecordsTextOnlyToTheStateWriter) {
    CueList list(std::vector<Cue>{rich(CueType::audio), plain("b"), rich(CueType::http)});
    json::SortedJsonWriter sorted;
    json::Codec<CueList>::write(sorted, list);
    EXPECT_EQ(sorted.text(), json::dump(json::to_value(list)));
    // Files keep the declaration order the codec writes.
    EXPECT_EQ(json::to_text(list), json::to_text(CueList(list.cues().to_cues())));
    json::TextWriter compact(false);
    json::Codec<CueList>::write(compact, list);
    EXPECT_TRUE(compact.text().starts_with(R"({"cues":[{"id":")")) << compact.text().substr(0, 40);
}

TEST(CueRecordText, ThreadsAskingAtOnceGetOneText) {
    const CueRecordPtr record = make_cue_record(rich(CueType::video));
    const std::string expected = codec_state_text(record->cue());
    std::vector<std::string_view> seen(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = record->state_text(); });
    }
    for (const std::string_view text : seen) {
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text.data(), seen.front().data());
    }
}

// A sequence of `n` cues c0 .. c(n-1).
CueRecords numbered(std::size_t n) {
    CueRecords records;
    for (std::size_t i = 0; i < n; ++i) records.push_back(make_cue_record(plain("c" + std::to_string(i))));
    return records;
}

TEST(CueRecords, CopiesShareRecordsAndAnEditChangesOneCopyOnly) {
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
                EXPECT_EQ(original.record(i), copy.record(i)) << n << " " << i;
            }
        }
        // Growing one copy leaves the other as it was.
        original.push_back(make_cue_record(plain("extra")));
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
    EXPECT_EQ(std::ranges::count_if(records, [](const Cue& c) { return c.id.text.size() == 3; }), 90);
    std::vector<CueId> last;
    for (const Cue& c : records | std::views::drop(148)) last.push_back(c.id);
    EXPECT_EQ(last, (std::vector<CueId>{CueId("c148"), CueId("c149")}));
    EXPECT_EQ(CueRecords(records.flat()), records.to_cues());
}

TEST(CueRecords, TakingCuesMovesWhatNoOneElseHolds) {
    CueRecords records = numbered(3);
    const CueRecordPtr shared = records.record(1);
    std::vector<Cue> taken = records.take_cues();
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[1].name, "Cue c1");
    EXPECT_EQ(shared->cue().name, "Cue c1");
}

}  // namespace
}  // namespace tiberlin::cue
