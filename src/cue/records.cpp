#include "cue/records.hpp"

#include <atomic>
#include <stdexcept>

namespace tiberlin::cue {

namespace {

template <class T>
bool held_alone(const std::shared_ptr<T>& p) {
    if (p.use_count() != 1) return false;
    // Whoever dropped the other references is done reading it.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

}  // namespace

CueRecords::CueRecords(const std::vector<CueRecordPtr>& records) : size_(records.size()) {
    if (records.empty()) return;
    table_ = std::make_shared<Table>();
    table_->reserve((records.size() + kChunkSize - 1) / kChunkSize);
    for (std::size_t at = 0; at < records.size(); at += kChunkSize) {
        const std::size_t end = std::min(records.size(), at + kChunkSize);
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(end - at);
        for (std::size_t i = at; i < end; ++i) chunk->push_back(records[i]);
        table_->push_back(std::move(chunk));
    }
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
        for (const auto& chunk : *table_) out.insert(out.end(), chunk->records.begin(), chunk->records.end());
    }
    return out;
}

std::vector<Cue> CueRecords::to_cues() const { return std::vector<Cue>(begin(), end()); }

std::vector<Cue> CueRecords::take_cues() {
    std::vector<CueRecordPtr> records = flat();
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
    } else if (!held_alone(table_)) {
        table_ = std::make_shared<Table>(*table_);
    }
    return *table_;
}

CueRecords::Chunk& CueRecords::own_chunk(std::size_t c) {
    Table& table = own_table();
    if (!held_alone(table[c])) table[c] = std::make_shared<Chunk>(*table[c]);
    return *table[c];
}

void CueRecords::set(std::size_t i, CueRecordPtr record) {
    own_chunk(i / kChunkSize).set(i % kChunkSize, std::move(record));
}

void CueRecords::push_back(CueRecordPtr record) {
    if (size_ % kChunkSize == 0) {
        Table& table = own_table();
        table.push_back(std::make_shared<Chunk>());
        table.back()->reserve(kChunkSize);
    }
    own_chunk(size_ / kChunkSize).push_back(std::move(record));
    ++size_;
}

namespace {

// Lays out records one after another into full chunks behind the table's.
class ChunkFiller {
public:
    using Chunk = CueRecordChunk;
    using Table = std::vector<std::shared_ptr<Chunk>>;

    explicit ChunkFiller(Table& table) : table_(table) {}
    // A record laid out before: its serial comes along, the record unread.
    void add(CueRecordPtr record, std::uint64_t serial) {
        if (!chunk_ || chunk_->size() == CueRecords::kChunkSize) {
            table_.push_back(std::make_shared<Chunk>());
            chunk_ = table_.back().get();
            chunk_->reserve(CueRecords::kChunkSize);
        }
        chunk_->records.push_back(std::move(record));
        chunk_->serials.push_back(serial);
    }

private:
    Table& table_;
    Chunk* chunk_ = nullptr;
};

}  // namespace

std::shared_ptr<CueRecords::Table> CueRecords::head_of(std::size_t c, std::size_t size) const {
    auto table = std::make_shared<Table>();
    table->reserve((size + kChunkSize - 1) / kChunkSize);
    if (table_) table->insert(table->end(), table_->begin(), table_->begin() + static_cast<std::ptrdiff_t>(c));
    return table;
}

void CueRecords::replace(std::size_t begin, std::size_t end, std::vector<CueRecordPtr> with) {
    if (with.size() == end - begin) {
        for (std::size_t k = 0; k < with.size(); ++k) set(begin + k, std::move(with[k]));
        return;
    }
    const std::size_t c = begin / kChunkSize;
    const std::size_t size = size_ - (end - begin) + with.size();
    std::shared_ptr<Table> table = head_of(c, size);
    ChunkFiller filler(*table);
    for (std::size_t i = c * kChunkSize; i < begin; ++i) filler.add(record(i), serial(i));
    for (CueRecordPtr& r : with) {
        const std::uint64_t s = r->serial();
        filler.add(std::move(r), s);
    }
    for (std::size_t i = end; i < size_; ++i) filler.add(record(i), serial(i));
    table_ = size == 0 ? nullptr : std::move(table);
    size_ = size;
}

void CueRecords::erase(const std::vector<std::size_t>& positions) {
    if (positions.empty()) return;
    const std::size_t c = positions.front() / kChunkSize;
    const std::size_t size = size_ - positions.size();
    std::shared_ptr<Table> table = head_of(c, size);
    ChunkFiller filler(*table);
    auto gone = positions.begin();
    for (std::size_t i = c * kChunkSize; i < size_; ++i) {
        if (gone != positions.end() && *gone == i) {
            ++gone;
            continue;
        }
        filler.add(record(i), serial(i));
    }
    table_ = size == 0 ? nullptr : std::move(table);
    size_ = size;
}

std::size_t CueRecords::shared_head(const CueRecords& other) const {
    const std::size_t most = std::min(size_, other.size_);
    if (!table_ || !other.table_) return 0;
    if (table_ == other.table_) return most;
    const Table& mine = *table_;
    const Table& theirs = *other.table_;
    std::size_t c = 0;
    while (c < mine.size() && c < theirs.size() && mine[c] == theirs[c]) ++c;
    return std::min(c * kChunkSize, most);
}

bool CueRecords::operator==(const CueRecords& other) const {
    if (size_ != other.size_) return false;
    for (std::size_t i = 0; i < size_; ++i) {
        // A record is equal to itself unless it holds a NaN, which the cue's
        // own equality decides.
        if (!((*this)[i] == other[i])) return false;
    }
    return true;
}

bool CueRecords::operator==(const std::vector<Cue>& cues) const {
    if (size_ != cues.size()) return false;
    for (std::size_t i = 0; i < size_; ++i) {
        if (!((*this)[i] == cues[i])) return false;
    }
    return true;
}

const Cue& CueRecords::at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("CueRecords::at");
    return (*this)[i];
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
    if (w.takes_state_text()) {
        for (std::size_t i = 0; i < records.size(); ++i) w.state_text(records.record(i)->state_text());
    } else {
        for (const cue::Cue& c : records) Codec<cue::Cue>::write(w, c);
    }
    w.end_array();
}

}  // namespace tiberlin::json
