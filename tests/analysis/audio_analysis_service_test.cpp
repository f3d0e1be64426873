// The analysis-asset caches and service: least-recently-used memory, the
// disk cache of one file per file version and its trimming, and preparing
// an asset at most once per version.

#include "analysis/audio_analysis_service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "analysis/published_assets.hpp"
#include "json/json.hpp"
#include "support/analysis_service_view.hpp"
#include "support/capture_sink.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::analysis {
namespace {

namespace fs = std::filesystem;
using diagnostics::Level;

AudioAnalysisAsset stub_of(std::string path, std::uint64_t size = 10, std::uint64_t modified_ms = 20) {
    AudioAnalysisMetadata metadata;
    metadata.file_path = std::move(path);
    metadata.file_size = size;
    metadata.file_modified_ms = modified_ms;
    metadata.analysis_version = kAnalysisSubstrateVersion;
    return AudioAnalysisAsset::new_stub(std::move(metadata));
}

AnalysisCacheKey key_of(std::string path, std::uint64_t size = 10, std::uint64_t modified_ms = 20) {
    return AnalysisCacheKey{std::move(path), size, modified_ms, kAnalysisSubstrateVersion};
}

void write_text(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
}

// A disk cache file of a stub, with the save time and version chosen.
std::string entry_text(const AnalysisCacheKey& key, std::uint32_t version, std::uint64_t generated_at_ms) {
    return encode_analysis_asset_entry(key, version, generated_at_ms,
                                       stub_of(key.file_path, key.file_size, key.file_modified_ms));
}

// An asset of `minutes` of 48 kHz audio of `channels` channels as the
// analyses lay it out, with values that differ from bucket to bucket.
AudioAnalysisAsset long_asset(std::string path, std::uint64_t minutes, std::uint16_t channels) {
    AudioAnalysisAsset asset = stub_of(std::move(path));
    asset.metadata.sample_rate = 48000.0f;
    asset.metadata.channels = channels;
    asset.metadata.duration_ms = minutes * 60'000;
    const std::uint64_t total = minutes * 60 * 48000;
    const auto levels = [&](std::uint32_t seed) {
        std::vector<WaveformLevel> out;
        for (std::uint8_t level = 0; level < 3; ++level) {
            const std::uint64_t size = analysis_bucket_size(48000.0f, level);
            WaveformLevel& l = out.emplace_back(WaveformLevel{level, size, {}});
            l.buckets.reserve(total / size + 1);
            for (std::uint64_t start = 0; start < total; start += size) {
                const auto v = static_cast<float>((start / size * 2654435761u + seed) % 1000003) / 1000003.0f;
                l.buckets.push_back(
                    WaveformSummaryBucket{start, std::min(start + size, total), -v, v, v / 3, v / 2, v});
            }
        }
        return out;
    };
    asset.waveform_levels = levels(1);
    for (std::uint16_t c = 0; c < channels; ++c)
        asset.channel_waveform_levels.push_back(
            ChannelWaveformLane{c, c == 0 ? std::optional<std::string>("L") : std::nullopt, levels(c + 2)});
    for (const WaveformLevel& level : asset.waveform_levels) {
        FrequencyBandLevel& bands =
            asset.frequency_levels.emplace_back(FrequencyBandLevel{level.level, level.bucket_size_samples, {}});
        bands.buckets.reserve(level.buckets.size());
        for (const WaveformSummaryBucket& b : level.buckets)
            bands.buckets.push_back(FrequencyBandBucket{b.start_sample, b.end_sample, b.max, 1.0f, b.rms, b.abs_avg,
                                                        0.5f, 1e-30f, FrequencyBand::low});
    }
    OnsetStrengthCurve onset{93.75f, std::vector<float>(total / 512)};
    for (std::size_t i = 0; i < onset.values.size(); ++i) onset.values[i] = static_cast<float>(i % 977) / 977.0f;
    asset.onset_curve = std::move(onset);
    return asset;
}

TEST(AnalysisMemoryCache, EvictsTheLeastRecentlyUsed) {
    AnalysisMemoryCache cache(2);
    cache.insert(key_of("A"), stub_of("A"));
    cache.insert(key_of("B"), stub_of("B"));
    ASSERT_TRUE(cache.get(key_of("A")));
    EXPECT_FALSE(cache.get(key_of("missing")));  // a miss changes no order
    cache.insert(key_of("C"), stub_of("C"));
    EXPECT_TRUE(cache.contains(key_of("A")));
    EXPECT_FALSE(cache.contains(key_of("B")));
    EXPECT_TRUE(cache.contains(key_of("C")));

    // An equal key replaces, keeping one entry; another time is another key.
    AudioAnalysisAsset newer = stub_of("C");
    newer.metadata.duration_ms = 99;
    cache.insert(key_of("C"), newer);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get(key_of("C"))->metadata.duration_ms, 99u);
    EXPECT_FALSE(cache.get(key_of("C", 10, 21)));

    // Capacity 0 keeps nothing but still hands the asset back.
    AnalysisMemoryCache none(0);
    EXPECT_TRUE(none.insert(key_of("A"), stub_of("A")));
    EXPECT_EQ(none.size(), 0u);
}

// What an insert puts out stays with its slot, answered by no lookup, and
// is freed when the slot goes (after the service's lock), not inside.
TEST(AnalysisMemoryCache, WhatAnInsertPutsOutLeavesWithItsSlot) {
    struct Case {
        const char* name;
        std::size_t capacity;
        const char* first;
        const char* second;
        const char* put_out;  // first (evicted or replaced) or second (capacity 0)
    };
    const Case cases[] = {
        {"evicted", 1, "A", "B", "A"},
        {"replaced", 2, "A", "A", "A"},
        {"kept by nothing", 0, "A", "B", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisMemoryCache cache(c.capacity);
        AudioAnalysisAsset first = stub_of(c.first);
        first.metadata.duration_ms = 1;
        AnalysisMemoryCache::Slot first_slot = AnalysisMemoryCache::make_slot(key_of(c.first), first);
        std::weak_ptr<const AudioAnalysisAsset> first_asset = cache.insert(first_slot);
        first_slot = AnalysisMemoryCache::make_slot(key_of("unused"), stub_of("unused"));  // the old slot goes

        AudioAnalysisAsset second = stub_of(c.second);
        second.metadata.duration_ms = 2;
        std::optional<AnalysisMemoryCache::Slot> slot = AnalysisMemoryCache::make_slot(key_of(c.second), second);
        std::weak_ptr<const AudioAnalysisAsset> second_asset = cache.insert(*slot);
        const auto& put_out = std::string_view(c.put_out) == c.first ? first_asset : second_asset;
        EXPECT_FALSE(put_out.expired());  // still held by the slot
        EXPECT_EQ(cache.size(), std::min<std::size_t>(c.capacity, 1));
        if (const SharedAsset answered = cache.get(key_of(c.put_out))) {
            EXPECT_NE(answered, put_out.lock());
            EXPECT_EQ(answered->metadata.duration_ms, 2u);
        }
        EXPECT_FALSE(cache.contains(key_of("unused")));
        slot.reset();
        EXPECT_TRUE(put_out.expired());
    }
}

// The lookup for the engine lock's holders gives the memory cache's answer
// whether or not a job thread holds the cache's lock; only a lookup made
// with the lock free counts as a use.
TEST(AnalysisMemoryCache, ALookupThatMustNotWaitAnswersAsTheCacheDoes) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        AudioAnalysisService service(2, std::nullopt);
        const SharedAsset a = service.insert_cached(stub_of("A"));
        (void)service.insert_cached(stub_of("B"));
        AudioAnalysisAsset newer = stub_of("B");
        newer.metadata.duration_ms = 7;
        const SharedAsset b_again = service.insert_cached(newer);  // replaces B
        {
            std::optional<HeldMemoryLock> held;
            if (locked) held.emplace(service);
            EXPECT_EQ(service.get_cached_without_waiting(key_of("B")), b_again);
            EXPECT_EQ(service.get_cached_without_waiting(key_of("A")), a);
            EXPECT_FALSE(service.get_cached_without_waiting(key_of("A", 11)));  // another version
            EXPECT_FALSE(service.get_cached_without_waiting(key_of("A", 10, 21)));
            EXPECT_FALSE(service.get_cached_without_waiting(key_of("C")));
            if (held) {
                EXPECT_TRUE(held->release());
            }
        }
        // Looked up last, A is the most recently used only if the lock was
        // free: C then evicts B, else A.
        (void)service.insert_cached(stub_of("C"));
        EXPECT_EQ(service.get_cached(key_of("A")) != nullptr, !locked);
        EXPECT_EQ(service.get_cached(key_of("B")) != nullptr, locked);
        EXPECT_TRUE(service.get_cached_without_waiting(key_of("C")));
        if (locked) {
            HeldMemoryLock held(service);
            EXPECT_FALSE(service.get_cached_without_waiting(key_of("A")));  // evicted: gone for this lookup too
            EXPECT_TRUE(service.get_cached_without_waiting(key_of("B")));
            EXPECT_TRUE(held.release());
        }
    }
}

// Lists replaced while a reader may hold one are freed only once no reader
// does (the sanitizer sees a read of a freed list); every answer is an asset
// of some publication.
TEST(AnalysisMemoryCache, PublishedListsOutliveTheirReaders) {
    PublishedAssets published;
    constexpr int kPublications = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kPublications; ++i) {
            auto list = std::make_unique<PublishedAssets::List>();
            list->push_back(
                std::make_shared<const AudioAnalysisAsset>(stub_of("A", 10, static_cast<std::uint64_t>(i % 2))));
            list->push_back(std::make_shared<const AudioAnalysisAsset>(stub_of("B")));
            PublishedAssets::Retired retired;
            published.publish(std::move(list), retired);
        }
        done.store(true);
    });
    std::size_t found = 0;
    while (!done.load()) {
        if (const SharedAsset b = published.find(key_of("B"))) {
            EXPECT_EQ(b->metadata.file_path, "B");
            ++found;
        }
        if (const SharedAsset a = published.find(key_of("A", 10, 1))) {
            EXPECT_EQ(a->metadata.file_modified_ms, 1u);
        }
    }
    writer.join();
    EXPECT_TRUE(published.find(key_of("B")));
    EXPECT_TRUE(published.find(key_of("A", 10, 1)));
    EXPECT_FALSE(published.find(key_of("A", 10, 0)));
}

TEST(AnalysisAssetDiskCache, LoadsOnlyTheSavedKey) {
    testing::ScratchDir dir;
    const fs::path cache = dir / "lumatrel" / "analysis-assets";
    const AnalysisCacheKey key = key_of("/show/a.wav");
    ASSERT_TRUE(save_analysis_asset_to_disk_cache_dir(cache, key, stub_of("/show/a.wav")).has_value());
    EXPECT_EQ(names_in(cache), (std::set<std::string>{analysis_asset_cache_filename(key)}));
    auto loaded = load_analysis_asset_from_disk_cache_dir(cache, key);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->metadata.file_path, "/show/a.wav");
    EXPECT_FALSE(load_analysis_asset_from_disk_cache_dir(cache, key_of("/show/a.wav", 11)));

    // The file found under the key's name was written for another size.
    write_text(cache / analysis_asset_cache_filename(key), entry_text(key_of("/show/a.wav", 11), 7, 1));
    EXPECT_FALSE(load_analysis_asset_from_disk_cache_dir(cache, key));
}

// The cache holds the asset of a long file whole: three hours of stereo
// come back equal, every bucket and float as written, within the file
// kind's size limit; odd values (negative zero, NaN, infinities, positions
// out of order) as well.
TEST(AnalysisAssetDiskCache, ALongFilesAssetIsSavedAndReadBackWhole) {
    testing::ScratchDir dir;
    {
        const AnalysisCacheKey key = key_of("/show/three-hours.wav");
        const AudioAnalysisAsset asset = long_asset(key.file_path, 180, 2);
        ASSERT_TRUE(save_analysis_asset_to_disk_cache_dir(dir.path(), key, asset).has_value());
        const fs::path file = dir / analysis_asset_cache_filename(key);
        EXPECT_LT(fs::file_size(file), std::uintmax_t{512} << 20);
        const std::optional<AudioAnalysisAsset> loaded = load_analysis_asset_from_disk_cache_dir(dir.path(), key);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_TRUE(*loaded == asset);
    }
    AudioAnalysisAsset odd = long_asset("/show/odd.wav", 1, 1);
    WaveformSummaryBucket& b = odd.waveform_levels[2].buckets[7];
    b.min = -0.0f;
    b.max = std::numeric_limits<float>::infinity();
    b.rms = -std::numeric_limits<float>::infinity();
    b.start_sample = ~0ull;
    b.end_sample = 3;
    odd.frequency_levels[0].buckets[0].air = std::numeric_limits<float>::denorm_min();
    odd.onset_curve->values.back() = std::numeric_limits<float>::quiet_NaN();
    const AnalysisCacheKey key = key_of("/show/odd.wav");
    ASSERT_TRUE(save_analysis_asset_to_disk_cache_dir(dir.path(), key, odd).has_value());
    std::optional<AudioAnalysisAsset> loaded = load_analysis_asset_from_disk_cache_dir(dir.path(), key);
    ASSERT_TRUE(loaded.has_value());
    const WaveformSummaryBucket& back = loaded->waveform_levels[2].buckets[7];
    EXPECT_TRUE(std::signbit(back.min));
    EXPECT_EQ(back.start_sample, ~0ull);
    EXPECT_EQ(back.end_sample, 3u);
    EXPECT_TRUE(std::isnan(loaded->onset_curve->values.back()));
    // NaN is unequal to itself: the rest compares once it is put aside.
    loaded->onset_curve->values.back() = 0.0f;
    odd.onset_curve->values.back() = 0.0f;
    EXPECT_TRUE(*loaded == odd);
}

TEST(AnalysisAssetDiskCache, TrimKeepsTheNewestAndDeletesWhatIsNotCurrent) {
    testing::ScratchDir dir;
    for (int i = 0; i < 257; ++i) {
        const AnalysisCacheKey key = key_of("f" + std::to_string(i));
        write_text(dir / analysis_asset_cache_filename(key), entry_text(key, 7, 1000 + static_cast<std::uint64_t>(i)));
    }
    const AnalysisCacheKey old_key = key_of("old");
    write_text(dir / analysis_asset_cache_filename(old_key), entry_text(old_key, 6, 9999));
    write_text(dir / "analysis_garbage.json", "not json at all");
    write_text(dir / "analysis_1234.json.tmp", "{");
    write_text(dir / "notes.json", "{}");
    // Larger than the reader takes (sparse): never read back, so deleted.
    write_text(dir / "analysis_huge.json", "");
    fs::resize_file(dir / "analysis_huge.json", std::uintmax_t{600} << 20);
    // A folder under an entry's name is stepped over, and the trim goes on.
    fs::create_directories(dir / "analysis_0dir.json" / "inside");

    ASSERT_TRUE(cleanup_analysis_asset_disk_cache_dir(dir.path(), 256).has_value());
    const std::set<std::string> left = names_in(dir.path());
    EXPECT_FALSE(left.contains(analysis_asset_cache_filename(key_of("f0"))));
    EXPECT_TRUE(left.contains(analysis_asset_cache_filename(key_of("f1"))));
    EXPECT_FALSE(left.contains(analysis_asset_cache_filename(old_key)));
    EXPECT_FALSE(left.contains("analysis_garbage.json"));
    EXPECT_TRUE(left.contains("analysis_1234.json.tmp"));
    EXPECT_TRUE(left.contains("notes.json"));
    EXPECT_FALSE(left.contains("analysis_huge.json"));
    EXPECT_TRUE(left.contains("analysis_0dir.json"));
    EXPECT_EQ(left.size(), 256u + 3u);
    // A folder that cannot be listed is nothing to do.
    EXPECT_TRUE(cleanup_analysis_asset_disk_cache_dir(dir / "absent", 1).has_value());
}

// The bytes of a cache file with its head replaced by `head`.
std::string with_head(const std::string& file, std::string_view head) {
    const auto length_at = [&](std::size_t at) {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<std::uint8_t>(file[at + static_cast<std::size_t>(i)]);
        return n;
    };
    const std::uint32_t old_length = length_at(8);
    std::string out = file.substr(0, 8);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((head.size() >> (8 * i)) & 0xFF));
    out += head;
    out += file.substr(12 + old_length);
    return out;
}

TEST(AnalysisAssetDiskCache, HostileFilesAreMisses) {
    testing::ScratchDir dir;
    const AnalysisCacheKey key = key_of("a.wav");
    AudioAnalysisAsset asset = long_asset("a.wav", 1, 2);
    asset.metadata = stub_of("a.wav").metadata;
    const std::string good = encode_analysis_asset_entry(key, 7, 5, asset);
    std::vector<std::string> hostile;
    for (std::size_t cut = 0; cut < good.size(); cut += 4099) hostile.push_back(good.substr(0, cut));
    hostile.push_back(good.substr(0, good.size() - 1));
    hostile.push_back(good + '\0');
    hostile.push_back(std::string(200000, '['));
    const std::uint32_t length = static_cast<std::uint8_t>(good[8]) | static_cast<std::uint8_t>(good[9]) << 8 |
                                 static_cast<std::uint8_t>(good[10]) << 16;
    std::string wrong = good.substr(12, length);
    wrong.replace(wrong.find("\"generated_at_ms\":5"), 19, "\"generated_at_ms\":\"5\"");
    hostile.push_back(with_head(good, wrong));
    hostile.push_back(with_head(good, "{"));
    hostile.push_back(with_head(good, std::string(2 << 20, ' ')));
    {
        // The first list claims more items than the bytes left could hold.
        std::string more = good.substr(0, 12 + length) + std::string(9, '\xFF') + '\x01' + good.substr(12 + length);
        hostile.push_back(more);
    }
    {
        // A dominant band past the last.
        AudioAnalysisAsset one = stub_of("a.wav");
        one.frequency_levels.push_back(FrequencyBandLevel{0, 7200, {FrequencyBandBucket{}}});
        std::string band = encode_analysis_asset_entry(key, 7, 5, one);
        band.back() = 6;
        hostile.push_back(band);
        band.back() = 5;
        write_text(dir / analysis_asset_cache_filename(key), band);
        EXPECT_TRUE(load_analysis_asset_from_disk_cache_dir(dir.path(), key));
    }
    for (const std::string& text : hostile) {
        write_text(dir / analysis_asset_cache_filename(key), text);
        EXPECT_FALSE(load_analysis_asset_from_disk_cache_dir(dir.path(), key)) << text.substr(0, 40);
    }
    write_text(dir / analysis_asset_cache_filename(key), good);
    EXPECT_TRUE(load_analysis_asset_from_disk_cache_dir(dir.path(), key));
}

class AnalysisService : public ::testing::Test {
protected:
    testing::ScratchDir dir;
    testing::MediaFixtures fx{"analysis-service"};
};

TEST_F(AnalysisService, PreparesOnceAndServesFromMemoryThenDisk) {
    const std::vector<std::int16_t> samples(4800, 8192);
    const std::string wav = fx.wav_s16("a.wav", 48000, 1, samples).string();
    const fs::path cache = dir / "analysis-assets";
    {
        AudioAnalysisService service(64, cache);
        auto first = service.prepare_asset_with_waveform_levels(wav);
        ASSERT_TRUE(first.has_value()) << first.error();
        auto* asset = std::get_if<SharedAsset>(&*first);
        ASSERT_TRUE(asset && *asset);
        EXPECT_EQ((*asset)->metadata.duration_ms, 100u);
        EXPECT_FALSE((*asset)->waveform_levels.empty());
        auto second = service.prepare_asset_with_waveform_levels(wav);
        EXPECT_EQ(std::get<SharedAsset>(*second), *asset);  // the same shared asset
    }
    AudioAnalysisService restarted(64, cache);
    const auto key = AnalysisCacheKey::from_path(wav, kAnalysisSubstrateVersion);
    ASSERT_TRUE(key.has_value());
    EXPECT_FALSE(restarted.get_cached(*key));
    diagnostics::ScopedCapture capture;
    EXPECT_TRUE(restarted.get_cached_with_disk(*key));
    EXPECT_TRUE(capture->contains(Level::info, "[analysis-asset] disk_cache_hit path=" + wav + " version=7"));
    EXPECT_TRUE(restarted.get_cached(*key));
}

TEST_F(AnalysisService, AVersionBeingPreparedIsInProgressWithoutDecoding) {
    const std::vector<std::int16_t> samples(4800, 100);
    const std::string wav = fx.wav_s16("busy.wav", 48000, 1, samples).string();
    AudioAnalysisService service(64, std::nullopt);
    const auto key = AnalysisCacheKey::from_path(wav, kAnalysisSubstrateVersion);
    ASSERT_TRUE(service.try_claim(*key));
    auto outcome = service.prepare_asset_with_waveform_levels(wav);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<AssetInProgress>(*outcome));
    EXPECT_FALSE(service.get_cached(*key));
    service.release(*key);
    outcome = service.prepare_asset_with_waveform_levels(wav);
    EXPECT_TRUE(std::holds_alternative<SharedAsset>(*outcome));
}

// An undecodable file is a failure with its reason, cached nowhere, and
// the same version is not decoded again: the second answer is the first
// one's reason, even once the bytes would decode. A new version decodes.
TEST_F(AnalysisService, AnUndecodableFileFailsOnceAndIsNotDecodedAgainUntilItChanges) {
    const fs::path junk = fx.bytes("junk.wav", "these are not samples");
    const fs::path cache = dir / "analysis-assets";
    AudioAnalysisService service(64, cache);
    auto outcome = service.prepare_asset_with_waveform_levels(junk.string());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with("Cannot decode audio file: ")) << outcome.error();
    const auto key = AnalysisCacheKey::from_path(junk.string(), kAnalysisSubstrateVersion);
    EXPECT_FALSE(service.get_cached(*key));
    EXPECT_FALSE(load_analysis_asset_from_disk_cache_dir(cache, *key));
    EXPECT_EQ(service.failure_of(*key), outcome.error());
    EXPECT_EQ(service.prepare_asset_with_waveform_levels(junk.string()).error(), outcome.error());

    // Replaced by a real file (another size): decoded.
    const std::vector<std::int16_t> samples(4800, 8192);
    fx.wav_s16("junk.wav", 48000, 1, samples);
    auto fixed = service.prepare_asset_with_waveform_levels(junk.string());
    ASSERT_TRUE(fixed.has_value()) << fixed.error();
    EXPECT_TRUE(std::holds_alternative<SharedAsset>(*fixed));
}

TEST_F(AnalysisService, WithoutACacheFolderTheSaveFailureIsAWarning) {
    const std::vector<std::int16_t> samples(480, 100);
    const std::string junk = fx.wav_s16("short.wav", 48000, 1, samples).string();
    AudioAnalysisService service(64, std::nullopt);
    diagnostics::ScopedCapture capture;
    auto outcome = service.prepare_asset_with_waveform_levels(junk);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(capture->contains(Level::warn, "Could not determine analysis-asset cache directory"));
    EXPECT_EQ(service.save_asset_to_disk(*std::get<SharedAsset>(*outcome)).error(),
              "Could not determine analysis-asset cache directory");
    // Missing files and bad paths are the key's errors.
    auto gone = service.prepare_asset_with_waveform_levels((dir / "gone.wav").string());
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(gone.error().starts_with("Failed to read file metadata for ")) << gone.error();
    EXPECT_EQ(AnalysisCacheKey::from_path("bad\xff.wav", 7).error(), "Path contains invalid UTF-8");
}

}  // namespace
}  // namespace tiberlin::analysis
