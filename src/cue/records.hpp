#pragma once
// The records of a cue list in order, kept in chunks that copies share: a
// copy of the sequence is one pointer, and replacing one record copies one
// chunk and the table of chunks, never the whole sequence. Chunks vary in
// size, so an insertion or removal lays out again only the chunks it
// touches (and a neighbour where one would get small): it costs what it
// changes plus the table (a pointer and a few integers per chunk), not a
// pointer copy per record behind it. A chunk or table held by one sequence
// alone is changed in place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cue/index_iterator.hpp"
#include "cue/record.hpp"
#include "json/describe.hpp"

namespace tiberlin::cue {

// A run of consecutive records with their serials beside them, so that a
// comparison of records by serial reads no record.
struct CueRecordChunk {
    std::vector<CueRecordPtr> records;
    std::vector<std::uint64_t> serials;

    std::size_t size() const { return records.size(); }
    void reserve(std::size_t n) {
        records.reserve(n);
        serials.reserve(n);
    }
    void push_back(CueRecordPtr record) {
        serials.push_back(record->serial());
        records.push_back(std::move(record));
    }
    // A record laid out before: its serial comes along, the record unread.
    void push_back(CueRecordPtr record, std::uint64_t serial) {
        serials.push_back(serial);
        records.push_back(std::move(record));
    }
    void set(std::size_t k, CueRecordPtr record) {
        serials[k] = record->serial();
        records[k] = std::move(record);
    }
};

class ChunkLayout;

class CueRecords {
public:
    // The size chunks are laid out at. Edits keep each between half and
    // twice this (a sequence shorter than half has one smaller chunk).
    static constexpr std::size_t kChunkSize = 64;

    // Random access over the cues, as `const Cue&`.
    using iterator = IndexIterator<CueRecords, Cue>;
    using const_iterator = iterator;
    using value_type = Cue;
    using size_type = std::size_t;

    CueRecords() = default;
    CueRecords(const CueRecords&) = default;
    CueRecords& operator=(const CueRecords&) = default;
    // A sequence moved from is empty.
    CueRecords(CueRecords&& other) noexcept : table_(std::move(other.table_)), size_(std::exchange(other.size_, 0)) {}
    CueRecords& operator=(CueRecords&& other) noexcept {
        table_ = std::move(other.table_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    explicit CueRecords(const std::vector<CueRecordPtr>& records);
    // Each cue as a record of its own.
    static CueRecords from_cues(std::vector<Cue> cues);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const CueRecordPtr& record(std::size_t i) const {
        const Place at = place(i);
        return table_->chunks[at.chunk]->records[at.offset];
    }
    // record(i)->serial(), without reading the record.
    std::uint64_t serial(std::size_t i) const {
        const Place at = place(i);
        return table_->chunks[at.chunk]->serials[at.offset];
    }
    const Cue& operator[](std::size_t i) const { return record(i)->cue(); }
    const Cue& front() const { return (*this)[0]; }
    const Cue& back() const { return (*this)[size_ - 1]; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size_}; }

    // The records in order, as one vector.
    std::vector<CueRecordPtr> flat() const;
    // Copies of the cues, in order.
    std::vector<Cue> to_cues() const;
    // The cues, moved out of the records this sequence alone holds and copied
    // from those it shares; the sequence is empty afterwards.
    std::vector<Cue> take_cues();

    // Puts `record` in place of the one at `i`.
    void set(std::size_t i, CueRecordPtr record);
    // Puts `with` in place of the records at [begin, end). Only the chunks
    // of the range are copied (of a different size, with a neighbour where
    // one would get small); every other chunk stays shared.
    void replace(std::size_t begin, std::size_t end, std::vector<CueRecordPtr> with);
    void insert(std::size_t at, std::vector<CueRecordPtr> records) { replace(at, at, std::move(records)); }
    // Removes the records at the ascending positions; the chunks that hold
    // none of them stay shared.
    void erase(const std::vector<std::size_t>& positions);
    // The same, handing the removed records back in order.
    std::vector<CueRecordPtr> take(const std::vector<std::size_t>& positions);

    // How many records from the front lie in chunks this sequence and
    // `other` both hold: the same records, passed over without a look.
    std::size_t shared_head(const CueRecords& other) const;
    // The same from the back: how many records at the end lie in chunks
    // both hold at the same distance from their ends.
    std::size_t shared_tail(const CueRecords& other) const;

    // Calls visit(i) for each position whose record is not the one `before`
    // holds there; the two must be of the same size. Chunks both hold are
    // passed over whole, so this costs what was replaced.
    template <class Visit>
    void for_each_replaced(const CueRecords& before, Visit&& visit) const {
        if (!table_ || !before.table_ || table_ == before.table_) return;
        const Table& mine = *table_;
        const Table& theirs = *before.table_;
        for (std::size_t c = 0; c < mine.chunks.size(); ++c) {
            const std::size_t start = mine.starts[c];
            const Place there = before.place(start);
            if (there.offset == 0 && theirs.chunks[there.chunk] == mine.chunks[c]) continue;
            const Chunk& chunk = *mine.chunks[c];
            for (std::size_t k = 0; k < chunk.size(); ++k) {
                if (chunk.records[k] != before.record(start + k)) visit(start + k);
            }
        }
    }

    // Calls visit(i, serial(i)) for each position in order, a chunk at a
    // time: no lookup per position.
    template <class Visit>
    void for_each_serial(Visit&& visit) const {
        if (!table_) return;
        std::size_t i = 0;
        for (const std::shared_ptr<Chunk>& chunk : table_->chunks) {
            for (const std::uint64_t serial : chunk->serials) visit(i++, serial);
        }
    }

    // Cue by cue with the cue's own equality.
    bool operator==(const CueRecords& other) const;
    bool operator==(const std::vector<Cue>& cues) const;

private:
    using Chunk = CueRecordChunk;
    // Positions are found through `starts` and `lookup`: with no chunk
    // under half of kChunkSize, the chunk `lookup` names for a position
    // holds it or is the one just before.
    static constexpr std::size_t kLookupStep = kChunkSize / 2;
    struct Table {
        std::vector<std::shared_ptr<Chunk>> chunks;
        // The position of each chunk's first record, then the size.
        std::vector<std::size_t> starts;
        // The chunk that holds position k * kLookupStep, for each k.
        std::vector<std::uint32_t> lookup;

        // starts and lookup from the chunks.
        void index_chunks();
    };
    struct Place {
        std::size_t chunk;
        std::size_t offset;
    };
    friend class ChunkLayout;

    Place place(std::size_t i) const {
        const Table& t = *table_;
        std::size_t c = t.lookup[i / kLookupStep];
        while (t.starts[c + 1] <= i) ++c;
        return {c, i - t.starts[c]};
    }
    // The table or chunk, copied first unless this sequence alone holds it.
    Table& own_table();
    Chunk& own_chunk(std::size_t c);

    std::shared_ptr<Table> table_;
    std::size_t size_ = 0;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

// An array of cues. A writer that takes state text gets each record's own.
template <>
struct Codec<cue::CueRecords> {
    static Read<cue::CueRecords> read(Input& in);
    static void write(Writer& w, const cue::CueRecords& records);
};

}  // namespace tiberlin::json
