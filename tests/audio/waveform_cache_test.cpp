// The waveform disk cache: file names, saving and loading exactly one file
// version, the clean-up, the writer thread's batching, and files that are
// not what they claim to be.

#include "audio/waveform_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "audio/waveform.hpp"
#include "audio/waveform_disk_cache.hpp"
#include "support/capture_sink.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::audio {
namespace {

namespace fs = std::filesystem;
using diagnostics::Level;

WaveformCacheSave a_save(std::string path, std::uint64_t size = 100, FileModified mtime = {1'600'000'000, 5'000'000}) {
    WaveformCacheSave save;
    save.file_path = std::move(path);
    save.file_size = size;
    save.file_mtime = mtime;
    save.peaks = {0.25f, 1.0f};
    save.thumbnail_peaks = {1.0f};
    WaveformBucket bucket;
    bucket.peak = bucket.low = bucket.mid = bucket.high = 0.5f;
    bucket.min = -0.5f;
    bucket.dominant_band = DominantBand::low_mid;
    save.buckets = {bucket, bucket};
    save.decoded_duration_ms = 2000;
    save.bucket_count = 2;
    save.analysis_version = kWaveformAnalysisVersion;
    save.sample_rate = 44100.0f;
    return save;
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is on disk before the next call reads it, and binary mode keeps each byte as given.
void write_text(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

// Lists one level only, folders included. A set makes the comparison independent of the order in
// which the file system returns names.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
}

TEST(WaveformCacheFile, NameIsSipHashOfPathSizeTimeAndVersion) {
    // Pins one exact name. If the hash or the way its inputs are fed in changes, entries saved
    // under the old names can no longer be found, so this literal should change only on purpose.
    EXPECT_EQ(cache_filename("a.wav", 1, 2, 5), "waveform_db414c9a39fe385e.json");
    // Each input takes part.
    const std::string base = cache_filename("a.wav", 1, 2, 5);
    EXPECT_NE(cache_filename("b.wav", 1, 2, 5), base);
    EXPECT_NE(cache_filename("a.wav", 2, 2, 5), base);
    EXPECT_NE(cache_filename("a.wav", 1, 3, 5), base);
    EXPECT_NE(cache_filename("a.wav", 1, 2, 4), base);
}

TEST(WaveformCacheFile, SavedEntryLoadsOnlyForTheSameFileVersion) {
    testing::ScratchDir dir;
    const fs::path cache = dir / "lumatrel" / "waveforms";  // made by the save
    // Neither folder level exists yet, so this also checks that a save creates the whole path.
    ASSERT_TRUE(save_waveform_to_disk_cache_dir(cache, a_save("/show/a.wav")).has_value());

    const FileModified mtime{1'600'000'000, 5'000'000};
    auto entry = load_waveform_from_disk_cache(cache, "/show/a.wav", 100, mtime, 5);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->peaks, (std::vector<float>{0.25f, 1.0f}));
    EXPECT_EQ(entry->buckets.size(), 2u);
    EXPECT_EQ(entry->buckets[0].dominant_band, DominantBand::low_mid);
    // Seconds and nanoseconds are joined to whole milliseconds: 1'600'000'000 * 1000 + 5'000'000 /
    // 1'000'000 = 1'600'000'000'005.
    EXPECT_EQ(entry->file_mtime_ms, 1'600'000'000'005u);
    EXPECT_EQ(entry->decoded_duration_ms, 2000u);
    EXPECT_GT(entry->created_at_ms, 0u);

    // Each of these loads changes one argument of the one that succeeded, so a hit would name the
    // argument that was ignored. The last passes a time before the epoch, which must be a plain
    // miss.
    EXPECT_FALSE(load_waveform_from_disk_cache(cache, "/show/a.wav", 101, mtime, 5));
    EXPECT_FALSE(load_waveform_from_disk_cache(cache, "/show/a.wav", 100, {1'600'000'001, 5'000'000}, 5));
    EXPECT_FALSE(load_waveform_from_disk_cache(cache, "/show/b.wav", 100, mtime, 5));
    EXPECT_FALSE(load_waveform_from_disk_cache(cache, "/show/a.wav", 100, mtime, 4));
    EXPECT_FALSE(load_waveform_from_disk_cache(cache, "/show/a.wav", 100, {-1, 0}, 5));

    // One pretty file, no temporary left.
    const std::string name = cache_filename("/show/a.wav", 100, 1'600'000'000'005, 5);
    // Comparing the whole set proves two things at once: the name is built from the millisecond
    // time, and nothing else stays in the folder.
    EXPECT_EQ(names_in(cache), (std::set<std::string>{name}));
    std::ifstream in(cache / name);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The space after the colon and the `.0` are both part of the format checked here: a compact
    // writer would drop the first, and one that prints whole floats as integers the second.
    EXPECT_NE(text.find("\"sample_rate\": 44100.0"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');

    // A name shared with another path (a collision) is not that path's entry.
    PersistentWaveformCacheEntry other = *entry;
    other.file_path = "/show/other.wav";
    write_text(cache / name, waveform_cache_entry_text(other));
    EXPECT_FALSE(load_waveform_from_disk_cache(cache, "/show/a.wav", 100, mtime, 5));
}

TEST(WaveformCacheFile, SaveRefusesATimeBeforeTheEpoch) {
    testing::ScratchDir dir;
    // Five seconds before the epoch has no unsigned millisecond value. The save must report this
    // before it writes anything, which the empty folder below confirms.
    auto saved = save_waveform_to_disk_cache_dir(dir.path(), a_save("a.wav", 1, {-5, 0}));
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("Invalid file mtime: ")) << saved.error();
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WaveformCacheFile, CleanupKeepsTheNewestCurrentEntriesAndLeavesForeignFiles) {
    testing::ScratchDir dir;
    PersistentWaveformCacheEntry entry;
    entry.peaks = {1.0f};
    entry.analysis_version = 5;
    // 300 current entries, saved at times 1000..1299 in a shuffled order.
    std::vector<int> order(300);
    for (int i = 0; i < 300; ++i) order[static_cast<std::size_t>(i)] = i;
    // The shuffle keeps write order apart from `created_at_ms`. A clean-up that went by file times
    // or directory order would keep the wrong entries. The checks below hold for any order, so
    // they don't depend on how the library shuffles.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
        entry.file_path = "f" + std::to_string(i);
        entry.created_at_ms = 1000 + static_cast<std::uint64_t>(i);
        // Size 1 and time 1 go into the name only so that the loop at the end can rebuild it; the
        // path alone tells these entries apart.
        write_text(dir / cache_filename(entry.file_path, 1, 1, 5), waveform_cache_entry_text(entry));
    }
    entry.analysis_version = 4;
    for (int i = 0; i < 3; ++i) {
        entry.file_path = "old" + std::to_string(i);
        entry.created_at_ms = 5000;  // newest of all, but of another version
        write_text(dir / cache_filename(entry.file_path, 1, 1, 4), waveform_cache_entry_text(entry));
    }
    write_text(dir / "waveform_aaaa.json.tmp", "{");
    write_text(dir / "waveform_bbbb.tmp", "");
    write_text(dir / "waveform_x.json", "not json");
    write_text(dir / "notes.txt", "keep me");
    // Larger than any reader takes (sparse, so the test stays small on disk).
    write_text(dir / "waveform_huge.json", "");
    fs::resize_file(dir / "waveform_huge.json", std::uintmax_t{65} << 20);
    // A folder under an entry's name is stepped over, not deleted.
    fs::create_directories(dir / "waveform_dir.json" / "inside");

    ASSERT_TRUE(cleanup_waveform_disk_cache_dir(dir.path(), kWaveformDiskCacheMaxFiles).has_value());

    const std::set<std::string> left = names_in(dir.path());
    // Of 309 names, 51 go: the 44 oldest current entries, three of version 4, two temporaries, the
    // unreadable file and the oversized one. The two beside the 256 entries are the folder and the
    // notes.
    EXPECT_EQ(left.size(), 256u + 2u);
    EXPECT_FALSE(left.contains("waveform_x.json"));
    EXPECT_FALSE(left.contains("waveform_huge.json"));
    EXPECT_TRUE(left.contains("waveform_dir.json"));
    EXPECT_TRUE(left.contains("notes.txt"));
    for (int i = 0; i < 300; ++i) {
        const bool kept = left.contains(cache_filename("f" + std::to_string(i), 1, 1, 5));
        // 300 - 256 = 44, so f0 to f43 are dropped and f44, created at 1044, is the oldest one
        // kept.
        EXPECT_EQ(kept, i >= 44) << i;
    }
    // A folder that is not there is nothing to clean.
    EXPECT_TRUE(cleanup_waveform_disk_cache_dir(dir / "absent", 10).has_value());
}

TEST(WaveformDiskCacheWriter, OneSaveAndTenCleanupsQueuedTogetherAreOneFlush) {
    testing::ScratchDir dir;
    // Has to be in place before the worker runs, since the assertions read the records it
    // collects.
    diagnostics::ScopedCapture capture;
    auto [tx, rx] = util::Channel<DiskCacheOp>::make();
    tx.send(DiskCacheSave{a_save("a.wav")});
    for (int i = 0; i < 10; ++i) tx.send(DiskCacheCleanup{256});
    { auto closing = std::move(tx); }
    // Runs the worker's loop on this thread. The sender was destroyed in the block above, which
    // closes the channel, so the loop drains the eleven queued operations and returns; with a
    // sender still alive it would go on waiting.
    WaveformDiskCacheWorker::run(dir.path(), rx);

    std::size_t batches = 0;
    for (const auto& record : capture->records()) {
        // Other log lines may be captured too; only the batch summaries count as flushes.
        if (!record.message.starts_with("[waveform_disk_cache] batch ")) continue;
        ++batches;
        EXPECT_EQ(record.target, "tiberlin::audio::waveform_disk_cache");
        // The elapsed time differs from run to run, so the match stops just before its value.
        EXPECT_TRUE(record.message.starts_with("[waveform_disk_cache] batch saved=1 failed=0 cleanup_ran=true elapsed_us="))
            << record.message;
    }
    EXPECT_EQ(batches, 1u);
    // The clean-up shares the flush with the save and must not take the entry just written: one
    // file is well under the limit of 256.
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

TEST(WaveformDiskCacheWriter, WithoutAFolderItWarnsPerFlushAndWritesNothing) {
    diagnostics::ScopedCapture capture;
    std::vector<WaveformCacheSave> batch;
    batch.push_back(a_save("a.wav"));
    // Holds the number of files to keep; an empty optional means no clean-up was asked for.
    std::optional<std::size_t> cleanup = 256;
    WaveformDiskCacheWorker::flush_batch(std::nullopt, batch, cleanup);
    // The flush takes both arguments by reference and empties them even when there is no folder,
    // so the same saves are not tried again in the next pass.
    EXPECT_TRUE(batch.empty());
    EXPECT_FALSE(cleanup.has_value());
    EXPECT_TRUE(capture->contains(Level::warn, "[waveform_disk_cache] could not determine cache directory"));
    // An empty pass says nothing.
    capture->clear();
    WaveformDiskCacheWorker::flush_batch(std::nullopt, batch, cleanup);
    EXPECT_TRUE(capture->records().empty());
}

TEST(WaveformDiskCacheWriter, FailedSavesAreCountedAndLogged) {
    testing::ScratchDir dir;
    // A plain file in the parent's place makes creating the folder fail whatever the user's
    // permissions are.
    write_text(dir / "blocker", "a file where the folder should be");
    diagnostics::ScopedCapture capture;
    std::vector<WaveformCacheSave> batch;
    batch.push_back(a_save("a.wav"));
    std::optional<std::size_t> cleanup;
    WaveformDiskCacheWorker::flush_batch(dir / "blocker" / "waveforms", batch, cleanup);
    // The rest of the reason is left out of the match, as its wording is not fixed here.
    EXPECT_TRUE(capture->contains(Level::warn, "[waveform_disk_cache] save failed path=a.wav reason=Failed to create cache directory: "));
    EXPECT_TRUE(capture->contains(Level::info, "[waveform_disk_cache] batch saved=0 failed=1 cleanup_ran=false"));
}

TEST(WaveformDiskCacheWriter, TheThreadFinishesItsQueueAfterTheWorkerGoes) {
    testing::ScratchDir dir;
    // Declared outside the block so that the thread outlives the worker and can still be joined.
    std::thread writer;
    {
        // The worker does not start a thread itself but hands its loop to this callback, which
        // lets the test keep the handle and wait for the end.
        auto worker = WaveformDiskCacheWorker::spawn_with_cache_dir(
            dir.path(), [&writer](std::function<void()> body) { writer = std::thread(std::move(body)); });
        ASSERT_TRUE(worker.has_value());
        worker->send(DiskCacheSave{a_save("a.wav")});
        worker->send(DiskCacheSave{a_save("b.wav")});
    }
    // Nothing tells the thread to stop: it ends once it has drained the
    // closed channel.
    writer.join();
    // Counted only after the join, when both queued saves have been handled.
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(WaveformDiskCacheWriter, AThreadThatCannotStartIsAnError) {
    // The starter's exception must not escape: its text is appended to the error that comes back.
    auto worker = WaveformDiskCacheWorker::spawn_with_cache_dir(
        std::nullopt, [](std::function<void()>) { throw std::runtime_error("Resource temporarily unavailable"); });
    ASSERT_FALSE(worker.has_value());
    EXPECT_EQ(worker.error(), "failed to spawn waveform disk-cache worker: Resource temporarily unavailable");
}

// A reader on another thread never finds the entry missing while it is
// saved again and again: the new file replaces the old one by a rename.
TEST(WaveformCacheFile, AReaderNeverMissesAnEntryBeingRewritten) {
    testing::ScratchDir dir;
    // The first save comes before the reader starts, so the entry exists from its first load on
    // and every miss counts as a failure.
    ASSERT_TRUE(save_waveform_to_disk_cache_dir(dir.path(), a_save("a.wav")).has_value());
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (!load_waveform_from_disk_cache(dir.path(), "a.wav", 100, {1'600'000'000, 5'000'000}, 5)) ++misses;
            ++reads;
        }
    });
    // The same path, size, time and version give the same file name, so each round replaces the
    // very file the reader is opening.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(save_waveform_to_disk_cache_dir(dir.path(), a_save("a.wav")).has_value());
    done = true;
    reader.join();
    // Without at least one read, zero misses would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(misses.load(), 0);
}

// Truncated files, random bytes, a huge array and members of the wrong
// type are misses; the clean-up removes them, as nothing can read them, and
// keeps the readable entry beside them.
TEST(WaveformCacheFile, HostileFilesAreMissesNeverCrashes) {
    testing::ScratchDir dir;
    ASSERT_TRUE(save_waveform_to_disk_cache_dir(dir.path(), a_save("a.wav")).has_value());
    // The control entry: it is never overwritten, and must still load after each clean-up.
    ASSERT_TRUE(save_waveform_to_disk_cache_dir(dir.path(), a_save("b.wav")).has_value());
    const std::string name = cache_filename("a.wav", 100, 1'600'000'000'005, 5);
    std::ifstream in(dir / name);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const FileModified mtime{1'600'000'000, 5'000'000};

    std::vector<std::string> hostile;
    // The first cut is at 0, which gives an empty file.
    for (std::size_t cut = 0; cut < good.size(); cut += 1024) hostile.push_back(good.substr(0, cut));
    // Loses only the last character. Saved text has no newline at its end, so this removes part of
    // the JSON itself.
    hostile.push_back(good.substr(0, good.size() - 1));
    std::mt19937 random(11);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    hostile.push_back(noise);
    std::string huge = "[";
    // Well-formed JSON of the wrong shape: 13'107'200 copies of `0.5,` and a closing 1, just over
    // 50 MiB. Reserving first avoids repeated copying while it grows.
    huge.reserve(50u << 20);
    while (huge.size() < (50u << 20)) huge += "0.5,";
    huge += "1]";
    hostile.push_back(std::move(huge));
    std::string wrong = good;
    // The 16 characters are the key, colon, space and 100. Should the layout change, `find`
    // returns npos and `replace` throws, so an unaltered text cannot slip into the list.
    wrong.replace(wrong.find("\"file_size\": 100"), 16, "\"file_size\": \"100\"");
    hostile.push_back(wrong);
    // The brackets balance, so only the depth of 100'000 is unusual; a parser that recursed at
    // each level without a limit could exhaust the stack.
    hostile.push_back(std::string(100000, '[') + std::string(100000, ']'));

    for (const std::string& text : hostile) {
        write_text(dir / name, text);
        // The load comes before the clean-up, which deletes the file. Messages show 40 characters
        // because one of the texts is 50 MiB long.
        EXPECT_FALSE(load_waveform_from_disk_cache(dir.path(), "a.wav", 100, mtime, 5)) << text.substr(0, 40);
        EXPECT_TRUE(cleanup_waveform_disk_cache_dir(dir.path(), kWaveformDiskCacheMaxFiles).has_value());
        EXPECT_FALSE(fs::exists(dir / name)) << text.substr(0, 40);
        EXPECT_TRUE(load_waveform_from_disk_cache(dir.path(), "b.wav", 100, mtime, 5));
    }
}

}  // namespace
}  // namespace tiberlin::audio
