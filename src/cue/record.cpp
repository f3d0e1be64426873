#include "cue/record.hpp"

#include <cstring>

#include "json/sorted_json_writer.hpp"
#include "util/bulk_arena.hpp"
#include "util/change_stamp.hpp"
#include "util/thread_owned.hpp"

namespace tiberlin::cue {

CueRecord::CueRecord(Cue cue) : cue_(std::move(cue)), serial_(util::next_stamp()) {}

namespace {

// One writer per thread: it keeps the member orders it worked out.
util::ThreadOwned<json::SortedJsonWriter> writers;

std::string_view written_text(const Cue& cue) {
    json::SortedJsonWriter& writer = writers.get();
    writer.reset();
    json::Codec<Cue>::write(writer, cue);
    return writer.text();
}

}  // namespace

std::string_view CueRecord::state_text() const {
    std::call_once(text_once_, [this] { text_ = std::string(written_text(cue_)); });
    return placed_text_.data() ? placed_text_ : std::string_view(text_);
}

std::string_view CueRecord::state_text(const std::shared_ptr<util::BulkArena>& arena) const {
    std::call_once(text_once_, [&] {
        const std::string_view text = written_text(cue_);
        auto* at = static_cast<char*>(arena->allocate(text.size(), 1));
        std::memcpy(at, text.data(), text.size());
        placed_text_ = std::string_view(at, text.size());
        placed_in_ = arena;
    });
    return placed_text_.data() ? placed_text_ : std::string_view(text_);
}

// Every record is made here as an object that is not itself const; that is
// what lets release_cue move out of a record no one else holds.
CueRecordPtr make_cue_record(Cue cue) { return std::make_shared<CueRecord>(std::move(cue)); }

std::shared_ptr<CueRecord> make_cue_record_in(const std::shared_ptr<util::BulkArena>& arena, Cue cue) {
    return std::allocate_shared<CueRecord>(util::ArenaAllocator<CueRecord>(arena), std::move(cue));
}

Cue release_cue(CueRecordPtr&& record) {
    CueRecordPtr held = std::move(record);
    if (held_alone(held)) return std::move(const_cast<CueRecord&>(*held).cue_);
    return held->cue_;
}

}  // namespace tiberlin::cue
