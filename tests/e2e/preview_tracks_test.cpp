// The cue preview, actor voice tracks, output devices and bus bindings
// through the real binary on virtual devices: which tracks sound with the
// show, the preview and by hand; the preview taking its cue out of the show
// and playing on the monitor bus when one is bound; binding a bus; and
// switching the output device only while nothing plays.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/bus.hpp"
#include "cue/types/cue.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "e2e/tap_events.hpp"
#include "json/json.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test here runs one real engine process and drives it by requests, judging it by its
// replies, the events it sent, the voice starts in the tap's event file and, in the monitor case,
// the recorded output. The shared fixture builds a small project on disk and holds both the media
// directory and the engine. Tests start with load_show, which takes request id 1 and empties the
// collected events, so their own ids begin at 2. State carries over from one request to the next
// within a test, so the order of the steps matters.
constexpr const char* kVirtualFp = "ad3413e95ccdc94f";
// Both strings are looked for as plain text in a dumped voice_start event, this one as the value
// of its device_fp field, so they must match what the engine writes character for character.
constexpr const char* kMonitorFp = "0c8f46fe1e00a833";

// Builds the JSON description of the two virtual devices. Only Virtual Out is marked as default,
// which is why unbound playback is expected there. With record set, the devices name different WAV
// files, so the sound of one can be told from the other's.
std::string devices(bool record) {
    const std::string virtual_record = record ? R"(,"record":"virtual.wav")" : "";
    const std::string monitor_record = record ? R"(,"record":"monitor.wav")" : "";
    return R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true)" +
           virtual_record + R"(},{"name":"Monitor Out","output_channels":2,"sample_rates":[48000])" + monitor_record +
           "}]}";
}

// The largest absolute sample of a float WAV file.
float peak_of(const fs::path& path) {
    // libsndfile wants the format field zeroed before opening a file for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // A file that can't be opened gives -1, apart from silence, which gives 0. A check for a peak
    // above 0 fails on both, and a check for at most 0 accepts both.
    if (!file) return -1.0f;
    // A frame holds one sample per channel, so the buffer needs frames times channels: 10 stereo
    // frames take 20 floats.
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    return peak;
}

// Owns the media directory and the engine process of one test. The record flag must be settled at
// construction, because the device description is handed over when the engine starts.
class PreviewTracks : public ::testing::Test {
protected:
    explicit PreviewTracks(bool record = false) : engine(options(record)) {}

    // Called while the engine member is still being initialised, so it may use media but not
    // engine.
    EngineProcess::Options options(bool record) {
        EngineProcess::Options o;
        o.virtual_audio = devices(record);
        // The tap is given a path without extension; voice_starts reads tap.events.jsonl from the
        // same directory.
        o.env["LUMATREL_DIAG_AUDIO_TAP"] = (media.dir() / "tap").string();
        return o;
    }

    // A show of one 20 s audio cue "c1" with a track of each mode, and the
    // buses Master (main), Monitor (monitor) and Aux; loaded with request 1.
    void load_show() {
        // Interleaved stereo: 2 channels * 48000 frames * 20 s = 1,920,000 samples. The constant
        // level of 4000 is not zero, so a recording that carries this file has a peak above 0.
        const std::vector<std::int16_t> samples(2 * 48000 * 20, 4000);
        const std::string wav = media.wav_s16("long.wav", 48000, 2, samples).string();
        cue::Cue c1 = cue::Cue::make("One", cue::CueType::audio);
        c1.id = cue::CueId("c1");
        c1.file_path = wav;
        // Matches the length of the WAV above; the cursor limits tested later depend on it.
        c1.duration_ms = 20'000;
        // The track ids echo their modes, so a list of running ids shows directly which modes are
        // sounding.
        const std::pair<const char*, cue::ActorVoiceTrackMode> modes[] = {
            {"show", cue::ActorVoiceTrackMode::show_enabled},
            {"rehearsal", cue::ActorVoiceTrackMode::rehearsal_only},
            {"hand", cue::ActorVoiceTrackMode::manual}};
        for (const auto& [id, mode] : modes) {
            cue::ActorVoiceTrack t;
            t.id = id;
            t.file_path = wav;
            t.mode = mode;
            c1.actor_voice_tracks.push_back(t);
        }
        project::ProjectFile file;
        file.format_version = std::string(project::kMaximumProjectFormatVersion);
        file.metadata = project::ProjectMetadata::make("Tracks", util::SystemClock());
        file.cue_list = project::SharedCueList(std::vector<cue::Cue>{c1});
        audio::AudioBus monitor = audio::AudioBus::make("mon", "Monitor");
        monitor.role = audio::AudioBusRole::monitor;
        audio::AudioBus aux = audio::AudioBus::make("aux", "Aux");
        aux.role = audio::AudioBusRole::aux;
        // The order of the buses matters: a later test expects the bindings to be listed as
        // master, mon, aux.
        file.audio_buses = {audio::AudioBus::make("master", "Master"), monitor, aux};
        const fs::path path = engine.root() / "show.json";
        std::ofstream(path) << project::write_project_file(file);
        // A fatal assertion needs a void function and leaves only load_show, not the test that
        // called it.
        ASSERT_EQ(engine.request(1, "project.load", R"({"path":")" + path.string() + R"("})"), reply(1, "null"))
            << engine.stderr_text();
        engine.clear_events();
    }
    std::string bind(std::uint64_t id, const std::string& bus, const std::string& device) {
        return engine
            .request(
                id, "audio.bindings.set",
                R"({"bus_id":")" + bus + R"(","device_name":")" + device + R"(","first_channel":0,"channel_count":2})")
            .value_or("<none>");
    }
    // The ids of the rows of actor_voice_track_runtime.
    std::vector<std::string> track_rows(std::uint64_t id) {
        std::vector<std::string> out;
        const json::Value state = result_of(engine.request(id, "engine.get_state"));
        // A state without this field gives an empty list. Rows keep the engine's order, and
        // callers compare the whole list, order included.
        if (const json::Value* rows = state.find("actor_voice_track_runtime")) {
            for (const auto& row : *rows->as_array()) out.push_back(*row.find("track_id")->as_string());
        }
        return out;
    }
    // The tap's voice_start events of one key, compact.
    std::vector<std::string> voice_starts(std::string_view key) {
        std::vector<std::string> out;
        for (const json::Value& event : tap_events(media.dir() / "tap.events.jsonl", "voice_start")) {
            if (*event.find("key")->as_string() == key) out.push_back(json::dump(event));
        }
        return out;
    }
    // Flattens the collected events to their type names in order of arrival. Lines that don't
    // parse or carry no type are skipped.
    std::vector<std::string> event_types() {
        std::vector<std::string> out;
        for (const auto& line : engine.events()) {
            auto value = json::parse(line);
            if (!value) continue;
            const json::Value* params = value->find("params");
            if (!params || !params->find("type")) continue;
            std::string type = *params->find("type")->as_string();
            // The wrapper type alone would hide what happened, so the inner type is appended, as
            // in "runtime_event:cue_aborted".
            if (type == "runtime_event") type += ":" + *params->find("event")->find("event_type")->as_string();
            out.push_back(type);
        }
        return out;
    }

    tiberlin::testing::MediaFixtures media{"e2e-preview"};
    // Declared after media because its options use the media directory; members are destroyed in
    // reverse, so the engine goes before that directory does.
    EngineProcess engine;
};

TEST_F(PreviewTracks, TracksFollowTheirModesAndThePreviewTakesTheCueFromTheShow) {
    load_show();
    const json::Value bound = result_of(engine.request(2, "audio.bindings.set",
                                                       R"({"bus_id":"master","device_name":"Virtual Out",)"
                                                       R"("first_channel":0,"channel_count":2,"delay_ms":10000})"));
    EXPECT_EQ(json::dump(*bound.find("status")), R"("resolved")");
    // The delay is sent as the integer 10000 and comes back as a floating-point number, in the
    // reply and in the saved file alike.
    EXPECT_EQ(json::dump(*bound.find("binding")->find("delay_ms")), "10000.0");
    EXPECT_NE(
        testing::read_file(engine.config_dir() / "audio" / "bindings" / "show.json").find("\"delay_ms\": 10000.0"),
        std::string::npos);
    // One more round trip gives the binding event time to arrive before the events are searched.
    ASSERT_EQ(engine.request(3, "engine.ping"), reply(3, R"("pong")"));
    bool changed = false;
    for (const auto& line : engine.events())
        changed = changed || line.find(R"("detail":"Master -> Virtual Out Resolved")") != std::string::npos;
    EXPECT_TRUE(changed);

    ASSERT_EQ(engine.request(4, "engine.go"), reply(4, "null"));
    EXPECT_EQ(track_rows(5), (std::vector<std::string>{"show"}));
    // An unknown track or cue is refused with -32000, a missing parameter with -32602. The three
    // calls can share id 6 because each waits for its reply before the next is sent.
    const std::pair<const char*, std::string> refusals[] = {
        {R"({"cue_id":"c1","track_id":"t9"})", error(6, -32000, "Track not found: t9")},
        {R"({"cue_id":"c9","track_id":"show"})", error(6, -32000, "Cue not found: c9")},
        {R"({"cue_id":"c1"})", error(6, -32602, "Missing cue_id or track_id")},
    };
    for (const auto& [params, expected] : refusals)
        EXPECT_EQ(engine.request(6, "actor_voice_track.activate", params), expected) << params;
    EXPECT_EQ(engine.request(7, "actor_voice_track.activate", R"({"cue_id":"c1","track_id":"hand"})"),
              reply(7, "null"));
    EXPECT_EQ(track_rows(8), (std::vector<std::string>{"show", "hand"}));

    // Drops the events of the go and the activation, so the order checked below comes from the
    // preview alone.
    engine.clear_events();
    ASSERT_EQ(engine.request(9, "cue.preview_start", R"({"id":"c1"})"), reply(9, "null"));
    const std::vector<std::string> types = event_types();
    const std::vector<std::string> expected_order = {"cue_stopped", "runtime_event:cue_aborted", "cue_preview_started"};
    auto at = types.begin();
    for (const auto& type : expected_order) {
        // Each search starts at the previous match, so the three types must appear in this order,
        // though others may lie between them. Once one is missing, the iterator stays at the end
        // and the later ones fail too.
        at = std::find(at, types.end(), type);
        EXPECT_NE(at, types.end()) << type;
    }
    // Both "show" and "hand" are gone: taking the cue from the show ended its manually started
    // track as well.
    EXPECT_EQ(track_rows(10), (std::vector<std::string>{"rehearsal"}));
    // With no monitor bound the preview plays on the default route.
    ASSERT_EQ(voice_starts("_preview_c1").size(), 1u);
    EXPECT_NE(voice_starts("_preview_c1")[0].find(kVirtualFp), std::string::npos) << voice_starts("_preview_c1")[0];

    EXPECT_EQ(engine.request(11, "cue.preview_set_cursor", R"({"id":"c1","position_ms":20000})"),
              error(11, -32000, "Preview cursor position 20000 exceeds audio duration 20000 ms"));
    // The limit is exclusive: for 20000 ms of audio, 20000 is refused and 19999 is the last whole
    // millisecond accepted.
    EXPECT_EQ(engine.request(12, "cue.preview_set_cursor", R"({"id":"c1","position_ms":19999})"), reply(12, "null"));
    EXPECT_EQ(engine.request(13, "cue.preview_seek", R"({"position_ms":5})"), error(13, -32602, "Missing id"));
    EXPECT_EQ(engine.request(14, "cue.preview_stop"), reply(14, "null"));
    // Relies on the fade begun by the stop still running, so it must follow at once.
    EXPECT_EQ(engine.request(15, "cue.preview_pause"), error(15, -32000, "Preview is fading out"));
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

TEST_F(PreviewTracks, OutputDevicesSwitchOnlyWhileNothingPlays) {
    load_show();
    ASSERT_NE(bind(2, "master", "Virtual Out").find(R"("status":"resolved")"), std::string::npos);
    EXPECT_EQ(engine.request(3, "audio.get_output_info"),
              reply(3, R"({"channels":2,"device_name":"Virtual Out","sample_rate":48000})"));
    ASSERT_EQ(engine.request(4, "engine.go"), reply(4, "null"));
    EXPECT_EQ(engine.request(5, "audio.set_output_device", R"({"device_name":"Monitor Out"})"),
              error(5, -32000, "Stop all playback before switching output device"));
    // A paused cue does not count as playing, so the switch refused just before now succeeds.
    ASSERT_EQ(engine.request(6, "engine.pause", R"({"cue_id":"c1"})"), reply(6, "null"));
    EXPECT_EQ(engine.request(7, "audio.set_output_device", R"({"device_name":"Monitor Out"})"), reply(7, "null"));

    const json::Value listed = result_of(engine.request(8, "audio.list_output_devices"));
    const json::Value config = result_of(engine.request(9, "audio.get_output_config"));
    EXPECT_EQ(json::dump(listed), json::dump(config));
    EXPECT_EQ(json::dump(*config.find("selected_device_name")), R"("Monitor Out")");
    EXPECT_EQ(engine.request(10, "audio.bindings.remove", R"({"bus_id":"aux"})"), reply(10, "null"));
    const json::Value all = result_of(engine.request(11, "audio.bindings.get"));
    // Removing a binding does not remove the bus from the list: aux still has its entry.
    ASSERT_EQ(all.as_array()->size(), 3u);
    std::vector<std::string> order;
    for (const auto& entry : *all.as_array()) order.push_back(*entry.find("bus_id")->as_string());
    EXPECT_EQ(order, (std::vector<std::string>{"master", "mon", "aux"}));
    EXPECT_FALSE(result_of(engine.request(12, "audio.debug_voice_census")).is_null());
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// Same fixture with recording on, so the test can measure what reached each device.
class MonitorPreview : public PreviewTracks {
protected:
    MonitorPreview() : PreviewTracks(true) {}
};

TEST_F(MonitorPreview, ThePreviewPlaysOnTheBoundMonitorOnly) {
    load_show();
    const json::Value bound = result_of(engine.request(2, "audio.bindings.set",
                                                       R"({"bus_id":"mon","device_name":"Monitor Out",)"
                                                       R"("first_channel":0,"channel_count":2})"));
    ASSERT_EQ(json::dump(*bound.find("status")), R"("resolved")");
    // The load bound the main bus to the default device, and the preview's
    // rehearsal track plays there (it has no bus of its own); with the main
    // bus let go, anything on the main device would be the preview's.
    ASSERT_EQ(engine.request(3, "audio.bindings.remove", R"({"bus_id":"master"})"), reply(3, "null"));
    ASSERT_EQ(engine.request(4, "cue.preview_start", R"({"id":"c1"})"), reply(4, "null"));
    ASSERT_EQ(voice_starts("_preview_c1").size(), 1u);
    EXPECT_NE(voice_starts("_preview_c1")[0].find(std::string(R"("device_fp":")") + kMonitorFp), std::string::npos)
        << voice_starts("_preview_c1")[0];
    // Long enough for both devices to render a few buffers.
    std::this_thread::sleep_for(300ms);
    // Waits for the process to end before the recordings are opened, so they are read only after
    // the engine has finished with them.
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    EXPECT_GT(peak_of(engine.virtual_audio_description().parent_path() / "monitor.wav"), 0.0f);
    // No stream there, or one that carries nothing.
    EXPECT_LE(peak_of(engine.virtual_audio_description().parent_path() / "virtual.wav"), 0.0f);
}

}  // namespace
}  // namespace tiberlin::e2e
