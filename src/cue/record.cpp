#include "cue/record.hpp"

#include <atomic>

#include "json/sorted_json_writer.hpp"

namespace tiberlin::cue {

namespace {

std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

CueRecord::CueRecord(Cue cue) : cue_(std::move(cue)), serial_(next_serial()) {}

std::string_view CueRecord::state_text() const {
    std::call_once(text_once_, [this] {
        // One writer per thread: it keeps the member orders it worked out.
        thread_local json::SortedJsonWriter writer;
        writer.reset();
        json::Codec<Cue>::write(writer, cue_);
        text_ = std::string(writer.text());
    });
    return text_;
}

// Every record is made here as an object that is not itself const; that is
// what lets release_cue move out of a record no one else holds.
CueRecordPtr make_cue_record(Cue cue) { return std::make_shared<CueRecord>(std::move(cue)); }

Cue release_cue(CueRecordPtr&& record) {
    CueRecordPtr held = std::move(record);
    if (held.use_count() == 1) {
        // Whoever dropped the other references is done reading the cue.
        std::atomic_thread_fence(std::memory_order_acquire);
        return std::move(const_cast<CueRecord&>(*held).cue_);
    }
    return held->cue_;
}

}  // namespace tiberlin::cue
