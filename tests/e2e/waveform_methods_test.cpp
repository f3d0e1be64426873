// The waveform methods through the real binary: parameter and cue errors,
// the statuses of a cue's waveform, one job however often it is asked for,
// and the disk cache that serves the waveform after a restart.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "e2e/engine_reads.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

// Gives the text under a key, or empty text when the key is absent or holds something other than a
// string. Callers compare the result with an expected word, so a lookup that fails shows as a
// mismatch instead of a null dereference.
std::string waveform_text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : std::string();
}

std::string create_cue(EngineProcess& engine, std::uint64_t id, const std::string& params) {
    return waveform_text(result_of(engine.request(id, "cue.create", params)), "id");
}

// Without a path the file_path member is left out, not sent as null. json::dump quotes and escapes
// the path before it goes into the text.
std::string audio_cue_params(const std::optional<std::string>& path) {
    std::string out = R"({"cue_type":"audio","name":"A")";
    if (path) out += R"(,"file_path":)" + json::dump(json::Value(*path));
    return out + "}";
}

// The id goes in unescaped, so it must hold no quote or backslash.
std::string get_params(const std::string& cue_id) { return R"({"cue_id":")" + cue_id + R"("})"; }

// Pings until an event of `type` with `status` (when given) has arrived.
bool wait_for_event(EngineProcess& engine, std::uint64_t& id, std::string_view type,
                    std::optional<std::string_view> status = std::nullopt) {
    // Looks before it pings, so an event that has come already costs no request. With 300 rounds
    // of 50 ms sleep it gives up after at least 15 seconds.
    for (int i = 0; i < 300; ++i) {
        for (const auto& e : events_of(engine, type))
            if (!status || waveform_text(e, "status") == *status) return true;
        // Moves the caller's counter on, so the request after the wait gets an id that no ping has
        // used.
        engine.request(id++, "engine.ping");
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(WaveformMethods, ParametersAndCuesAreChecked) {
    tiberlin::testing::MediaFixtures fx("e2e-waveform");
    EngineProcess engine;
    const std::string memo = create_cue(engine, 1, R"({"cue_type":"memo","name":"M"})");
    const std::string gone = create_cue(engine, 2, audio_cue_params(fx.path("gone.wav").string()));
    const std::string pathless = create_cue(engine, 3, audio_cue_params(std::nullopt));

    EXPECT_EQ(engine.request(4, "waveform.get", get_params(memo)), error(4, -32000, "Cue is not an audio cue"));
    EXPECT_EQ(engine.request(5, "waveform.get", "{}"), error(5, -32602, "Missing cue_id"));
    EXPECT_EQ(engine.request(6, "waveform.get", get_params("nobody")), error(6, -32000, "Cue not found"));
    // An absent file is a normal reply with status failed, whereas an unknown cue is an error
    // reply. The whole text is compared, so the null members and the order of the keys are pinned
    // too.
    EXPECT_EQ(engine.request(7, "waveform.get", get_params(gone)),
              reply(7, R"({"buckets":null,"cue_id":")" + gone +
                           R"(","duration_ms":null,"error":"Audio file not found","metrics":null,"peaks":null,)"
                           R"("status":"failed","thumbnail_peaks":null})"));
    EXPECT_EQ(waveform_text(result_of(engine.request(8, "waveform.get", get_params(pathless))), "status"), "missing");
    EXPECT_EQ(engine.request(9, "engine.get_waveform_peaks", "{}"), error(9, -32602, "Missing file_path"));
    EXPECT_EQ(engine.request(10, "waveform.cancel", "{}"), error(10, -32602, "Missing file_path"));
    EXPECT_EQ(engine.request(11, "waveform.cancel", R"({"file_path":"/nothing.wav"})"), reply(11, "null"));
    EXPECT_EQ(engine.request(12, "engine.get_waveform_peaks", R"({"file_path":"/nothing.wav"})"), reply(12, "null"));
    // The show lock does not refuse them.
    EXPECT_EQ(engine.request(13, "engine.set_show_lock", R"({"locked":true})"), reply(13, "null"));
    // The same answer as for request 5 shows that the call still gets to its parameter check under
    // the lock.
    EXPECT_EQ(engine.request(14, "waveform.get", "{}"), error(14, -32602, "Missing cue_id"));
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

TEST(WaveformMethods, AWaveformIsComputedOnceAndServedFromDiskAfterARestart) {
    tiberlin::testing::MediaFixtures fx("e2e-waveform-job");
    // 96000 mono samples at 48000 Hz last 2 seconds, which is the 2000 ms expected below.
    const std::string sound = fx.wav_s16("full.wav", 48000, 1, std::vector<std::int16_t>(96000, -8192)).string();
    const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, sound.c_str(), times, 0), 0);
    // One cache folder for both runs.
    const std::filesystem::path cache_home = fx.path("cache");
    std::filesystem::create_directories(cache_home);
    EngineProcess::Options options;
    options.env["XDG_CACHE_HOME"] = cache_home.string();
    std::uint64_t id = 1;
    {
        EngineProcess engine(options);
        // Creating the cue asks for its waveform.
        const std::string cue_id = create_cue(engine, id++, audio_cue_params(sound));
        ASSERT_FALSE(cue_id.empty());
        ASSERT_TRUE(wait_for_event(engine, id, "waveform_ready", "ready"));
        const json::Value got = result_of(engine.request(id++, "waveform.get", get_params(cue_id)));
        EXPECT_EQ(waveform_text(got, "status"), "ready");
        // 4000 buckets for 96000 samples are 24 samples a bucket.
        EXPECT_EQ(json::dump(*got.find("metrics")->find("bucket_count")), "4000");
        EXPECT_EQ(json::dump(*got.find("metrics")->find("decoded_duration_ms")), "2000");
        const json::Value peaks =
            result_of(engine.request(id++, "engine.get_waveform_peaks", R"({"file_path":)" + json::dump(json::Value(sound)) + "}"));
        EXPECT_EQ(peaks.as_array()->size(), 4000u);
        // The cue's creation, waveform.get and the peaks call have all asked for this path by now,
        // yet one job was spawned.
        EXPECT_EQ(count_of(engine.stderr_text(), "[waveform] spawned path=" + sound), 1u);
        // The save has to be logged before the engine is closed, because the second run depends on
        // the files it leaves.
        EXPECT_TRUE(engine.wait_for_log("[waveform_disk_cache] batch saved=")) << engine.stderr_text();
        EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    }
    const std::filesystem::path waveforms = cache_home / "lumatrel" / "waveforms";
    // is_empty throws on a path that does not exist, so existence is asserted first.
    ASSERT_TRUE(std::filesystem::exists(waveforms));
    EXPECT_FALSE(std::filesystem::is_empty(waveforms));

    EngineProcess engine(options);
    const std::string cue_id = create_cue(engine, id++, audio_cue_params(sound));
    const json::Value first = result_of(engine.request(id++, "waveform.get", get_params(cue_id)));
    const json::Value second = result_of(engine.request(id++, "waveform.get", get_params(cue_id)));
    // The cached result may or may not have arrived by now, so just failure is ruled out.
    EXPECT_NE(waveform_text(first, "status"), "failed");
    EXPECT_NE(waveform_text(second, "status"), "failed");
    ASSERT_TRUE(wait_for_event(engine, id, "waveform_ready"));
    // The cached envelope reaches the front end before any decoding.
    bool ready_seen = false;
    // Passes as well when no decode event comes at all; the log line checked after the loop is
    // what shows that the disk cache was hit.
    for (const auto& line : engine.events()) {
        if (line.find("\"waveform_ready\"") != std::string::npos) ready_seen = true;
        if (line.find("\"stage\":\"decode\"") != std::string::npos) {
            EXPECT_TRUE(ready_seen);
        }
    }
    EXPECT_TRUE(engine.wait_for_log("[waveform] disk_cache_hit path=" + sound)) << engine.stderr_text();
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// The file holds 60 seconds of stereo, 5,760,000 samples, so that the job outlasts two quick
// requests. The checks for loading depend on that.
TEST(WaveformMethods, AskingTwiceBeforeTheJobEndsStartsOneJob) {
    tiberlin::testing::MediaFixtures fx("e2e-waveform-twice");
    // Long enough to be decoding still when the second request comes.
    const std::string sound =
        fx.wav_s16("long.wav", 48000, 2, std::vector<std::int16_t>(2 * 48000 * 60, 1000)).string();
    EngineProcess engine;
    const std::string audio = create_cue(engine, 3, audio_cue_params(sound));
    // Creating the cue asked for the waveform already; both requests find it in flight.
    const json::Value a = result_of(engine.request(4, "waveform.get", get_params(audio)));
    const json::Value b = result_of(engine.request(5, "waveform.get", get_params(audio)));
    EXPECT_EQ(waveform_text(a, "status"), "loading");
    EXPECT_EQ(waveform_text(b, "status"), "loading");
    EXPECT_TRUE(engine.wait_for_log("[waveform] get file=" + sound + " result=loading reason=in_flight_hit"));
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    // Counted after the process has ended, so a second job started late would be in the log too.
    EXPECT_EQ(count_of(engine.stderr_text(), "[waveform] spawned path=" + sound), 1u);
}

}  // namespace
}  // namespace tiberlin::e2e
