#include "media/ffmpeg_audio_stream_worker.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/ffmpeg_audio_decode.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MediaFixtures;

// What a decode thread did to its backend, seen from the test's thread.
struct BackendLog {
    std::atomic<int> decodes{0};
    std::atomic<int> closes{0};
    std::mutex mutex;
    std::vector<std::uint64_t> seeks;

    std::vector<std::uint64_t> seek_positions() {
        std::lock_guard lock(mutex);
        return seeks;
    }
};

// A real FFmpeg backend that reports its calls, and can be told to refuse
// seeks after the first `seeks_allowed`.
class WatchedBackend final : public MediaAudioDecodeBackend {
public:
    explicit WatchedBackend(std::shared_ptr<BackendLog> log, int seeks_allowed = 1 << 30)
        : log_(std::move(log)), seeks_allowed_(seeks_allowed) {}
    MediaResult<void> open_audio(std::string_view key, const fs::path& path) override { return real_.open_audio(key, path); }
    MediaResult<std::size_t> decode_next(std::string_view key, std::span<float> dst) override {
        ++log_->decodes;
        return real_.decode_next(key, dst);
    }
    MediaResult<MediaStreamInfo> stream_info(std::string_view key) override {
        MediaResult<MediaStreamInfo> info = real_.stream_info(key);
        if (info && hide_format) {
            info->sample_rate.reset();
            info->channels.reset();
        }
        return info;
    }
    MediaResult<void> seek(std::string_view key, std::uint64_t ms) override {
        {
            std::lock_guard lock(log_->mutex);
            log_->seeks.push_back(ms);
        }
        if (seeks_allowed_-- <= 0)
            return media_fail(MediaErrorKind::SeekFailed, "FFmpeg seek failed: refused by the test");
        return real_.seek(key, ms);
    }
    void close(std::string_view key) override {
        real_.close(key);
        ++log_->closes;
    }
    bool hide_format = false;

private:
    FfmpegAudioDecodeBackend real_;
    std::shared_ptr<BackendLog> log_;
    int seeks_allowed_;
};

FfmpegAudioStreamRequest request_for(const fs::path& path) {
    FfmpegAudioStreamRequest request;
    request.path = path;
    return request;
}

// Reads the stream to its end (or its first `limit` samples), in blocks of
// `block`.
std::vector<float> drain(audio::StreamingPcmReader& reader, std::size_t limit = 1u << 26, std::size_t block = 4096) {
    std::vector<float> out;
    std::vector<float> buffer(block);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (out.size() < limit && std::chrono::steady_clock::now() < give_up) {
        const std::size_t got = reader.read_samples(buffer);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        if (got == 0) {
            if (reader.is_end_of_stream()) return out;
            std::this_thread::sleep_for(1ms);
        }
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

// Joins on another thread so that a join that never returns fails the test
// (the thread is left behind) instead of hanging it.
bool joins_promptly(FfmpegAudioStreamWorker worker) {
    auto joined = std::make_shared<std::promise<void>>();
    std::future<void> done = joined->get_future();
    std::thread([w = std::move(worker), joined]() mutable {
        std::move(w).join();
        joined->set_value();
    }).detach();
    return done.wait_for(10s) == std::future_status::ready;
}

template <class Predicate>
bool eventually(Predicate predicate) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(FfmpegStreamWorker, StartRefusesWhatItCannotStream) {
    MediaFixtures fx;
    const fs::path missing = fx.path("missing.mp4");
    EXPECT_EQ(FfmpegAudioStreamWorker::start(request_for(missing)).error(), "File not found: " + missing.string());
    const fs::path silent = fx.video_without_sound();
    EXPECT_EQ(FfmpegAudioStreamWorker::start(request_for(silent)).error(),
              "FFmpeg open failed: [NoAudioStream] No audio stream found in '" + silent.string() + "'");
    const std::string random = FfmpegAudioStreamWorker::start(request_for(fx.random_wav())).error();
    EXPECT_TRUE(random.starts_with("FFmpeg open failed: [InvalidMedia] FFmpeg could not open '")) << random;

    for (std::size_t frames : {std::size_t{0}, kMaxStreamChunkFrames + 1}) {
        auto log = std::make_shared<BackendLog>();
        FfmpegAudioStreamRequest request = request_for(fx.tone_wav());
        request.chunk_frames = frames;
        EXPECT_EQ(FfmpegAudioStreamWorker::start(request, std::make_unique<WatchedBackend>(log)).error(),
                  "chunk_frames must be between 1 and 32768");
        EXPECT_EQ(log->closes, 1);  // the opened stream is closed again
    }
}

TEST(FfmpegStreamWorker, StreamsTheWholeFileInChunksOfTheAskedSize) {
    MediaFixtures fx;
    const std::vector<std::int16_t> tone = MediaFixtures::tone_samples();
    struct Case {
        std::size_t chunk_frames;
        std::size_t capacity;
        std::size_t expected_capacity;
    };
    for (const Case c : {Case{1024, 0, 1}, Case{32768, 1000, 256}, Case{100, 10, 10}, Case{1, 10, 10}}) {
        SCOPED_TRACE(c.chunk_frames);
        FfmpegAudioStreamRequest request = request_for(fx.tone_wav());
        request.chunk_frames = c.chunk_frames;
        request.capacity_chunks = c.capacity;
        auto started = FfmpegAudioStreamWorker::start(request);
        ASSERT_TRUE(started) << started.error();
        auto& [worker, reader] = *started;
        EXPECT_EQ(reader.config(), (audio::StreamingPcmConfig{48000, 2, c.expected_capacity}));
        const std::vector<float> samples = drain(reader, c.chunk_frames == 1 ? 200 : tone.size() + 1);
        if (c.chunk_frames == 1) {  // the smallest chunk works; the whole file would take long
            ASSERT_GE(samples.size(), 200u);
            for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(samples[i], tone[i] / 32768.0f) << i;
            worker.cancel();
            EXPECT_TRUE(joins_promptly(std::move(worker)));
            continue;
        }
        ASSERT_EQ(samples.size(), tone.size());
        for (std::size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(samples[i], tone[i] / 32768.0f) << i;
        EXPECT_EQ(worker.error(), std::nullopt);
        EXPECT_TRUE(joins_promptly(std::move(worker)));
    }
}

TEST(FfmpegStreamWorker, StartsAtTheStartPositionAndSeeksOnlyForOne) {
    MediaFixtures fx;
    const std::vector<std::int16_t> tone = MediaFixtures::tone_samples();
    for (const std::optional<std::uint64_t> start : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0),
                                                     std::optional<std::uint64_t>(1000)}) {
        auto log = std::make_shared<BackendLog>();
        FfmpegAudioStreamRequest request = request_for(fx.tone_wav());
        request.start_ms = start;
        auto started = FfmpegAudioStreamWorker::start(request, std::make_unique<WatchedBackend>(log));
        ASSERT_TRUE(started) << started.error();
        auto& [worker, reader] = *started;
        const std::vector<float> samples = drain(reader);
        const std::size_t first = start.value_or(0) * 96;
        ASSERT_EQ(samples.size(), tone.size() - first);
        EXPECT_EQ(samples[0], tone[first] / 32768.0f);
        EXPECT_EQ(log->seek_positions(), start.value_or(0) == 0 ? std::vector<std::uint64_t>{}
                                                                : std::vector<std::uint64_t>{*start});
        EXPECT_TRUE(joins_promptly(std::move(worker)));
        EXPECT_EQ(log->closes, 1);
    }
}

TEST(FfmpegStreamWorker, AStreamWithoutRateOrChannelsPlaysAt44100InStereo) {
    MediaFixtures fx;
    auto backend = std::make_unique<WatchedBackend>(std::make_shared<BackendLog>());
    backend->hide_format = true;
    auto started = FfmpegAudioStreamWorker::start(request_for(fx.tone_wav()), std::move(backend));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->second.config().sample_rate, 44100u);
    EXPECT_EQ(started->second.config().channels, 2);
    started->first.cancel();
    EXPECT_TRUE(joins_promptly(std::move(started->first)));
}

TEST(FfmpegStreamWorker, CancelWakesAThreadWaitingOnAFullQueue) {
    MediaFixtures fx;
    auto log = std::make_shared<BackendLog>();
    FfmpegAudioStreamRequest request = request_for(fx.tone_wav());
    request.chunk_frames = 256;
    request.capacity_chunks = 1;
    auto started = FfmpegAudioStreamWorker::start(request, std::make_unique<WatchedBackend>(log));
    ASSERT_TRUE(started) << started.error();
    auto& [worker, reader] = *started;
    // One chunk queued, the second decoded and waiting for room.
    ASSERT_TRUE(eventually([&] { return log->decodes >= 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log->decodes, 2);
    worker.cancel();
    EXPECT_TRUE(joins_promptly(std::move(worker)));
    EXPECT_EQ(log->closes, 1);
    // What was queued still plays, then the stream ends.
    EXPECT_EQ(drain(reader).size(), 512u);
    EXPECT_TRUE(reader.is_end_of_stream());
}

TEST(FfmpegStreamWorker, DroppingTheReaderEndsTheThreadWithoutAnError) {
    MediaFixtures fx;
    auto log = std::make_shared<BackendLog>();
    FfmpegAudioStreamRequest request = request_for(fx.tone_wav());
    request.capacity_chunks = 1;
    auto started = FfmpegAudioStreamWorker::start(request, std::make_unique<WatchedBackend>(log));
    ASSERT_TRUE(started) << started.error();
    FfmpegAudioStreamWorker worker = std::move(started->first);
    { audio::StreamingPcmReader gone = std::move(started->second); }
    EXPECT_TRUE(eventually([&] { return log->closes == 1; }));
    EXPECT_EQ(worker.error(), std::nullopt);
    EXPECT_TRUE(joins_promptly(std::move(worker)));
}

TEST(FfmpegStreamWorker, DestroyingTheWorkerStopsItsThread) {
    MediaFixtures fx;
    auto log = std::make_shared<BackendLog>();
    FfmpegAudioStreamRequest request = request_for(fx.tone_wav());
    request.capacity_chunks = 1;
    auto started = FfmpegAudioStreamWorker::start(request, std::make_unique<WatchedBackend>(log));
    ASSERT_TRUE(started) << started.error();
    audio::StreamingPcmReader reader = std::move(started->second);
    started = fail("dropped");  // the worker goes; its thread is left to end on its own
    EXPECT_TRUE(eventually([&] { return log->closes == 1; }));
    EXPECT_LT(drain(reader).size(), 240000u);
    EXPECT_TRUE(reader.is_end_of_stream());
}

TEST(FfmpegStreamWorker, ALoopingWorkerGoesBackToTheLoopStartAtEveryEnd) {
    MediaFixtures fx;
    const std::vector<std::int16_t> tone = MediaFixtures::tone_samples();
    auto log = std::make_shared<BackendLog>();
    FfmpegAudioStreamRequest request = request_for(fx.tone_wav());
    request.looping = true;
    request.loop_start_ms = 2000;
    auto started = FfmpegAudioStreamWorker::start(request, std::make_unique<WatchedBackend>(log));
    ASSERT_TRUE(started) << started.error();
    auto& [worker, reader] = *started;
    // The whole file, then the last half second three times.
    const std::size_t pass = tone.size() - 2000 * 96;
    const std::vector<float> samples = drain(reader, tone.size() + 3 * pass);
    ASSERT_EQ(samples.size(), tone.size() + 3 * pass);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t source = i < tone.size() ? i : 2000 * 96 + (i - tone.size()) % pass;
        ASSERT_EQ(samples[i], tone[source] / 32768.0f) << i;
    }
    worker.cancel();
    EXPECT_TRUE(joins_promptly(std::move(worker)));
    const std::vector<std::uint64_t> seeks = log->seek_positions();
    ASSERT_GE(seeks.size(), 3u);
    EXPECT_TRUE(std::all_of(seeks.begin(), seeks.end(), [](std::uint64_t ms) { return ms == 2000; }));
}

TEST(FfmpegStreamWorker, ErrorsAfterTheStartAreLeftInTheSlot) {
    MediaFixtures fx;
    // A failed loop seek.
    auto log = std::make_shared<BackendLog>();
    FfmpegAudioStreamRequest looping = request_for(fx.tone_wav());
    looping.looping = true;
    auto started = FfmpegAudioStreamWorker::start(looping, std::make_unique<WatchedBackend>(log, 0));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(drain(started->second).size(), 240000u);
    EXPECT_TRUE(eventually([&] { return log->closes == 1; }));
    EXPECT_EQ(started->first.error(), "FFmpeg loop seek failed for " + fx.tone_wav().string() +
                                          ": [SeekFailed] FFmpeg seek failed: refused by the test");

    // A decode error: 8-bit samples are not decoded.
    const fs::path u8 = fx.wav_u8("u8.wav", 8000, 1, 4000);
    auto broken = FfmpegAudioStreamWorker::start(request_for(u8));
    ASSERT_TRUE(broken) << broken.error();
    EXPECT_TRUE(drain(broken->second).empty());
    EXPECT_TRUE(broken->second.is_end_of_stream());
    std::map<std::string, FfmpegAudioStreamWorker> workers;
    workers.emplace("cue-b", std::move(broken->first));
    workers.emplace("cue-a", std::move(started->first));
    auto clean = FfmpegAudioStreamWorker::start(request_for(fx.tone_wav()));
    ASSERT_TRUE(clean);
    workers.emplace("cue-c", std::move(clean->first));
    const auto errors = collect_stream_worker_errors(workers);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].first, "cue-a");
    EXPECT_EQ(errors[1].first, "cue-b");
    EXPECT_EQ(errors[1].second, "FFmpeg stream worker decode error for " + u8.string() +
                                    ": [DecodeFailed] Unsupported packed sample format: \"u8\"");
}

// A 1 kHz sine in a 44.1 kHz float WAV: left at 0.5, right at -0.25, so a
// swapped or remixed channel shows.
constexpr int kSineRate = 44100;
constexpr double kSineHz = 1000.0;
constexpr std::size_t kSineFrames = 2 * kSineRate;

std::vector<float> sine_samples() {
    std::vector<float> samples;
    samples.reserve(kSineFrames * 2);
    for (std::size_t n = 0; n < kSineFrames; ++n) {
        const double x = std::sin(2.0 * M_PI * kSineHz * static_cast<double>(n) / kSineRate);
        samples.push_back(static_cast<float>(0.5 * x));
        samples.push_back(static_cast<float>(-0.25 * x));
    }
    return samples;
}

// The least-squares sine of `hz` through one channel of interleaved stereo
// frames [from, to): its sine and cosine weights and the SNR of the channel
// against it. Fitting the phase aligns for any resampler delay.
struct SineFit {
    double a = 0;  // weight of sin
    double b = 0;  // weight of cos
    double snr_db = 0;
};

SineFit fit_sine(const std::vector<float>& stereo, std::size_t channel, double rate, std::size_t from,
                 std::size_t to) {
    const double w = 2.0 * M_PI * kSineHz / rate;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t n = from; n < to; ++n) {
        const double sn = std::sin(w * static_cast<double>(n)), cn = std::cos(w * static_cast<double>(n));
        const double y = stereo[n * 2 + channel];
        ss += sn * sn, cc += cn * cn, sc += sn * cn, ys += y * sn, yc += y * cn;
    }
    const double det = ss * cc - sc * sc;
    SineFit fit;
    fit.a = (ys * cc - yc * sc) / det;
    fit.b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (std::size_t n = from; n < to; ++n) {
        const double t = w * static_cast<double>(n);
        const double ideal = fit.a * std::sin(t) + fit.b * std::cos(t);
        const double error = stereo[n * 2 + channel] - ideal;
        signal += ideal * ideal;
        noise += error * error;
    }
    fit.snr_db = 10.0 * std::log10(signal / std::max(noise, 1e-30));
    return fit;
}

TEST(FfmpegStreamWorker, ResamplesToTheOutputRateAsACleanSineInStepWithTheInput) {
    MediaFixtures fx;
    const std::vector<float> input = sine_samples();
    FfmpegAudioStreamRequest request = request_for(fx.wav_float("sine-44100.wav", kSineRate, 2, input));
    request.output_sample_rate = 48000;
    auto started = FfmpegAudioStreamWorker::start(request);
    ASSERT_TRUE(started) << started.error();
    auto& [worker, reader] = *started;
    EXPECT_EQ(reader.config().sample_rate, 48000u);
    EXPECT_EQ(reader.config().channels, 2u);
    const std::vector<float> out = drain(reader);
    std::move(worker).join();

    // Frame for frame with the input at the new rate: nothing lost at the
    // end (the tail is flushed) and no drift over the stream.
    const std::size_t frames = out.size() / 2;
    EXPECT_EQ(out.size() % 2, 0u);
    EXPECT_NEAR(static_cast<double>(frames), kSineFrames * 48000.0 / kSineRate, 2.0);

    // Away from the edges, where the sine starts and stops abruptly.
    const std::size_t from = 2000, to = frames - 2000;
    const SineFit left = fit_sine(out, 0, 48000.0, from, to);
    const SineFit right = fit_sine(out, 1, 48000.0, from, to);
    std::printf("video sound 44.1 -> 48 kHz, 1 kHz sine: SNR left %.1f dB, right %.1f dB\n", left.snr_db,
                right.snr_db);
    EXPECT_GE(left.snr_db, 70.0);
    EXPECT_GE(right.snr_db, 70.0);
    // The level and the channels are kept: left 0.5, right -0.25 of it.
    EXPECT_NEAR(std::hypot(left.a, left.b), 0.5, 0.005);
    EXPECT_NEAR(right.a, -0.5 * left.a, 1e-3);
    EXPECT_NEAR(right.b, -0.5 * left.b, 1e-3);
    // The same phase late in the stream as early on: the timing holds. A
    // phase within 0.1 rad of the ideal is a delay of under a sample.
    const SineFit early = fit_sine(out, 0, 48000.0, from, from + 4800);
    const SineFit late = fit_sine(out, 0, 48000.0, to - 4800, to);
    EXPECT_NEAR(std::atan2(early.b, early.a), std::atan2(late.b, late.a), 0.01);
    EXPECT_NEAR(std::atan2(left.b, left.a), 0.0, 0.1);
}

TEST(FfmpegStreamWorker, AtTheFilesOwnRateSamplesPassUnchanged) {
    MediaFixtures fx;
    const std::vector<float> input = sine_samples();
    const fs::path path = fx.wav_float("sine-44100.wav", kSineRate, 2, input);
    using Rate = std::optional<std::uint32_t>;
    for (const Rate rate : {Rate{}, Rate{44100}}) {
        SCOPED_TRACE(rate ? "output rate 44100" : "no output rate");
        FfmpegAudioStreamRequest request = request_for(path);
        request.output_sample_rate = rate;
        auto started = FfmpegAudioStreamWorker::start(request);
        ASSERT_TRUE(started) << started.error();
        auto& [worker, reader] = *started;
        EXPECT_EQ(reader.config().sample_rate, 44100u);
        EXPECT_EQ(drain(reader), input);
        std::move(worker).join();
    }
}

}  // namespace
}  // namespace tiberlin::media
