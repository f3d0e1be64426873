/*
 * Keeps finished audio analyses in memory and on disk, both found by a key of path, size, modified
 * time and analysis version. A save writes the asset as a small JSON head followed by binary
 * lists; a load decodes both parts and then compares the stored key with the one asked for. The
 * head has to be decoded first, because its empty levels tell the reader how many lists follow and
 * of which kind. The trim reads heads alone and ranks files by save time. The memory cache does no
 * locking of its own; make_slot does the allocating, so that insert only relinks nodes.
 */
#include "analysis/audio_asset_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "audio/waveform_cache.hpp"
#include "json/json.hpp"
#include "util/file_read.hpp"
#include "util/file_stamp.hpp"
#include "util/siphash.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace tiberlin::analysis {

// What one asset cache file holds.
struct AudioAnalysisDiskCacheEntry {
    // Compared in full on load: the file name carries only a hash, so a matching name alone does
    // not prove the right file version.
    AnalysisCacheKey cache_key;
    // Taken from the asset's metadata at save. A load wants it equal to the key's version, and the
    // cleanup wants it equal to kAnalysisSubstrateVersion.
    std::uint32_t analysis_version = 0;
    // The time of the save, by which the cleanup ranks files by age. The asset carries a
    // generated_at_ms of its own.
    std::uint64_t generated_at_ms = 0;
    AudioAnalysisAsset asset;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::AnalysisCacheKey, "AnalysisCacheKey",
                       member("file_path", &T::file_path),
                       member("file_size", &T::file_size),
                       member("file_modified_ms", &T::file_modified_ms),
                       member("analysis_version", &T::analysis_version));

TIBERLIN_JSON_DESCRIBE(analysis::AudioAnalysisDiskCacheEntry, "AudioAnalysisDiskCacheEntry",
                       member("cache_key", &T::cache_key),
                       member("analysis_version", &T::analysis_version),
                       member("generated_at_ms", &T::generated_at_ms),
                       member("asset", &T::asset));

}  // namespace tiberlin::json

namespace tiberlin::analysis {

namespace {

// The size of cache file the writer writes and the reader reads, at most.
constexpr util::FileReadLimits kAssetFileLimits{.too_large_text = "Analysis-asset cache file is too large"};

// A cache file: these bytes, the length of the head (u32, little-endian),
// the head (the entry as compact JSON, its asset's lists left empty), then
// the lists in asset order (for_each_asset_list), each as a varint count and its
// items. A sample position is written as its varint step from the one
// before it, a float as its four bytes: a stereo hour takes about 80 MiB.
constexpr std::string_view kAssetFileMagic{"TBASSET\x01", 8};
// Checked before the head is read or parsed. A damaged u32 length could claim almost 4 GiB; with
// this bound the trim allocates 1 MiB for it at most.
constexpr std::size_t kAssetHeadMaxBytes = std::size_t{1} << 20;

// Only the floats depend on this: they are copied byte for byte, while the head length and the
// varints are built by shifts.
static_assert(std::endian::native == std::endian::little, "cache files hold floats as the machine does");

// Every list of the asset that grows with the file, in file order.
template <class Asset, class Visit>
void for_each_asset_list(Asset& asset, Visit&& visit) {
    // Writer and reader both walk the lists through here, so the order is part of the file format.
    // The reader must already have the level vectors from the head, as their sizes decide how many
    // lists are visited.
    for (auto& level : asset.waveform_levels) visit(level.buckets);
    for (auto& level : asset.frequency_levels) visit(level.buckets);
    for (auto& lane : asset.channel_waveform_levels)
        for (auto& level : lane.levels) visit(level.buckets);
    // Without a curve nothing is visited, so the file holds not even a zero count for it; whether
    // there is one comes from the head.
    if (asset.onset_curve) visit(asset.onset_curve->values);
}

// The asset without its lists.
AudioAnalysisAsset asset_head(const AudioAnalysisAsset& asset) {
    // Starts from a default asset and copies field by field, so a field added to the asset is
    // missing from saved files until it is copied here. Three waveform levels give three empty
    // ones, which the reader then fills.
    AudioAnalysisAsset head;
    head.metadata = asset.metadata;
    head.generated_at_ms = asset.generated_at_ms;
    for (const WaveformLevel& level : asset.waveform_levels)
        head.waveform_levels.push_back(WaveformLevel{level.level, level.bucket_size_samples, {}});
    for (const FrequencyBandLevel& level : asset.frequency_levels)
        head.frequency_levels.push_back(FrequencyBandLevel{level.level, level.bucket_size_samples, {}});
    for (const ChannelWaveformLane& lane : asset.channel_waveform_levels) {
        // The reference stays valid because nothing is added to the outer vector while this lane's
        // levels are filled.
        ChannelWaveformLane& copy =
            head.channel_waveform_levels.emplace_back(ChannelWaveformLane{lane.index, lane.label, {}});
        for (const WaveformLevel& level : lane.levels)
            copy.levels.push_back(WaveformLevel{level.level, level.bucket_size_samples, {}});
    }
    // A curve with no values is still kept, so that it loads as an empty curve and not as none.
    if (asset.onset_curve) head.onset_curve = OnsetStrengthCurve{asset.onset_curve->frame_rate_hz, {}};
    return head;
}

// Appends to a string it does not own, which must outlive it. Each list overload has a twin in
// AssetBytesIn that must read the same fields in the same order.
class AssetBytesOut {
public:
    explicit AssetBytesOut(std::string& out) : out_(out) {}
    void varint(std::uint64_t v) {
        // Seven bits a byte, lowest first, the top bit set while more follow. 300 becomes AC 02:
        // its low seven bits are 2C, marked with 80, and 300 >> 7 is 2. A full 64-bit value takes
        // ten bytes.
        while (v >= 0x80) {
            out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<char>(v));
    }
    // A step between two positions, any two: wraps as the reader unwraps.
    void step(std::uint64_t from, std::uint64_t to) {
        // Folds the sign into the lowest bit so that short steps back stay short too: +5 becomes
        // 10, -3 becomes 5. Steps from -64 to 63 fit one byte.
        const auto d = static_cast<std::int64_t>(to - from);
        varint((static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63));
    }
    void f32(float v) {
        const auto bits = std::bit_cast<std::array<char, 4>>(v);
        out_.append(bits.data(), bits.size());
    }
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }

    void list(const std::vector<WaveformSummaryBucket>& buckets) {
        varint(buckets.size());
        // Each list counts from 0 again, so its positions do not depend on the list before it.
        std::uint64_t at = 0;
        for (const WaveformSummaryBucket& b : buckets) {
            span(at, b.start_sample, b.end_sample);
            for (float v : {b.min, b.max, b.rms, b.abs_avg, b.peak}) f32(v);
        }
    }
    void list(const std::vector<FrequencyBandBucket>& buckets) {
        varint(buckets.size());
        std::uint64_t at = 0;
        for (const FrequencyBandBucket& b : buckets) {
            span(at, b.start_sample, b.end_sample);
            for (float v : {b.sub, b.low, b.low_mid, b.mid, b.high, b.air}) f32(v);
            u8(static_cast<std::uint8_t>(b.dominant_band));
        }
    }
    void list(const std::vector<float>& values) {
        varint(values.size());
        for (float v : values) f32(v);
    }

private:
    // The start is stored relative to the previous end, and the end relative to the start. Buckets
    // 0-256 and 256-512 give steps 0, 256, 0, 256, so a bucket that begins where the last one
    // ended spends one byte on its start.
    void span(std::uint64_t& at, std::uint64_t start, std::uint64_t end) {
        step(at, start);
        step(start, end);
        at = end;
    }
    std::string& out_;
};

// Reads what AssetBytesOut wrote; any shortfall or bad value fails the
// whole read, and no list is sized beyond what the bytes left can hold.
class AssetBytesIn {
public:
    explicit AssetBytesIn(std::string_view in) : in_(in) {}
    bool ok() const { return ok_; }
    bool at_end() const { return at_ == in_.size(); }
    std::uint64_t varint() {
        std::uint64_t v = 0;
        // Ten bytes at most, with shifts 0 to 63. Running out of bytes, or a tenth byte that still
        // announces another, leaves the loop and fails the read.
        for (int shift = 0; shift < 64 && ok_; shift += 7) {
            if (at_ >= in_.size()) break;
            const auto byte = static_cast<std::uint8_t>(in_[at_++]);
            v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return v;
        }
        ok_ = false;
        return 0;
    }
    std::uint64_t step(std::uint64_t from) {
        const std::uint64_t z = varint();
        // Undoes the writer's folding: from 100, 10 gives 105, and 5 gives 2 ^ all ones = -3, so
        // 97. Unsigned wrap-around makes steps back work without a signed type.
        return from + ((z >> 1) ^ (~(z & 1) + 1));
    }
    float f32() {
        // Written as a subtraction, which cannot wrap: at_ moves only past bytes known to be
        // there, so it stays within the size.
        if (in_.size() - at_ < 4) {
            ok_ = false;
            return 0;
        }
        // Copied out, since a float can start at any offset here and may not be aligned.
        std::array<char, 4> bits{};
        std::memcpy(bits.data(), in_.data() + at_, 4);
        at_ += 4;
        return std::bit_cast<float>(bits);
    }
    std::uint8_t u8() {
        if (at_ >= in_.size()) {
            ok_ = false;
            return 0;
        }
        return static_cast<std::uint8_t>(in_[at_++]);
    }

    void list(std::vector<WaveformSummaryBucket>& buckets) {
        // A bucket takes at least 22 bytes: two steps of one byte each and five floats. With 100
        // bytes left, a count above 4 is refused before anything is allocated.
        const std::size_t n = count(2 + 5 * 4);
        buckets.resize(n);
        std::uint64_t at = 0;
        for (WaveformSummaryBucket& b : buckets) {
            span(at, b.start_sample, b.end_sample);
            for (float* v : {&b.min, &b.max, &b.rms, &b.abs_avg, &b.peak}) *v = f32();
        }
    }
    void list(std::vector<FrequencyBandBucket>& buckets) {
        // At least 27 bytes: two one-byte steps, six floats and the band.
        const std::size_t n = count(2 + 6 * 4 + 1);
        buckets.resize(n);
        std::uint64_t at = 0;
        for (FrequencyBandBucket& b : buckets) {
            span(at, b.start_sample, b.end_sample);
            for (float* v : {&b.sub, &b.low, &b.low_mid, &b.mid, &b.high, &b.air}) *v = f32();
            const std::uint8_t band = u8();
            // Takes air as the highest FrequencyBand. A value beyond it fails the read, so no
            // decoded entry is handed out with a band outside the enum; a band added after air
            // needs this limit moved.
            if (band > static_cast<std::uint8_t>(FrequencyBand::air)) ok_ = false;
            b.dominant_band = static_cast<FrequencyBand>(band);
        }
    }
    void list(std::vector<float>& values) {
        values.resize(count(4));
        for (float& v : values) v = f32();
    }

private:
    // A count whose items, `least` bytes each at least, fit the bytes left.
    std::size_t count(std::size_t least) {
        const std::uint64_t n = varint();
        // Divides the bytes left instead of multiplying the count, because a damaged count near
        // 2^64 would overflow the product and pass. The 0 returned leaves the caller's list empty.
        if (!ok_ || n > (in_.size() - at_) / least) {
            ok_ = false;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }
    void span(std::uint64_t& at, std::uint64_t& start, std::uint64_t& end) {
        start = step(at);
        end = step(start);
        at = end;
    }
    std::string_view in_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The head's length after the magic, if the bytes start as a cache file.
std::optional<std::size_t> asset_head_length(std::string_view bytes) {
    // Twelve bytes are needed, the magic and the length, before the indexing below is in range.
    if (bytes.size() < kAssetFileMagic.size() + 4 || !bytes.starts_with(kAssetFileMagic)) return std::nullopt;
    std::uint32_t length = 0;
    // From the highest byte down: 2C 01 00 00 gives 0, 0, 1, then 0x12C = 300. The cast to an
    // unsigned byte keeps a byte of 0x80 or more from being sign-extended.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<std::uint8_t>(bytes[kAssetFileMagic.size() + static_cast<std::size_t>(i)]);
    if (length > kAssetHeadMaxBytes) return std::nullopt;
    return length;
}

// The entry of a cache file's head, with its asset's lists empty.
std::optional<AudioAnalysisDiskCacheEntry> decode_asset_head(std::string_view bytes, std::size_t& body_at) {
    const std::optional<std::size_t> length = asset_head_length(bytes);
    // Set even on failure, so it means something only when an entry is returned.
    body_at = kAssetFileMagic.size() + 4 + length.value_or(0);
    if (!length || bytes.size() < body_at) return std::nullopt;
    auto entry = json::from_text<AudioAnalysisDiskCacheEntry>(bytes.substr(kAssetFileMagic.size() + 4, *length));
    if (!entry) return std::nullopt;
    // List items may come from the binary part alone, so a head whose JSON already fills a list is
    // refused.
    bool bare = true;
    for_each_asset_list(entry->asset, [&](const auto& list) { bare = bare && list.empty(); });
    if (!bare) return std::nullopt;
    return std::move(*entry);
}

std::optional<AudioAnalysisDiskCacheEntry> decode_asset_entry(std::string_view bytes) {
    std::size_t body_at = 0;
    auto entry = decode_asset_head(bytes, body_at);
    if (!entry) return std::nullopt;
    AssetBytesIn in(bytes.substr(body_at));
    for_each_asset_list(entry->asset, [&](auto& list) {
        // After a failure the remaining lists are skipped, since the position in the bytes no
        // longer means anything.
        if (in.ok()) in.list(list);
    });
    // Bytes left over are refused as well: the lists must end exactly where the file does.
    if (!in.ok() || !in.at_end()) return std::nullopt;
    return entry;
}

// The head of a cache file alone, for the trim: the lists of a long file
// are large, and the trim looks at every file.
std::optional<AudioAnalysisDiskCacheEntry> read_asset_head(const std::filesystem::path& file, bool& not_a_file) {
    // True only once fstat has shown something other than a regular file, which tells the cleanup
    // to leave it in place.
    not_a_file = false;
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, and O_NOCTTY keeps
    // a terminal from becoming the process's controlling one. Such names are sorted out by the
    // fstat below.
    const util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.is_open()) return std::nullopt;
    std::optional<AudioAnalysisDiskCacheEntry> entry;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    not_a_file = !S_ISREG(st.st_mode);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!not_a_file && size <= kAssetFileLimits.max_bytes) {
        const auto read_at = [&](std::string& into, std::size_t n, std::size_t offset) {
            into.resize(n);
            // A short read counts as a failure just like an error, so the bytes used are always
            // the full n.
            const ssize_t got = ::pread(fd.get(), into.data(), n, static_cast<off_t>(offset));
            return got == static_cast<ssize_t>(n);
        };
        std::string bytes;
        const std::size_t lead = kAssetFileMagic.size() + 4;
        // A file shorter than the lead is read as far as it goes, and asset_head_length then turns
        // it down.
        if (read_at(bytes, static_cast<std::size_t>(std::min<std::uint64_t>(size, lead)), 0)) {
            // The head must lie within the file before a buffer is made for it. An entry from here
            // shows that the head parsed and says nothing about the lists after it.
            if (const std::optional<std::size_t> length = asset_head_length(bytes); length && size >= lead + *length) {
                std::string head;
                if (read_at(head, *length, lead)) {
                    std::size_t body_at = 0;
                    // Joined again because decode_asset_head expects the layout from the start of
                    // the file; body_at is of no interest here.
                    entry = decode_asset_head(bytes + head, body_at);
                }
            }
        }
    }
    return entry;
}

// The entries of the folder: one the listing fails at is skipped, and the
// listing goes on after it (opened again, the names seen left out).
std::vector<std::filesystem::path> list_asset_folder(const std::filesystem::path& dir) {
    constexpr int kListingTries = 4;
    // Gathered in full before the cleanup removes anything, so its deletions do not disturb a
    // listing under way.
    std::vector<std::filesystem::path> out;
    std::unordered_set<std::string> seen;
    for (int tries = 0; tries < kListingTries; ++tries) {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec);
        if (ec) break;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // Names met in an earlier try are not added twice.
            if (seen.insert(it->path().filename().string()).second) out.push_back(it->path());
        }
        // A failed increment also turns the iterator into the end, so ec alone tells a finished
        // listing from a broken one. After the last try, what was found so far is returned.
        if (!ec) break;
    }
    return out;
}

}  // namespace

Result<AnalysisCacheKey> AnalysisCacheKey::from_path(std::string_view path, std::uint32_t analysis_version) {
    // Checked first, because the path goes into the messages below as text.
    if (util::first_invalid_utf8(path) != std::string_view::npos) return fail("Path contains invalid UTF-8");
    // The system takes a path as ending at its first NUL, so "a\0b" would otherwise be looked up
    // as "a".
    if (path.find('\0') != std::string_view::npos) {
        return fail(fmt::format("Failed to read file metadata for {}: {}", path,
                                std::make_error_code(std::errc::invalid_argument).message()));
    }
    const auto stamp = util::file_stamp(path);
    if (!stamp) {
        // Reads the errno left by file_stamp, so nothing that may change it can come between the
        // two.
        return fail(
            fmt::format("Failed to read file metadata for {}: {}", path, std::generic_category().message(errno)));
    }
    AnalysisCacheKey key;
    key.file_path = std::string(path);
    key.file_size = stamp->size;
    key.file_modified_ms = util::epoch_millis(stamp->modified_seconds, stamp->modified_nanos).value_or(0);
    key.analysis_version = analysis_version;
    return key;
}

AnalysisCacheKey AnalysisCacheKey::of_asset(const AudioAnalysisAsset& asset) {
    // Uses the asset's own metadata and does not look at the file, which may have changed since.
    return AnalysisCacheKey{asset.metadata.file_path, asset.metadata.file_size, asset.metadata.file_modified_ms,
                            asset.metadata.analysis_version};
}

std::size_t AnalysisCacheKeyHash::operator()(const AnalysisCacheKey& key) const noexcept {
    // Covers the same four fields as operator==. A field hashed but not compared would let equal
    // keys land in different places.
    util::SipHasher13 hasher;
    hasher.write_str(key.file_path);
    hasher.write_u64_le(key.file_size);
    hasher.write_u64_le(key.file_modified_ms);
    hasher.write_u64_le(key.analysis_version);
    return static_cast<std::size_t>(hasher.finish());
}

AnalysisMemoryCache::AnalysisMemoryCache(std::size_t capacity) : capacity_(capacity) {
    // No rehash while it fills.
    index_.reserve(capacity + 1);
}

AnalysisMemoryCache::Slot AnalysisMemoryCache::make_slot(AnalysisCacheKey key, AudioAnalysisAsset asset) {
    Slot slot;
    slot.asset_ = std::make_shared<const AudioAnalysisAsset>(std::move(asset));
    // The key now lives in the list node. Moving or splicing the list keeps that node in place, so
    // the reference and iterator taken below stay good in the cache.
    slot.entries_.push_back(Entry{std::move(key), slot.asset_});
    // An index node can only be had by extracting it from a map, so a throwaway map makes one
    // ahead of the insert.
    Index one;
    const auto made = one.emplace(std::cref(slot.entries_.front().key), slot.entries_.begin()).first;
    slot.node_ = one.extract(made);
    return slot;
}

SharedAsset AnalysisMemoryCache::get(const AnalysisCacheKey& key) {
    auto it = index_.find(std::cref(key));
    if (it == index_.end()) return nullptr;
    // Relinks the entry at the recent end without allocating; the iterator held by the index
    // remains valid.
    order_.splice(order_.end(), order_, it->second);
    return it->second->asset;
}

SharedAsset AnalysisMemoryCache::insert(Slot& slot) {
    // A slot's index node is used up by its first insert, so inserting it again changes nothing
    // and just returns the asset.
    if (slot.node_.empty()) return slot.asset_;  // in already
    Index::node_type& gone = slot.gone_;
    // The equal key's entry goes before the new one's index entry comes in:
    // both would hold an equal key.
    const auto equal = index_.find(std::cref(slot.entries_.front().key));
    // Leaves the slot's list empty, so from here on it holds only what goes out. The lookup above
    // had to come first, as it reads the key from there.
    order_.splice(order_.end(), slot.entries_);
    if (equal != index_.end()) {
        const Order::iterator entry = equal->second;
        // Taken out of the index while the old entry still exists, since the index node refers to
        // the key inside it.
        gone = index_.extract(equal);
        slot.entries_.splice(slot.entries_.end(), order_, entry);
    }
    index_.insert(std::move(slot.node_));
    // With capacity 2 and A, B held, inserting C makes three, so A moves to the slot and B, C
    // stay. With capacity 0 the new entry itself goes straight out again, and the caller still
    // gets its asset.
    while (index_.size() > capacity_ && !order_.empty()) {
        // One insert evicts one entry at most, and never after a replace.
        Index::node_type evicted = index_.extract(std::cref(order_.front().key));
        slot.entries_.splice(slot.entries_.end(), order_, order_.begin());
        // Handed to the slot so that the node is freed with it and not during the insert.
        if (gone.empty()) gone = std::move(evicted);
    }
    return slot.asset_;
}

std::filesystem::path analysis_asset_cache_dir(const std::filesystem::path& cache_root) {
    return cache_root / "analysis-assets";
}

std::string analysis_asset_cache_filename(const AnalysisCacheKey& key) {
    // The cleanup picks files by the prefix "analysis_" and the ending ".json"; a change of naming
    // has to be made there as well.
    return audio::cache_filename(key.file_path, key.file_size, key.file_modified_ms, key.analysis_version, "analysis");
}

std::string encode_analysis_asset_entry(const AnalysisCacheKey& key, std::uint32_t analysis_version,
                                        std::uint64_t generated_at_ms, const AudioAnalysisAsset& asset) {
    const AudioAnalysisDiskCacheEntry head{key, analysis_version, generated_at_ms, asset_head(asset)};
    json::TextWriter writer(false);
    json::Codec<AudioAnalysisDiskCacheEntry>::write(writer, head);
    const std::string head_text = writer.take();
    std::string out(kAssetFileMagic);
    const auto length = static_cast<std::uint32_t>(head_text.size());
    // The lowest byte first, as asset_head_length expects: 300 is written 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out += head_text;
    AssetBytesOut bytes(out);
    // Walks the full asset, not the head, whose lists are empty.
    for_each_asset_list(asset, [&](const auto& list) { bytes.list(list); });
    return out;
}

Result<void> save_analysis_asset_to_disk_cache_dir(const std::filesystem::path& dir, const AnalysisCacheKey& key,
                                                   const AudioAnalysisAsset& asset) {
    constexpr std::string_view kWhat = "analysis-asset cache";
    if (auto made = audio::make_cache_folder(dir, kWhat); !made) return made;
    // Under a temporary name until complete, so that readers on other
    // threads see whole files only.
    return audio::write_cache_file(
        dir / analysis_asset_cache_filename(key),
        encode_analysis_asset_entry(key, asset.metadata.analysis_version, util::wall_clock_ms(), asset),
        kAssetFileLimits, kWhat);
}

std::optional<AudioAnalysisAsset> load_analysis_asset_from_disk_cache_dir(const std::filesystem::path& dir,
                                                                          const AnalysisCacheKey& key) {
    // Not looked at afterwards: whatever keeps the file from being read is simply a miss.
    bool not_a_file = false;
    const std::optional<std::string> bytes =
        audio::read_cache_file(dir / analysis_asset_cache_filename(key), kAssetFileLimits, not_a_file);
    if (!bytes) return std::nullopt;
    auto entry = decode_asset_entry(*bytes);
    if (!entry) return std::nullopt;
    // Guards against two keys whose hashes give the same file name, and against an asset saved
    // under a key of another version.
    if (!(entry->cache_key == key) || entry->analysis_version != key.analysis_version) return std::nullopt;
    return std::move(entry->asset);
}

Result<void> cleanup_analysis_asset_disk_cache_dir(const std::filesystem::path& dir, std::size_t max_files) {
    std::vector<audio::CacheFileAge> kept;
    for (const std::filesystem::path& file : list_asset_folder(dir)) {
        const std::string name = file.filename().string();
        // Decided by name before anything is opened, so other files in the folder are not even
        // read.
        if (!name.starts_with("analysis_") || !name.ends_with(".json")) continue;
        bool not_a_file = false;
        auto entry = read_asset_head(file, not_a_file);
        // A folder or device that happens to bear a matching name is left alone.
        if (not_a_file) continue;
        // What cannot be read back (too large, damaged, another version) is
        // of no use to anyone.
        std::error_code ignored;
        if (!entry || entry->analysis_version != kAnalysisSubstrateVersion) {
            std::filesystem::remove(file, ignored);
            continue;
        }
        kept.push_back(audio::CacheFileAge{file, entry->generated_at_ms});
    }
    // Only readable entries of the current version count towards the limit: with 260 of them and a
    // limit of 256, the four oldest saves go.
    audio::remove_oldest_cache_files(std::move(kept), max_files);
    // Trimming is best effort: a file that could not be removed, or a folder that could not be
    // listed, still ends in success.
    return {};
}

}  // namespace tiberlin::analysis
