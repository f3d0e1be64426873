#pragma once
// What the tests of the armed cue's preparation share: an engine on a
// streaming test backend whose device is open before anything is armed,
// the preloads taken in as the tick takes them, one look of the watch at
// the prepared files, and whether a file was closed by all that held it.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/backend_open.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "engine_fixture.hpp"
#include "support/engine_test_view.hpp"
#include "support/media_work_view.hpp"
#include "support/stream_reading.hpp"

namespace tiberlin::core::testing {

// How many of this process's descriptors are open on `path`'s file.
inline int descriptors_on(const std::string& path) {
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0) return -1;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat seen {};
        if (::stat(entry.path().c_str(), &seen) == 0 && seen.st_ino == wanted.st_ino && seen.st_dev == wanted.st_dev)
            ++count;
    }
    return count;
}

// Waits (bounded, only against a hang) until no descriptor is open on it.
inline bool file_closes(const std::string& path) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (descriptors_on(path) != 0) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits (bounded) until exactly `count` descriptors are open on it: a
// media job of the loaded show (its probe or waveform) may hold the file
// for a moment beside the stream being counted.
inline bool descriptors_settle_at(const std::string& path, int count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (descriptors_on(path) != count) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The rate of ramp_samples.
constexpr std::uint64_t kRampRate = 48000;

// One second of mono samples at kRampRate that say where they are: frame i
// holds base + i / 2^16.
inline std::vector<float> ramp_samples(float base) {
    std::vector<float> samples(kRampRate);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = base + static_cast<float>(i) / 65536.0f;
    return samples;
}

class ArmedCueTest : public EngineTest {
protected:
    // The backend streams at `rate`.
    explicit ArmedCueTest(std::uint32_t rate) : EngineTest(true) {
        backend().name = "hybrid";
        backend().streaming = true;
        backend().stream_rate = rate;
        open_audio_backend_if_missing(*engine);
    }

    static cue::Cue audio_cue(std::string id, std::string path, std::uint64_t offset_ms) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::audio);
        c.file_path = std::move(path);
        c.duration_ms = 1000;
        c.start_offset_ms = offset_ms;
        return c;
    }

    // The samples of ramp_samples(base) from `offset_ms` on.
    static std::vector<float> ramp_from(float base, std::uint64_t offset_ms) {
        const std::vector<float> all = ramp_samples(base);
        return {all.begin() + static_cast<std::ptrdiff_t>(offset_ms * kRampRate / 1000), all.end()};
    }

    TestBackend& backend() { return *h.backend_view; }
    // Every sample the voice's stream delivers until its end.
    std::vector<float> streamed(const std::string& id) {
        return tiberlin::testing::read_stream_to_end(backend().streams.at(id));
    }
    ArmedStream& held() { return engine->outputs().audio().armed_stream(); }

    // Ticks until no preload is in flight (the threads finish on their own;
    // this only waits for them).
    void take_in_preloads() {
        for (int i = 0; i < 5000 && testing_view(*engine).media().has_preloads_in_flight(); ++i) {
            testing_view(*engine).take_in_job_results();
            if (testing_view(*engine).media().has_preloads_in_flight())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(testing_view(*engine).media().has_preloads_in_flight());
    }
    void arm_and_prepare(std::string_view id) {
        engine->arm_cue(cue::CueId(std::string(id)));
        take_in_preloads();
    }
    // One look of the watch at the prepared files, taken by the tick.
    void watch_once() {
        advance(1000);
        testing_view(*engine).watch_outside_sources();
        held().wait_for_look();
        testing_view(*engine).watch_outside_sources();
    }
};

}  // namespace tiberlin::core::testing
