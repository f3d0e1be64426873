// The media background jobs through the real binary: the process ends with
// status 0 however many waveform, beat-grid and first-beat jobs are in
// flight (served from the disk cache or decoding); a file that fails to
// decode, or is cut short, is failed with its reason and not decoded again
// until it changes; headers claiming impossible formats are refused; and a
// cancelled waveform stops at once and can be asked for again.

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "e2e/engine_reads.hpp"
#include "e2e/project_show.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : std::string();
}

std::string quoted(const std::string& text) { return json::dump(json::Value(text)); }

std::string new_audio_cue(EngineProcess& engine, std::uint64_t& id, const std::string& path) {
    return text_of(result_of(engine.request(id++, "cue.create",
                                            R"({"cue_type":"audio","name":"A","file_path":)" + quoted(path) + "}")),
                   "id");
}

json::Value waveform_of(EngineProcess& engine, std::uint64_t& id, const std::string& cue_id) {
    return result_of(engine.request(id++, "waveform.get", R"({"cue_id":")" + cue_id + R"("})"));
}

// Pings until `found` holds for the events so far; false after a generous deadline.
bool wait_until(EngineProcess& engine, std::uint64_t& id, const std::function<bool()>& found) {
    for (int i = 0; i < 1200; ++i) {
        if (found()) return true;
        engine.request(id++, "engine.ping");
        std::this_thread::sleep_for(25ms);
    }
    return found();
}

bool has_event(const EngineProcess& engine, std::string_view type, std::string_view key, std::string_view value) {
    for (const json::Value& e : events_of(engine, type))
        if (text_of(e, key) == value) return true;
    return false;
}

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The sanitizer's options of this run, with allocations beyond `mb` made
// fatal: a refusal that still sized a buffer from a lying header fails.
std::string asan_options_capped(int mb) {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string out = inherited ? inherited : "";
    if (!out.empty()) out += ':';
    return out + fmt::format("max_allocation_size_mb={}:allocator_may_return_null=0", mb);
}

// ---- The process ends with every kind of media job in flight ---------------------

// Each run loads cues whose waveforms are in the disk cache and cues that
// must be decoded, asks for beat grids and first beats, and ends the engine
// at once, by closing its input or by SIGTERM. Every run exits with 0.
TEST(MediaJobsEnd, EveryEndWithJobsInFlightExitsZero) {
    static constexpr std::string_view kCacheHit = "[waveform] disk_cache_hit path=";
    tiberlin::testing::MediaFixtures fx("e2e-media-jobs-end");
    std::vector<std::string> cached;
    std::vector<std::string> fresh;
    for (int i = 0; i < 2; ++i) {
        std::vector<std::int16_t> samples(2 * 48000 * 20);
        for (std::size_t s = 0; s < samples.size(); ++s)
            samples[s] = static_cast<std::int16_t>(((s / 2) % (100 + 7 * i)) * 300 - 15000);
        cached.push_back(fx.wav_s16(fmt::format("cached{}.wav", i), 48000, 2, samples).string());
        fresh.push_back(fx.wav_s16(fmt::format("fresh{}.wav", i), 48000, 2, samples).string());
    }
    // One run fills the cache of the first files: waveforms and analysis assets.
    const fs::path seed_cache = fx.path("seed-cache");
    fs::create_directories(seed_cache);
    {
        EngineProcess::Options options;
        options.env["XDG_CACHE_HOME"] = seed_cache.string();
        EngineProcess engine(options);
        std::uint64_t id = 1;
        for (const std::string& path : cached) new_audio_cue(engine, id, path);
        ASSERT_TRUE(wait_until(engine, id, [&] {
            return occurrences(engine.stderr_text(), "[waveform_disk_cache] batch saved=") >= 1 &&
                   events_of(engine, "waveform_ready").size() >= 2 * cached.size();
        })) << engine.stderr_text();
        ASSERT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    }
    ASSERT_FALSE(fs::is_empty(seed_cache / "lumatrel" / "waveforms"));

    constexpr int kRuns = 50;
    constexpr int kAtOnce = 5;
    constexpr int kLeakChecked = 10;
    std::vector<int> statuses(kRuns, -2);
    std::vector<std::string> logs(kRuns);
    const auto run = [&](int n) {
        // A cache of its own: no two engines write one folder.
        const fs::path cache = fx.path(fmt::format("cache-{}", n));
        fs::copy(seed_cache, cache, fs::copy_options::recursive);
        EngineProcess::Options options;
        options.env["XDG_CACHE_HOME"] = cache.string();
        // The first runs, both ends among them, are leak-checked too: the
        // exit leak scan is a large share of a short run's CPU, and the
        // repeats are there to meet the jobs at other moments.
        options.leak_check = n < kLeakChecked;
        // An engine that never starts is this run's failure, not the end of
        // the test process (this runs on a worker thread).
        std::optional<EngineProcess> started;
        try {
            started.emplace(options);
        } catch (const std::exception& e) {
            logs[n] = e.what();
            fs::remove_all(cache);
            return;
        }
        EngineProcess& engine = *started;
        std::uint64_t id = 1;
        std::vector<std::string> cues;
        for (const std::string& path : cached) cues.push_back(new_audio_cue(engine, id, path));
        for (const std::string& path : fresh) cues.push_back(new_audio_cue(engine, id, path));
        for (const std::string& cue : cues) {
            engine.request(id++, "beat_grid.analyze", R"({"cue_id":")" + cue + R"("})");
            engine.request(id++, "beat_grid.suggest_first_beat", R"({"cue_id":")" + cue + R"(","bpm":120})");
        }
        // Every fifth run waits until a cached waveform was read before it
        // ends: on a loaded machine the others may all end first, and the
        // cache's read path must still meet an end with decodes in flight.
        if (n % 5 == 4)
            wait_until(engine, id, [&] { return engine.stderr_text().find(kCacheHit) != std::string::npos; });
        if (n % 2 == 0) {
            statuses[n] = engine.close_and_wait();
        } else {
            ::kill(engine.pid(), SIGTERM);
            statuses[n] = engine.wait_for_exit(20s);
        }
        logs[n] = engine.stderr_text();
        fs::remove_all(cache);
    };
    // Five engines at a time: each worker takes the next run as soon as its
    // last one ended, rather than a batch waiting for its slowest.
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kAtOnce; ++w)
        workers.emplace_back([&] {
            for (int n = next++; n < kRuns; n = next++) run(n);
        });
    for (std::thread& t : workers) t.join();
    int cache_hits = 0;
    for (int n = 0; n < kRuns; ++n) {
        EXPECT_EQ(statuses[n], 0) << "run " << n << (n % 2 == 0 ? " (stdin closed)" : " (SIGTERM)") << "\n" << logs[n];
        if (logs[n].find(kCacheHit) != std::string::npos) ++cache_hits;
    }
    // The cached waveforms were really read in some runs, not skipped by the end.
    EXPECT_GT(cache_hits, 0);
}

// ---- Failures are failures ---------------------------------------------------------

// An MP3 cut to a tenth still opens (its header gives the whole length) but
// ends early: the waveform, the readiness and the beat grid fail with the
// reason, never "ready", and asking again decodes nothing.
TEST(MediaFailures, ATruncatedFileIsFailedWithItsReasonAndNotDecodedAgain) {
    tiberlin::testing::MediaFixtures fx("e2e-media-truncated");
    const fs::path whole =
        fx.ffmpeg("whole.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20", "-c:a",
                                "libmp3lame", "-b:a", "128k"});
    const fs::path cut = fx.path("cut.mp3");
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 10);
    }
    EngineProcess engine;
    std::uint64_t id = 1;
    const std::string cue = new_audio_cue(engine, id, cut.string());
    ASSERT_TRUE(wait_until(engine, id, [&] { return !events_of(engine, "waveform_error").empty(); }))
        << engine.stderr_text();
    const json::Value error = events_of(engine, "waveform_error").front();
    EXPECT_NE(text_of(error, "message").find("(truncated or damaged)"), std::string::npos) << json::dump(error);
    EXPECT_TRUE(has_event(engine, "cue_readiness_changed", "readiness", "failed"));
    EXPECT_FALSE(has_event(engine, "cue_readiness_changed", "readiness", "ready"));
    EXPECT_FALSE(has_event(engine, "waveform_ready", "status", "ready"));

    for (int i = 0; i < 3; ++i) {
        const json::Value got = waveform_of(engine, id, cue);
        EXPECT_EQ(text_of(got, "status"), "failed");
        EXPECT_EQ(text_of(got, "error"), text_of(error, "message"));
    }
    // The analysis fails with the same reason, from what is known.
    engine.request(id++, "beat_grid.analyze", R"({"cue_id":")" + cue + R"("})");
    ASSERT_TRUE(wait_until(engine, id, [&] { return !events_of(engine, "beat_grid_analysis_failed").empty(); }));
    const std::string reason = text_of(events_of(engine, "beat_grid_analysis_failed").front(), "reason");
    EXPECT_NE(reason.find("(truncated or damaged)"), std::string::npos) << reason;
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    EXPECT_EQ(occurrences(engine.stderr_text(), "[waveform] spawned path=" + cut.string()), 1u);
}

// Bytes no decoder accepts: failed at once with the decoder's reason, never
// "loading" again and never decoded again, until the file changes.
TEST(MediaFailures, AnUndecodableFileIsFailedUntilItChanges) {
    tiberlin::testing::MediaFixtures fx("e2e-media-junk");
    const std::string junk = fx.bytes("junk.wav", "these bytes are not audio").string();
    EngineProcess engine;
    std::uint64_t id = 1;
    const std::string cue = new_audio_cue(engine, id, junk);
    ASSERT_TRUE(wait_until(engine, id, [&] { return !events_of(engine, "waveform_error").empty(); }));
    for (int i = 0; i < 5; ++i) {
        const json::Value got = waveform_of(engine, id, cue);
        EXPECT_EQ(text_of(got, "status"), "failed");
        EXPECT_NE(text_of(got, "error").find("Cannot decode audio file: "), std::string::npos) << json::dump(got);
    }
    EXPECT_EQ(occurrences(engine.stderr_text(), "[waveform] spawned path=" + junk), 1u);

    // Now a real file (another size): it decodes.
    fx.wav_s16("junk.wav", 48000, 1, std::vector<std::int16_t>(4800, 4000));
    EXPECT_EQ(text_of(waveform_of(engine, id, cue), "status"), "loading");
    ASSERT_TRUE(wait_until(engine, id, [&] { return has_event(engine, "waveform_ready", "status", "ready"); }));
    EXPECT_EQ(text_of(waveform_of(engine, id, cue), "status"), "ready");
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// Headers that claim too many channels, impossible rates or days of audio
// are refused with the reason, before any buffer is sized from them (a
// sanitizer build fails on any allocation past 256 MiB), and the cue takes
// no length from them: a follow after it would wait that long.
TEST(MediaFailures, HeadersClaimingTooMuchAreRefusedBeforeAnythingIsAllocated) {
    using tiberlin::testing::MediaFixtures;
    MediaFixtures fx("e2e-media-headers");
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"channels.wav", MediaFixtures::claimed_wav(65535, 48000, 16, 0xC0000000u),
         "the file claims 65535 channels (at most 64)"},
        {"days.wav", MediaFixtures::claimed_wav(1, 8000, 8, 0xC0000000u),
         "the file claims 111 hours of audio (at most 24)"},
        {"slow.wav", MediaFixtures::claimed_wav(2, 4000, 16, 4096),
         "the file claims a sample rate of 4000 Hz (from 8000 to 384000)"},
        // 96,000 seconds of 1 Hz audio by its header.
        {"one-hertz.wav", MediaFixtures::claimed_wav(1, 1, 8, 96000),
         "the file claims a sample rate of 1 Hz (from 8000 to 384000)"},
        {"fast.wav", MediaFixtures::claimed_wav(2, 768000, 16, 4096),
         "the file claims a sample rate of 768000 Hz (from 8000 to 384000)"},
    };
    EngineProcess::Options options;
    options.env["ASAN_OPTIONS"] = asan_options_capped(256);
    EngineProcess engine(options);
    std::uint64_t id = 1;
    const json::Value fresh = result_of(engine.request(id++, "cue.create", R"({"cue_type":"audio","name":"A"})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fx.bytes(c.name, c.bytes).string();
        const json::Value created = result_of(
            engine.request(id++, "cue.create", R"({"cue_type":"audio","name":"A","file_path":)" + quoted(path) + "}"));
        EXPECT_EQ(json::dump(*created.find("duration_ms")), json::dump(*fresh.find("duration_ms")));
        const std::string cue = text_of(created, "id");
        ASSERT_TRUE(wait_until(engine, id, [&] { return has_event(engine, "waveform_error", "file_path", path); }));
        const json::Value got = waveform_of(engine, id, cue);
        EXPECT_EQ(text_of(got, "status"), "failed");
        EXPECT_NE(text_of(got, "error").find(c.reason), std::string::npos) << text_of(got, "error");
    }
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// A cancel stops the decode at its next block (the file is never decoded
// to its end), and the waveform can be asked for again without a reload.
TEST(MediaFailures, ACancelledWaveformStopsAndCanBeAskedForAgain) {
    tiberlin::testing::MediaFixtures fx("e2e-media-cancel");
    // Three minutes: far longer to decode than the cancel takes to arrive.
    std::vector<std::int16_t> samples(48000 * 60 * 3);
    for (std::size_t s = 0; s < samples.size(); ++s) samples[s] = static_cast<std::int16_t>((s % 96) * 200 - 9600);
    const std::string path = fx.wav_s16("three-minutes.wav", 48000, 1, samples).string();
    samples = {};
    EngineProcess engine;
    std::uint64_t id = 1;
    const std::string cue = new_audio_cue(engine, id, path);
    ASSERT_TRUE(engine.wait_for_log("[waveform] spawned path=" + path));
    EXPECT_EQ(engine.request(id, "waveform.cancel", R"({"file_path":)" + quoted(path) + "}"), reply(id, "null"));
    ++id;
    ASSERT_TRUE(wait_until(engine, id, [&] {
        return has_event(engine, "audio_analysis_progress", "stage", "cancelled");
    })) << engine.stderr_text();
    EXPECT_FALSE(has_event(engine, "waveform_ready", "status", "ready"));

    // Asked again: a new job, which completes.
    EXPECT_EQ(text_of(waveform_of(engine, id, cue), "status"), "loading");
    ASSERT_TRUE(wait_until(engine, id, [&] { return has_event(engine, "waveform_ready", "status", "ready"); }))
        << engine.stderr_text();
    EXPECT_EQ(text_of(waveform_of(engine, id, cue), "status"), "ready");
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    const std::string log = engine.stderr_text();
    EXPECT_EQ(occurrences(log, "[waveform] spawned path=" + path), 2u);
    // Only the second job decoded the whole file.
    EXPECT_EQ(occurrences(log, "[waveform] decode_complete path=" + path), 1u) << log;
}

// ---- Waveforms always finish -------------------------------------------------------

// The readiness the state gives each cue, by id.
std::map<std::string, std::string> readiness_by_cue(EngineProcess& engine, std::uint64_t& id) {
    std::map<std::string, std::string> out;
    const json::Value state = result_of(engine.request(id++, "engine.get_state"));
    const json::Value* list = state.find("cue_list");
    const json::Value* cues = list ? list->find("cues") : nullptr;
    if (!cues || !cues->as_array()) return out;
    for (const json::Value& cue : *cues->as_array()) out[text_of(cue, "id")] = text_of(cue, "readiness");
    return out;
}

// Edits, undos, redos and restores replace the show while its files are
// analysed, dropping the jobs under way: whatever a job had sent by then
// (a preview, level-only buckets) is no finished waveform, and every file
// still ends ready, with its cues, without a reload.
TEST(MediaJobsEnd, ShowReplacementsWhileFilesDecodeStillEndWithEveryWaveformReady) {
    tiberlin::testing::MediaFixtures fx("e2e-media-replaced");
    constexpr int kFiles = 12;
    constexpr int kCuesPerFile = 3;
    EngineProcess engine;
    std::vector<cue::Cue> cues;
    for (int f = 0; f < kFiles; ++f) {
        std::vector<std::int16_t> samples(2 * 48000 * 15);
        for (std::size_t s = 0; s < samples.size(); ++s)
            samples[s] = static_cast<std::int16_t>(((s / 2) % (60 + 11 * f)) * 250 - 9000);
        const std::string path = fx.wav_s16(fmt::format("file{}.wav", f), 48000, 2, samples).string();
        for (int c = 0; c < kCuesPerFile; ++c) {
            cues.push_back(read_cue(
                fmt::format(R"("id":"c{}-{}","cue_type":"audio","name":"A","file_path":{})", f, c, quoted(path))));
        }
    }
    std::uint64_t id = 1;
    ASSERT_TRUE(load(engine, id++, cues));
    // Rounds spread over the decodes, some after previews came, some before.
    for (int round = 0; round < 24; ++round) {
        engine.request(id++, "cue.create", R"({"cue_type":"memo","name":"M"})");
        engine.request(id++, "engine.undo");
        if (round % 3 == 0) engine.request(id++, "engine.redo");
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * (round % 5)));
    }
    // Every audio cue is found ready: a state without them is nothing ready.
    const auto all_ready = [&] {
        const std::map<std::string, std::string> readiness = readiness_by_cue(engine, id);
        return std::ranges::all_of(cues, [&](const cue::Cue& cue) {
            const auto found = readiness.find(cue.id.text);
            return found != readiness.end() && found->second == "ready";
        });
    };
    if (!wait_until(engine, id, all_ready)) {
        std::string left;
        for (const auto& [cue, readiness] : readiness_by_cue(engine, id))
            if (readiness != "ready") left += cue + "=" + readiness + " ";
        ADD_FAILURE() << "not ready: " << left;
    }
    for (const cue::Cue& cue : cues) {
        const json::Value got = waveform_of(engine, id, cue.id.text);
        EXPECT_EQ(text_of(got, "status"), "ready") << cue.id.text << ": " << json::dump(got);
    }
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

}  // namespace
}  // namespace tiberlin::e2e
