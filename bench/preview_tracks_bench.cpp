// The cue preview's start (to the first chunk queued on a routed backend
// over virtual devices), audio.bindings.get's resolution of 32 buses
// against 16 devices, and the fade update with 50 running actor voice
// tracks.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/bus.hpp"
#include "audio/diag_tap.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "cue/id.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "engine_show.hpp"
#include "platform/devio/devio.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/test_ids.hpp"

namespace tiberlin::core {
namespace {

namespace fs = std::filesystem;

// A folder with a virtual host of `devices` stereo outputs (the first the
// default) in manual mode, and a 10 s stereo float WAV file.
struct BenchMedia {
    // Declared first because the two paths below are built from it, and members are initialised in
    // order of declaration. The process id keeps parallel runs apart. Two objects in one process
    // would share the folder, so each benchmark holds just one at a time.
    fs::path dir = fs::temp_directory_path() / ("tiberlin-preview-bench-" + std::to_string(::getpid()));
    fs::path description = dir / "devices.json";
    fs::path wav = dir / "tone.wav";

    explicit BenchMedia(int devices) {
        fs::create_directories(dir);
        // The text is put together by hand. For two devices the list reads {"name":"Out
        // 0","output_channels":2,"default":true},{"name":"Out 1","output_channels":2}.
        std::string text = R"({"mode":"manual","devices":[)";
        for (int i = 0; i < devices; ++i) {
            if (i > 0) text += ",";
            text += R"({"name":"Out )" + std::to_string(i) + R"(","output_channels":2)" +
                    (i == 0 ? R"(,"default":true})" : "}");
        }
        // The temporary stream closes at the end of this statement, so the description is fully
        // written before an engine can read it.
        std::ofstream(description) << text << "]}";
        // 2 channels × 48,000 × 10 s = 960,000 floats, or 3,840,000 bytes, all at the constant
        // level 0.25.
        std::vector<float> samples(2 * 48000 * 10, 0.25f);
        const auto bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
        const auto header = audio::diag_tap::write_wav_header(2, 48000, bytes);
        std::ofstream out(wav, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        out.write(reinterpret_cast<const char*>(samples.data()), bytes);
    }
    ~BenchMedia() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The lookup answers for the virtual audio variable alone and reports all others as unset, so
    // settings in the real environment do not reach the engine through it. The lambda holds its
    // own copy of the path and does not depend on this object.
    std::unique_ptr<Engine> engine() const {
        const std::string path = description.string();
        EngineEnvironment env = EngineEnvironment::from_environment([path](std::string_view name) {
            return name == platform::devio::kVirtualAudioVariable ? std::optional<std::string>(path) : std::nullopt;
        });
        env.ids = std::make_shared<util::SeededIdSource>(1);
        env.midi_outputs = std::make_shared<NoMidiOutputs>();
        return std::make_unique<Engine>(std::move(env));
    }
};

// Replaces the generated id with the caller's, so that the cue can be found by a known name. The
// duration matches the 10 s file.
cue::Cue audio_cue(const std::string& id, const fs::path& wav) {
    cue::Cue c = cue::Cue::make("Preview", cue::CueType::audio);
    c.id = cue::CueId(id);
    c.file_path = wav.string();
    c.duration_ms = 10'000;
    return c;
}

void BM_PreviewStart(benchmark::State& state) {
    // Declared before the engine and so destroyed after it: the folder is removed only once the
    // engine is gone.
    const BenchMedia media(1);
    auto engine = media.engine();
    engine->show().edit_cue_list().push_back(audio_cue("p1", media.wav));
    for (auto _ : state) {
        // Nothing stops the preview between iterations, so from the second one on each start
        // follows an earlier one.
        if (!engine->preview_start(cue::CueId("p1"), 0)) state.SkipWithError("preview refused");
    }
    state.SetLabel("routed backend, virtual device, 10 s WAV");
}
BENCHMARK(BM_PreviewStart)->Unit(benchmark::kMicrosecond);

void BM_BindingsGet(benchmark::State& state) {
    const BenchMedia media(16);
    auto engine = media.engine();
    std::vector<audio::AudioBus> buses;
    for (int i = 0; i < 32; ++i) buses.push_back(audio::AudioBus::make("bus" + std::to_string(i), "Bus"));
    // The buses are put in the show before the bindings that name them.
    engine->show().set_audio_buses(buses);
    // The modulo puts two buses on each device, such as bus3 and bus19 on Out 3. The names must
    // match those written into the device description.
    for (int i = 0; i < 32; ++i) {
        (void)engine->set_audio_binding("bus" + std::to_string(i), "Out " + std::to_string(i % 16), 0, 2, true, 0.0f,
                                        true, std::nullopt);
    }
    for (auto _ : state) benchmark::DoNotOptimize(engine->resolve_audio_bindings_now());
    state.SetLabel("32 buses, 16 devices");
}
BENCHMARK(BM_BindingsGet)->Unit(benchmark::kMicrosecond);

void BM_TrackFadeUpdate(benchmark::State& state) {
    const BenchMedia media(1);
    auto engine = media.engine();
    cue::Cue c = audio_cue("c1", media.wav);
    for (int i = 0; i < 50; ++i) {
        cue::ActorVoiceTrack t;
        t.id = "t" + std::to_string(i);
        t.file_path = media.wav.string();
        t.mode = cue::ActorVoiceTrackMode::show_enabled;
        // 5,000 seconds, about 83 minutes, so the fades are still under way however many updates
        // the run makes.
        t.fade_in_ms = 5'000'000;
        c.actor_voice_tracks.push_back(t);
    }
    engine->show().edit_cue_list().push_back(c);
    // The cue is set running before its voice tracks are started. The list received a copy, so c
    // can still be used here.
    bench::start_running(*engine, c);
    testing_view(*engine).start_actor_voice_tracks(c.id, true, 0, "bench");
    // Without all 50 tracks the figure would describe a smaller load than the label claims.
    if (engine->outputs().audio().voice_tracks().rows().size() != 50) state.SkipWithError("tracks did not start");
    for (auto _ : state) testing_view(*engine).update_audio_fades();
    state.SetLabel("50 running tracks fading in");
}
BENCHMARK(BM_TrackFadeUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
