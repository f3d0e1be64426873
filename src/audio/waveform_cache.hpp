#pragma once
// The waveform disk cache: one JSON file per version of an audio file (path,
// size, modification time, waveform analysis version), so that an unchanged
// file's waveform shows at once after a restart. Files are written under a
// temporary name and renamed into place, so a reader on another thread sees
// a complete old file, a complete new one, or none. Only the writer thread
// of waveform_disk_cache.hpp saves and cleans up; waveform jobs load.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/waveform_bucket.hpp"
#include "util/file_read.hpp"
#include "util/file_stamp.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

// Current entries kept by a clean-up.
inline constexpr std::size_t kWaveformDiskCacheMaxFiles = 256;

struct PersistentWaveformCacheEntry {
    std::vector<float> peaks;
    std::vector<float> thumbnail_peaks;
    std::vector<WaveformBucket> buckets;
    std::string file_path;  // as the engine knows it; part of the name's hash
    std::uint64_t file_size = 0;
    std::uint64_t file_mtime_ms = 0;
    std::uint64_t decoded_duration_ms = 0;
    float sample_rate = 0;  // stored, never read
    std::uint64_t bucket_count = 0;
    std::uint32_t analysis_version = 0;
    std::uint64_t created_at_ms = 0;  // the clean-up drops the oldest first
};

// The modification time of a file version: whole seconds and nanoseconds
// since the Unix epoch (negative seconds before it).
struct FileModified {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
};

// "waveforms" inside the engine's cache folder.
std::filesystem::path waveform_cache_dir(const std::filesystem::path& cache_root);

// `prefix` + "_" + 16 hex digits of SipHash-1-3 over the path text, size,
// time and version + ".json".
std::string cache_filename(std::string_view path_text, std::uint64_t file_size, std::uint64_t mtime_ms,
                           std::uint32_t analysis_version, std::string_view prefix = "waveform");

// What one save writes, besides the time of the save.
struct WaveformCacheSave {
    std::string file_path;
    std::uint64_t file_size = 0;
    FileModified file_mtime;
    std::vector<float> peaks;
    std::vector<float> thumbnail_peaks;
    std::vector<WaveformBucket> buckets;
    std::uint64_t decoded_duration_ms = 0;
    std::uint64_t bucket_count = 0;
    std::uint32_t analysis_version = 0;
    float sample_rate = 0;
};

// Writes the entry (its lists are moved out of `save`) to a temporary file
// and renames it over the final name; never deletes the old file first, so
// a reader never finds the entry missing while it is replaced.
Result<void> save_waveform_to_disk_cache_dir(const std::filesystem::path& dir, WaveformCacheSave&& save);

// The entry of exactly this file version, or none (missing, unreadable,
// unparsable, or written for another path, size, time or version). Never
// changes the folder.
std::optional<PersistentWaveformCacheEntry> load_waveform_from_disk_cache(const std::filesystem::path& dir,
                                                                          std::string_view path_text,
                                                                          std::uint64_t file_size,
                                                                          FileModified file_mtime,
                                                                          std::uint32_t analysis_version);

// Deletes temporary files and entries of other analysis versions, then the
// oldest current entries beyond `max_files`; files that do not parse are
// left alone. A missing folder is nothing to do.
Result<void> cleanup_waveform_disk_cache_dir(const std::filesystem::path& dir, std::size_t max_files);

// ---- What the analysis-asset cache shares with this one; `what` names the
// cache in failures ("cache", "analysis-asset cache").

Result<void> make_cache_folder(const std::filesystem::path& dir, std::string_view what);
// Through a temporary file renamed into place; a text the reader would
// refuse (beyond `limits`) is not written at all.
Result<void> write_cache_file(const std::filesystem::path& file, std::string_view text,
                              const util::FileReadLimits& limits, std::string_view what);
// None when the file cannot be read; `not_a_file` is set for a folder, FIFO,
// socket or device under an entry's name, which is not ours to delete.
std::optional<std::string> read_cache_file(const std::filesystem::path& file, const util::FileReadLimits& limits,
                                           bool& not_a_file);
struct CacheFileAge {
    std::filesystem::path file;
    std::uint64_t written_at_ms = 0;
};
// Deletes the oldest of `files` beyond `max_files`.
void remove_oldest_cache_files(std::vector<CacheFileAge> files, std::size_t max_files);

// The entry's file text (pretty JSON) and its reading, for tests.
std::string waveform_cache_entry_text(const PersistentWaveformCacheEntry& entry);
Result<PersistentWaveformCacheEntry> parse_waveform_cache_entry(std::string_view text);

}  // namespace tiberlin::audio
