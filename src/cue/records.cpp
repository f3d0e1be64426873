/*
 * Keeps a list of cue records as a table of chunks that several lists can share, so an edit copies
 * only what it touches. A replacement of equal length goes through set, which clones the table and
 * the one chunk when another holder has them. Edits that change the length rebuild the table
 * through ChunkLayout, which passes untouched chunks on by pointer and lays the remaining records
 * out anew. Each rebuilt table must be indexed before positions are looked up in it. The pointers
 * left in common then let shared_head and shared_tail compare two versions chunk by chunk.
 */
#include "cue/records.hpp"

#include <algorithm>

namespace tiberlin::cue {

// Fills starts with each chunk's first position plus the total as a closing entry, and lookup with
// the chunk holding every kLookupStep-th position. Were the step 4, chunks of 3 and 5 records
// would give starts 0, 3, 8 and lookup 0, 1.
void CueRecords::Table::index_chunks() {
    starts.resize(chunks.size() + 1);
    std::size_t at = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        starts[c] = at;
        at += chunks[c]->size();
    }
    starts[chunks.size()] = at;
    lookup.resize((at + kLookupStep - 1) / kLookupStep);
    std::size_t c = 0;
    // The walk stays inside starts because k * kLookupStep is below the total, its last entry.
    for (std::size_t k = 0; k < lookup.size(); ++k) {
        while (starts[c + 1] <= k * kLookupStep) ++c;
        lookup[k] = static_cast<std::uint32_t>(c);
    }
}

// Builds a table of chunks in order: chunks taken whole, and records laid
// out into new chunks of about kChunkSize. A run of new records under half
// of that takes in the chunk after it, or at the end the chunk before, so
// that no chunk stays small when it has a neighbour.
class ChunkLayout {
public:
    using Chunk = CueRecordChunk;
    using ChunkPtr = std::shared_ptr<Chunk>;

    static constexpr std::size_t kSmall = CueRecords::kChunkSize / 2;

    explicit ChunkLayout(std::size_t chunks) { table_.chunks.reserve(chunks + 2); }

    // A short pending run absorbs the chunk's records, so that chunk is no longer shared with the
    // old table. If the run is still short afterwards, the next chunk is absorbed too.
    void keep(ChunkPtr chunk) {
        if (!(pending_.size() == 0) && pending_.size() < kSmall) {
            take(*chunk, 0);
            return;
        }
        lay_out();
        table_.chunks.push_back(std::move(chunk));
    }
    void add(CueRecordPtr record, std::uint64_t serial) { pending_.push_back(std::move(record), serial); }
    // The records of `chunk` from `from` on.
    void take(const Chunk& chunk, std::size_t from, std::size_t to = static_cast<std::size_t>(-1)) {
        to = std::min(to, chunk.size());
        for (std::size_t k = from; k < to; ++k) add(chunk.records[k], chunk.serials[k]);
    }

    // The earlier chunk may belong to another table, so its record pointers are copied, not moved.
    // They go in ahead of the pending ones to keep the order. The layout is spent afterwards, as
    // its table is moved out.
    CueRecords::Table finish() {
        if (!(pending_.size() == 0) && pending_.size() < kSmall && !table_.chunks.empty()) {
            const ChunkPtr before = std::move(table_.chunks.back());
            table_.chunks.pop_back();
            const Chunk after = std::exchange(pending_, {});
            take(*before, 0);
            take(after, 0);
        }
        lay_out();
        table_.index_chunks();
        return std::move(table_);
    }

private:
    // The pending records as chunks of near equal size, about kChunkSize each.
    void lay_out() {
        const std::size_t n = pending_.size();
        if (n == 0) return;
        // Rounds to the nearest number of chunks, and at least one: a run under one and a half
        // times kChunkSize stays whole.
        const std::size_t count = std::max<std::size_t>(1, (n + CueRecords::kChunkSize / 2) / CueRecords::kChunkSize);
        std::size_t from = 0;
        for (std::size_t c = 0; c < count; ++c) {
            // Spreads the remainder: 10 records in 3 chunks end at 3, 6 and 10, giving sizes 3, 3
            // and 4.
            const std::size_t to = n * (c + 1) / count;
            auto chunk = std::make_shared<Chunk>();
            chunk->reserve(to - from);
            for (std::size_t k = from; k < to; ++k)
                chunk->push_back(std::move(pending_.records[k]), pending_.serials[k]);
            table_.chunks.push_back(std::move(chunk));
            from = to;
        }
        pending_.records.clear();
        pending_.serials.clear();
    }

    CueRecords::Table table_;
    Chunk pending_;
};

CueRecords::CueRecords(const std::vector<CueRecordPtr>& records) : size_(records.size()) {
    if (records.empty()) return;
    Table table;
    table.chunks.reserve((records.size() + kChunkSize - 1) / kChunkSize);
    for (std::size_t at = 0; at < records.size(); at += kChunkSize) {
        const std::size_t end = std::min(records.size(), at + kChunkSize);
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(end - at);
        for (std::size_t i = at; i < end; ++i) chunk->push_back(records[i]);
        table.chunks.push_back(std::move(chunk));
    }
    table.index_chunks();
    table_ = std::make_shared<Table>(std::move(table));
}

CueRecords CueRecords::from_cues(std::vector<Cue> cues) {
    std::vector<CueRecordPtr> records;
    records.reserve(cues.size());
    for (Cue& c : cues) records.push_back(make_cue_record(std::move(c)));
    return CueRecords(records);
}

std::vector<CueRecordPtr> CueRecords::flat() const {
    std::vector<CueRecordPtr> out;
    out.reserve(size_);
    if (table_) {
        for (const auto& chunk : table_->chunks) out.insert(out.end(), chunk->records.begin(), chunk->records.end());
    }
    return out;
}

std::vector<Cue> CueRecords::to_cues() const { return std::vector<Cue>(begin(), end()); }

std::vector<Cue> CueRecords::take_cues() {
    std::vector<CueRecordPtr> records = flat();
    // Drops this list's hold on the chunks before the cues are released. While a chunk still
    // pointed at the records, none would be held alone and every cue would be copied instead of
    // moved.
    table_.reset();
    size_ = 0;
    std::vector<Cue> out;
    out.reserve(records.size());
    for (CueRecordPtr& r : records) out.push_back(release_cue(std::move(r)));
    return out;
}

CueRecords::Table& CueRecords::own_table() {
    if (!table_) {
        table_ = std::make_shared<Table>();
        table_->index_chunks();
    } else if (!held_alone(table_)) {
        table_ = std::make_shared<Table>(*table_);
    }
    return *table_;
}

// The table has to be made private first: copying it adds a holder to each chunk, which is how a
// chunk still used by another list is recognised here. Checked the other way round, a chunk held
// once by a shared table would look free to change.
CueRecords::Chunk& CueRecords::own_chunk(std::size_t c) {
    Table& table = own_table();
    if (!held_alone(table.chunks[c])) table.chunks[c] = std::make_shared<Chunk>(*table.chunks[c]);
    return *table.chunks[c];
}

void CueRecords::set(std::size_t i, CueRecordPtr record) {
    const Place at = place(i);
    own_chunk(at.chunk).set(at.offset, std::move(record));
}

// Needs begin <= end <= size. With starts 0, 4, 8, replacing [3, 5) by one record takes three
// records from the first chunk, the new one, then the second chunk from offset 1: seven in all.
void CueRecords::replace(std::size_t begin, std::size_t end, std::vector<CueRecordPtr> with) {
    if (with.size() == end - begin) {
        for (std::size_t k = 0; k < with.size(); ++k) set(begin + k, std::move(with[k]));
        return;
    }
    const std::size_t size = size_ - (end - begin) + with.size();
    if (!table_ || table_->chunks.empty()) {
        *this = CueRecords(with);
        return;
    }
    const Table& old = *table_;
    // The chunks that hold [begin, end), or the one an insertion goes into.
    const std::size_t first = place(std::min(begin, size_ - 1)).chunk;
    const std::size_t last = end > begin ? place(end - 1).chunk : first;
    ChunkLayout layout(old.chunks.size());
    for (std::size_t c = 0; c < first; ++c) layout.keep(old.chunks[c]);
    const Chunk& head = *old.chunks[first];
    layout.take(head, 0, begin - old.starts[first]);
    for (CueRecordPtr& r : with) {
        // Read before the call, since the order in which arguments are evaluated would not
        // guarantee it happens before the move.
        const std::uint64_t s = r->serial();
        layout.add(std::move(r), s);
    }
    if (end < old.starts[last + 1]) layout.take(*old.chunks[last], end - old.starts[last]);
    for (std::size_t c = last + 1; c < old.chunks.size(); ++c) layout.keep(old.chunks[c]);
    // An emptied list has no table. The old one, which old and head refer to, is let go only once
    // the layout is finished.
    table_ = size == 0 ? nullptr : std::make_shared<Table>(layout.finish());
    size_ = size;
}

// Positions must be ascending, distinct and in range: a single cursor passes over them once, and
// the new size is reckoned from their number.
void CueRecords::erase(const std::vector<std::size_t>& positions) {
    if (positions.empty()) return;
    const Table& old = *table_;
    const std::size_t size = size_ - positions.size();
    ChunkLayout layout(old.chunks.size());
    auto gone = positions.begin();
    for (std::size_t c = 0; c < old.chunks.size(); ++c) {
        const std::size_t end = old.starts[c + 1];
        if (gone == positions.end() || *gone >= end) {
            layout.keep(old.chunks[c]);
            continue;
        }
        const Chunk& chunk = *old.chunks[c];
        for (std::size_t i = old.starts[c]; i < end; ++i) {
            if (gone != positions.end() && *gone == i) {
                ++gone;
                continue;
            }
            layout.add(chunk.records[i - old.starts[c]], chunk.serials[i - old.starts[c]]);
        }
    }
    table_ = size == 0 ? nullptr : std::make_shared<Table>(layout.finish());
    size_ = size;
}

std::vector<CueRecordPtr> CueRecords::take(const std::vector<std::size_t>& positions) {
    std::vector<CueRecordPtr> taken;
    taken.reserve(positions.size());
    // Collected before erasing, while the positions still fit the list; the result follows the
    // order of positions.
    for (const std::size_t p : positions) taken.push_back(record(p));
    erase(positions);
    return taken;
}

// Counts only whole chunks shared from the front, so the true common beginning may be longer. With
// chunks of 4, 4 and 3 and the first two shared, it gives starts[2], which is 8.
std::size_t CueRecords::shared_head(const CueRecords& other) const {
    const std::size_t most = std::min(size_, other.size_);
    if (!table_ || !other.table_) return 0;
    if (table_ == other.table_) return most;
    const Table& mine = *table_;
    const Table& theirs = *other.table_;
    std::size_t c = 0;
    while (c < mine.chunks.size() && c < theirs.chunks.size() && mine.chunks[c] == theirs.chunks[c]) ++c;
    return std::min(mine.starts[c], most);
}

std::size_t CueRecords::shared_tail(const CueRecords& other) const {
    const std::size_t most = std::min(size_, other.size_);
    if (!table_ || !other.table_) return 0;
    if (table_ == other.table_) return most;
    const Table& mine = *table_;
    const Table& theirs = *other.table_;
    const auto unshared =
        std::mismatch(mine.chunks.rbegin(), mine.chunks.rend(), theirs.chunks.rbegin(), theirs.chunks.rend()).first;
    // The number of this list's chunks ahead of the shared end, so starts[a] is where that end
    // begins. With three chunks and only the last shared, a is 2.
    const auto a = static_cast<std::size_t>(mine.chunks.rend() - unshared);
    return std::min(size_ - mine.starts[a], most);
}

bool CueRecords::operator==(const CueRecords& other) const {
    // Cue by cue even where the records are the same: a record is equal to
    // itself unless it holds a NaN, which the cue's own equality decides.
    return size_ == other.size_ && std::equal(begin(), end(), other.begin());
}

bool CueRecords::operator==(const std::vector<Cue>& cues) const {
    // Sizes are compared first because std::equal does not check where the second range ends.
    return size_ == cues.size() && std::equal(begin(), end(), cues.begin());
}

}  // namespace tiberlin::cue

namespace tiberlin::json {

Read<cue::CueRecords> Codec<cue::CueRecords>::read(Input& in) {
    auto cues = Codec<std::vector<cue::Cue>>::read(in);
    if (!cues) return std::unexpected(cues.error());
    return cue::CueRecords::from_cues(std::move(*cues));
}

void Codec<cue::CueRecords>::write(Writer& w, const cue::CueRecords& records) {
    w.begin_array();
    // A writer that takes state text gets the text each record keeps, so a record already written
    // is not serialised again.
    if (w.takes_state_text()) {
        for (std::size_t i = 0; i < records.size(); ++i) w.state_text(records.record(i)->state_text());
    } else {
        for (const cue::Cue& c : records) Codec<cue::Cue>::write(w, c);
    }
    w.end_array();
}

}  // namespace tiberlin::json
