#include "audio/waveform_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "audio/waveform.hpp"
#include "json/json.hpp"
#include "util/atomic_file.hpp"
#include "util/file_read.hpp"
#include "util/os_error.hpp"
#include "util/siphash.hpp"
#include "util/utf8.hpp"

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(audio::PersistentWaveformCacheEntry, "PersistentWaveformCacheEntry",
                       member("peaks", &T::peaks),
                       member("thumbnail_peaks", &T::thumbnail_peaks),
                       member("buckets", &T::buckets),
                       member("file_path", &T::file_path),
                       member("file_size", &T::file_size),
                       member("file_mtime_ms", &T::file_mtime_ms),
                       member("decoded_duration_ms", &T::decoded_duration_ms),
                       member("sample_rate", &T::sample_rate),
                       member("bucket_count", &T::bucket_count),
                       member("analysis_version", &T::analysis_version),
                       member("created_at_ms", &T::created_at_ms));

}  // namespace tiberlin::json

namespace tiberlin::audio {

namespace {

// A cache entry of 4000 buckets is about 2 MB; anything far larger is not
// one. The writer holds to it as the reader does.
constexpr util::FileReadLimits kWaveformEntryLimits{.max_bytes = std::uint64_t{64} << 20,
                                                    .too_large_text = "Waveform cache file is too large"};

// None when the file cannot be read or parsed.
std::optional<PersistentWaveformCacheEntry> read_waveform_entry(const std::filesystem::path& file, bool& not_a_file) {
    const std::optional<std::string> text = read_cache_file(file, kWaveformEntryLimits, not_a_file);
    if (!text) return std::nullopt;
    auto entry = parse_waveform_cache_entry(*text);
    if (!entry) return std::nullopt;
    return std::move(*entry);
}

}  // namespace

std::filesystem::path waveform_cache_dir(const std::filesystem::path& cache_root) { return cache_root / "waveforms"; }

std::string cache_filename(std::string_view path_text, std::uint64_t file_size, std::uint64_t mtime_ms,
                           std::uint32_t analysis_version, std::string_view prefix) {
    util::SipHasher13 hasher;
    hasher.write_str(path_text);
    hasher.write_u64_le(file_size);
    hasher.write_u64_le(mtime_ms);
    for (int shift = 0; shift < 32; shift += 8) hasher.write_u8(static_cast<std::uint8_t>(analysis_version >> shift));
    return fmt::format("{}_{}.json", prefix, hasher.hex());
}

Result<void> make_cache_folder(const std::filesystem::path& dir, std::string_view what) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("Failed to create {} directory: {}", what, util::os_error_text(ec)));
    return {};
}

Result<void> write_cache_file(const std::filesystem::path& file, std::string_view text,
                              const util::FileReadLimits& limits, std::string_view what) {
    const util::AtomicWriteOptions options{
        .os_error_code = true,
        .report_directory_sync_failure = false,
        .report_file_sync_failure = false,
        .size_limit = limits,
        .failure_text =
            [what](util::AtomicWriteStep step, std::string_view reason) {
                using Step = util::AtomicWriteStep;
                if (step == Step::Rename || step == Step::SyncDirectory || step == Step::Rotate) {
                    return fmt::format("Failed to rename {} temp file: {}", what, reason);
                }
                return fmt::format("Failed to write {} temp file: {}", what, reason);
            },
    };
    return util::write_file_atomic(file, text, options);
}

std::optional<std::string> read_cache_file(const std::filesystem::path& file, const util::FileReadLimits& limits,
                                           bool& not_a_file) {
    not_a_file = false;
    auto text = util::read_regular_file(file, limits);
    if (!text) {
        not_a_file = text.error().kind == util::FileReadError::Kind::not_regular;
        return std::nullopt;
    }
    return std::move(*text);
}

void remove_oldest_cache_files(std::vector<CacheFileAge> files, std::size_t max_files) {
    if (files.size() <= max_files) return;
    std::stable_sort(files.begin(), files.end(),
                     [](const CacheFileAge& a, const CacheFileAge& b) { return a.written_at_ms < b.written_at_ms; });
    for (std::size_t i = 0; i < files.size() - max_files; ++i) {
        std::error_code ignored;
        std::filesystem::remove(files[i].file, ignored);
    }
}

std::string waveform_cache_entry_text(const PersistentWaveformCacheEntry& entry) { return json::to_text(entry); }

Result<PersistentWaveformCacheEntry> parse_waveform_cache_entry(std::string_view text) {
    return json::from_text<PersistentWaveformCacheEntry>(text);
}

Result<void> save_waveform_to_disk_cache_dir(const std::filesystem::path& dir, WaveformCacheSave&& save) {
    if (auto made = make_cache_folder(dir, "cache"); !made) return made;
    const std::optional<std::uint64_t> mtime_ms = util::epoch_millis(save.file_mtime.seconds, save.file_mtime.nanos);
    if (!mtime_ms) {
        return fail(fmt::format("Invalid file mtime: {}s {}ns before the Unix epoch", save.file_mtime.seconds,
                                save.file_mtime.nanos));
    }

    PersistentWaveformCacheEntry entry;
    entry.peaks = std::move(save.peaks);
    entry.thumbnail_peaks = std::move(save.thumbnail_peaks);
    entry.buckets = std::move(save.buckets);
    entry.file_path = save.file_path;
    entry.file_size = save.file_size;
    entry.file_mtime_ms = *mtime_ms;
    entry.decoded_duration_ms = save.decoded_duration_ms;
    entry.sample_rate = save.sample_rate;
    entry.bucket_count = save.bucket_count;
    entry.analysis_version = save.analysis_version;
    entry.created_at_ms = util::wall_clock_ms();

    const std::filesystem::path final_path =
        dir / cache_filename(save.file_path, save.file_size, *mtime_ms, save.analysis_version);

    // The old file stays until the rename replaces it: a reader never finds
    // the entry missing while it is rewritten.
    return write_cache_file(final_path, waveform_cache_entry_text(entry), kWaveformEntryLimits, "cache");
}

std::optional<PersistentWaveformCacheEntry> load_waveform_from_disk_cache(const std::filesystem::path& dir,
                                                                          std::string_view path_text,
                                                                          std::uint64_t file_size,
                                                                          FileModified file_mtime,
                                                                          std::uint32_t analysis_version) {
    const std::optional<std::uint64_t> mtime_ms = util::epoch_millis(file_mtime.seconds, file_mtime.nanos);
    if (!mtime_ms) return std::nullopt;
    bool not_a_file = false;
    auto entry =
        read_waveform_entry(dir / cache_filename(path_text, file_size, *mtime_ms, analysis_version), not_a_file);
    if (!entry) return std::nullopt;
    // The name is only a hash: another path or version may share it.
    if (entry->file_path != path_text || entry->file_size != file_size || entry->file_mtime_ms != *mtime_ms ||
        entry->analysis_version != analysis_version) {
        return std::nullopt;
    }
    return entry;
}

Result<void> cleanup_waveform_disk_cache_dir(const std::filesystem::path& dir, std::size_t max_files) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec) || ec) return {};
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return fail(fmt::format("Failed to read cache directory: {}", util::os_error_text(ec)));

    std::vector<CacheFileAge> kept;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(fmt::format("Failed to read directory entry: {}", util::os_error_text(ec)));
        const std::filesystem::path file = it->path();
        const std::string name = file.filename().string();
        if (util::first_invalid_utf8(name) != std::string_view::npos || name.size() <= 8 ||
            !name.starts_with("waveform_")) {
            continue;
        }
        std::error_code ignored;
        if (name.ends_with(".tmp")) {
            std::filesystem::remove(file, ignored);
            continue;
        }
        if (!name.ends_with(".json")) continue;
        bool not_a_file = false;
        auto entry = read_waveform_entry(file, not_a_file);
        if (not_a_file) continue;
        // What cannot be read back (too large, damaged, another version) is
        // of no use to anyone.
        if (!entry || entry->analysis_version != kWaveformAnalysisVersion) {
            std::filesystem::remove(file, ignored);
            continue;
        }
        kept.push_back(CacheFileAge{file, entry->created_at_ms});
    }
    if (ec) return fail(fmt::format("Failed to read directory entry: {}", util::os_error_text(ec)));
    remove_oldest_cache_files(std::move(kept), max_files);
    return {};
}

}  // namespace tiberlin::audio
