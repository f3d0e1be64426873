// The LTC input path beside libltc, in CPU milliseconds per second of
// signal, on the same 25 fps code at 48 kHz. Ours: the worker thread (its
// own CPU clock), our capture callback, which decodes and follows the lock
// (the time spent inside it, on the thread that pumps a virtual input 512
// frames at a time at the signal's pace), and the passes the engine's tick
// runs to take the frames (timed the same way, run by the pumping thread
// every 20 ms of signal, the tick's pace while the clock follows LTC). The pumping thread's
// own CPU clock is shown apart, as "pump_thread_ms_per_s": it adds the
// virtual device's copying and the pacing sleeps, which a real device does
// on its own thread at its own cost. libltc: its decoder fed the same
// signal in 512-sample blocks, on its thread's CPU clock in one go
// ("libltc_ms_per_s", "vs_libltc"), and, in a run of its own, as our
// callback is: a block at the signal's pace, the time spent inside the
// calls ("libltc_paced_ms_per_s", "vs_libltc_paced"), so that what a call
// at that pace costs beyond its work (cold caches, a busy machine's
// interruptions) counts on both sides. "tick_pass_median_us" and "tick_pass_max_us"
// are one pass's time: the median its own cost, the longest what a busy
// machine adds to it. "locked_frames" counts the frames sent;
// "expected_frames" is what a faultless input sends: every frame from the
// one that completes the lock, which the decoder allows once two clean
// second boundaries have confirmed the rate, to the last one with an edge
// after it.

#include <benchmark/benchmark.h>
#include <ltc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/device.hpp"
#include "platform/devio/float_wav.hpp"
#include "platform/devio/virtual_devio.hpp"
#include "timecode/ltc_decoder.hpp"
#include "timecode/ltc_input/worker.hpp"
#include "timecode/ltc_pcm.hpp"
#include "util/channel.hpp"
#include "util/doorbell.hpp"

namespace tiberlin::timecode {
namespace {

namespace devio = platform::devio;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBlock = 512;
constexpr int kSeconds = 10;
// The tick's pace while the clock follows LTC, in pumped blocks.
constexpr std::size_t kBlocksPerTick = (kRate / 50 + kBlock - 1) / kBlock;

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<float> ltc_signal() {
    auto seq = generate_ltc_pcm_sequence({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * kSeconds, {kRate, -10.0f, 1});
    return seq ? std::move(seq->samples) : std::vector<float>{};
}

// Time spent inside the capture callbacks of the streams it builds.
struct CallbackTime {
    std::atomic<std::int64_t> ns{0};
};

class TimedDevice final : public devio::Device {
public:
    TimedDevice(std::unique_ptr<devio::Device> inner, std::shared_ptr<CallbackTime> time)
        : inner_(std::move(inner)), time_(std::move(time)) {}
    std::string id() const override { return inner_->id(); }
    devio::DevioResult<devio::DeviceDescription> description() override { return inner_->description(); }
    bool supports_output() override { return inner_->supports_output(); }
    devio::DevioResult<std::vector<devio::SupportedOutputConfigRange>> supported_output_configs() override {
        return inner_->supported_output_configs();
    }
    devio::DevioResult<devio::OutputConfig> default_output_config() override { return inner_->default_output_config(); }
    devio::DevioResult<std::unique_ptr<devio::OutputStream>> build_output_stream(
        const devio::OutputStreamConfig& config, devio::OutputDataCallback data,
        devio::StreamErrorCallback error) override {
        return inner_->build_output_stream(config, std::move(data), std::move(error));
    }
    bool supports_input() override { return inner_->supports_input(); }
    devio::DevioResult<std::vector<devio::SupportedInputConfigRange>> supported_input_configs() override {
        return inner_->supported_input_configs();
    }
    devio::DevioResult<std::unique_ptr<devio::InputStream>> build_input_stream(
        const devio::InputStreamConfig& config, devio::InputDataCallback data,
        devio::StreamErrorCallback error) override {
        return inner_->build_input_stream(
            config,
            [data = std::move(data), time = time_](const devio::InputBuffer& buffer) mutable {
                const auto began = std::chrono::steady_clock::now();
                data(buffer);
                time->ns.fetch_add(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
                        .count(),
                    std::memory_order_relaxed);
            },
            std::move(error));
    }

private:
    std::unique_ptr<devio::Device> inner_;
    std::shared_ptr<CallbackTime> time_;
};

class TimedHost final : public devio::Host {
public:
    TimedHost(std::shared_ptr<devio::Host> inner, std::shared_ptr<CallbackTime> time)
        : inner_(std::move(inner)), time_(std::move(time)) {}
    std::string name() const override { return inner_->name(); }
    devio::DevioResult<std::vector<std::unique_ptr<devio::Device>>> devices() override {
        auto listed = inner_->devices();
        if (!listed) return listed;
        std::vector<std::unique_ptr<devio::Device>> timed;
        for (auto& device : *listed) timed.push_back(std::make_unique<TimedDevice>(std::move(device), time_));
        return timed;
    }
    std::unique_ptr<devio::Device> default_output_device() override { return inner_->default_output_device(); }

private:
    std::shared_ptr<devio::Host> inner_;
    std::shared_ptr<CallbackTime> time_;
};

// The frames our decoder yields over `samples`, fed as the worker feeds it.
std::size_t native_frames(const std::vector<float>& samples) {
    NativeLtcDecoder decoder(kRate);
    std::size_t frames = 0;
    for (const float x : samples) frames += decoder.push_sample(x) ? 1 : 0;
    return frames;
}

// The times thread `tid` of this process went to sleep by itself.
std::size_t voluntary_switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        constexpr std::string_view key = "voluntary_ctxt_switches:";
        if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
    }
    return 0;
}

// CPU seconds libltc's decoder takes over `samples`.
double libltc_cpu(std::vector<float> samples, std::size_t& frames) {
    const double began = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    LTCDecoder* decoder = ltc_decoder_create(kRate / 25, 32);
    LTCFrameExt frame;
    frames = 0;
    for (std::size_t at = 0; at < samples.size(); at += kBlock) {
        const std::size_t n = std::min<std::size_t>(kBlock, samples.size() - at);
        ltc_decoder_write_float(decoder, samples.data() + at, n, static_cast<ltc_off_t>(at));
        while (ltc_decoder_read(decoder, &frame)) ++frames;
    }
    ltc_decoder_free(decoder);
    benchmark::DoNotOptimize(frames);
    return cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - began;
}

// Seconds libltc's decoder spends inside its calls over `samples`, fed a
// block at the signal's pace as the capture callback is.
double libltc_paced(std::vector<float> samples) {
    LTCDecoder* decoder = ltc_decoder_create(kRate / 25, 32);
    LTCFrameExt frame;
    std::size_t frames = 0;
    std::chrono::nanoseconds inside{0};
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        std::this_thread::sleep_until(began + std::chrono::microseconds(at * 1'000'000 / kRate));
        const auto call_began = std::chrono::steady_clock::now();
        ltc_decoder_write_float(decoder, samples.data() + at, kBlock, static_cast<ltc_off_t>(at));
        while (ltc_decoder_read(decoder, &frame)) ++frames;
        inside += std::chrono::steady_clock::now() - call_began;
    }
    ltc_decoder_free(decoder);
    benchmark::DoNotOptimize(frames);
    return std::chrono::duration<double>(inside).count();
}

void BM_LtcInputPathBesideLibltc(benchmark::State& state) {
    const std::vector<float> mono = ltc_signal();
    const auto dir = std::filesystem::temp_directory_path() / "tiberlin-ltc-input-bench";
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir / "ltc.wav");
    {
        std::vector<float> stereo(mono.size() * 2, 0.0f);
        for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i + 1] = mono[i];
        auto wav = devio::FloatWavWriter::open_append(dir / "ltc.wav", 2, kRate);
        if (!wav || !wav->append(stereo)) {
            state.SkipWithError("cannot write the signal");
            return;
        }
    }
    auto host = devio::VirtualHost::from_json(
        R"({"mode":"manual","devices":[{"name":"LTC In","output_channels":0,"input_channels":2,)"
        R"("input_wav":"ltc.wav"}]})",
        dir);
    if (!host) {
        state.SkipWithError(host.error().c_str());
        return;
    }
    auto callback_time = std::make_shared<CallbackTime>();
    const std::shared_ptr<devio::Host> shared_host = std::make_shared<TimedHost>(*host, callback_time);
    const LtcInputConfig binding{true, "input:" + audio::OutputDeviceInfo::compute_fingerprint("LTC In", 2), "LTC In",
                                 1};

    double ours = 0.0;
    double worker_cpu = 0.0;
    double capture_cpu = 0.0;
    double pump_cpu = 0.0;
    double tick_cpu = 0.0;
    std::size_t worker_wakes = 0;
    std::size_t locked = 0;
    // Each pass's time: its median is the pass's own cost, which the mean
    // can hide behind a few passes the scheduler interrupted.
    std::vector<std::chrono::nanoseconds> passes;
    passes.reserve(kSeconds * 50 + 2);
    for (auto _ : state) {
        auto [tx, rx] = util::BoundedChannel<ltc_input::LtcFrameEvent>::make(ltc_input::kFrameChannelCapacity);
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto bell = std::make_shared<util::Doorbell>();
        auto shared = std::make_shared<ltc_input::SharedSummary>();
        ltc_input::WorkerSetup setup{binding,
                                     TimecodeRate::fps25,
                                     [shared_host] { return Result<std::shared_ptr<devio::Host>>(shared_host); },
                                     std::move(tx),
                                     shared,
                                     std::make_shared<util::SystemClock>(),
                                     bell,
                                     nullptr};
        std::atomic<pid_t> worker_tid{0};
        std::thread thread([setup = std::move(setup), stop, &worker_tid]() mutable {
            worker_tid.store(::gettid());
            ltc_input::worker(std::move(setup), stop);
        });
        clockid_t worker_clock{};
        pthread_getcpuclockid(thread.native_handle(), &worker_clock);
        // The worker opens its stream before the signal starts.
        while ((*host)->open_streams() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        while (worker_tid.load() == 0) std::this_thread::yield();
        const std::size_t wakes_began = voluntary_switches(worker_tid.load());
        const double worker_began = cpu_seconds(worker_clock);
        const double capture_began = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        callback_time->ns.store(0);
        std::chrono::nanoseconds tick_time{0};
        passes.clear();
        const auto tick = [&] {
            const auto tick_began = std::chrono::steady_clock::now();
            ltc_input::tick_pass(*shared);
            const auto took = std::chrono::steady_clock::now() - tick_began;
            tick_time += took;
            passes.push_back(took);
            while (rx.try_recv()) ++locked;
        };
        const auto began = std::chrono::steady_clock::now();
        const std::size_t blocks = mono.size() / kBlock;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::this_thread::sleep_until(began + std::chrono::microseconds(b * kBlock * 1'000'000 / kRate));
            (*host)->pump(kBlock);
            if ((b + 1) % kBlocksPerTick == 0) tick();
        }
        const double pump_took = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - capture_began;
        const double capture_took = static_cast<double>(callback_time->ns.load()) * 1e-9;
        // What the last blocks left waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        tick();
        const double tick_took = std::chrono::duration<double>(tick_time).count();
        const double worker_took = cpu_seconds(worker_clock) - worker_began;
        worker_wakes = voluntary_switches(worker_tid.load()) - wakes_began;
        stop->store(true);
        bell->ring();
        thread.join();
        while (rx.try_recv()) ++locked;

        const double seconds = static_cast<double>(blocks * kBlock) / kRate;
        worker_cpu = worker_took / seconds * 1000.0;
        capture_cpu = capture_took / seconds * 1000.0;
        pump_cpu = pump_took / seconds * 1000.0;
        tick_cpu = tick_took / seconds * 1000.0;
        ours = worker_cpu + capture_cpu + tick_cpu;
    }
    std::size_t libltc_frames = 0;
    const double libltc = libltc_cpu(mono, libltc_frames) / (static_cast<double>(mono.size()) / kRate) * 1000.0;
    state.counters["ours_ms_per_s"] = ours;
    state.counters["worker_ms_per_s"] = worker_cpu;
    state.counters["capture_ms_per_s"] = capture_cpu;
    state.counters["tick_ms_per_s"] = tick_cpu;
    if (!passes.empty()) {
        std::ranges::sort(passes);
        state.counters["tick_pass_median_us"] =
            std::chrono::duration<double, std::micro>(passes[passes.size() / 2]).count();
        state.counters["tick_pass_max_us"] = std::chrono::duration<double, std::micro>(passes.back()).count();
    }
    state.counters["libltc_ms_per_s"] = libltc;
    state.counters["vs_libltc"] = ours / libltc;
    const double paced_seconds = static_cast<double>(mono.size() / kBlock * kBlock) / kRate;
    const double paced = libltc_paced(mono) / paced_seconds * 1000.0;
    state.counters["libltc_paced_ms_per_s"] = paced;
    state.counters["vs_libltc_paced"] = ours / paced;
    state.counters["pump_thread_ms_per_s"] = pump_cpu;
    // The worker's share is its wakes: the lock's first frame, and the ends
    // of its sleeps.
    state.counters["worker_wakes_per_s"] =
        static_cast<double>(worker_wakes) / (static_cast<double>(mono.size()) / kRate);
    state.counters["libltc_frames"] = static_cast<double>(libltc_frames);
    state.counters["locked_frames"] = static_cast<double>(locked);
    // Frames are sent from the third in a row on.
    const std::size_t decodable = native_frames(mono);
    state.counters["expected_frames"] = static_cast<double>(decodable >= 2 ? decodable - 2 : 0);
}
BENCHMARK(BM_LtcInputPathBesideLibltc)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tiberlin::timecode
