#pragma once
// A test engine: a manual clock, predictable ids, no folders unless a test
// gives some, and stand-ins for the audio backend, the device inventory,
// the MIDI outputs and the MIDI ports that tests fill and inspect.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/backend.hpp"
#include "audio/device.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/cue_timer.hpp"
#include "core/state/engine_state.hpp"
#include "cue/id.hpp"
#include "cue/types/control_protocol.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "ipc/types/json_rpc.hpp"
#include "json/json.hpp"
#include "json/text_input.hpp"
#include "json/value.hpp"
#include "media/recovery/media_path_field.hpp"
#include "output/output_registry.hpp"
#include "output/program_output_state.hpp"
#include "outputs/control_outputs.hpp"
#include "runtime_events/runtime_event_builder.hpp"
#include "support/engine_test_view.hpp"
#include "support/manual_clock.hpp"
#include "support/show_document_view.hpp"
#include "support/test_ids.hpp"
#include "support/virtual_midi.hpp"
#include "test_backend.hpp"
#include "util/atomic_file.hpp"
#include "util/channel.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::core::testing {

using namespace std::chrono_literals;

class FakeDevices final : public audio::OutputDeviceInventory {
public:
    audio::OutputDeviceConfig inventory{
        .selected_device_name = std::nullopt, .default_device_name = std::nullopt, .devices = {}, .available = true};
    std::optional<audio::AudioOutputInfo> active;
    int inventory_reads = 0;
    int probes = 0;

    audio::OutputDeviceConfig output_inventory() override {
        ++inventory_reads;
        return inventory;
    }
    Result<audio::AudioOutputInfo> probe_output_device_info(const std::optional<std::string>&) override {
        ++probes;
        if (!active) return fail("No default output device available");
        return *active;
    }

    // A listed device with its fingerprint, as the platform inventory lists it.
    void add(std::string name, std::optional<std::uint16_t> channels, bool is_default = false) {
        audio::OutputDeviceInfo d;
        d.name = std::move(name);
        d.channels = channels;
        d.is_default = is_default;
        d.fingerprint = audio::OutputDeviceInfo::compute_fingerprint(d.name, channels);
        inventory.devices.push_back(std::move(d));
    }
};

// Listed on the engine's MIDI output watch thread: a test changes
// `endpoints` and reads the counts only while no listing is under way.
class FakeMidiOutputs final : public MidiOutputLister {
public:
    std::vector<MidiOutputEndpoint> endpoints;
    int listings = 0;
    std::vector<std::thread::id> listing_threads;
    std::vector<MidiOutputEndpoint> list_midi_output_endpoints() override {
        ++listings;
        listing_threads.push_back(std::this_thread::get_id());
        return endpoints;
    }
};

// Refuses what a test names, so health rows show where a verdict came from.
class ScriptedValidation final : public ControlValidation {
public:
    std::optional<std::string> osc_error, midi_error, http_error;
    mutable std::vector<std::string> http_urls;

    Result<void> validate_osc_message(std::string_view, std::uint16_t, std::string_view,
                                      const std::vector<cue::OscArgument>&) const override {
        if (osc_error) return fail(*osc_error);
        return {};
    }
    Result<void> validate_midi_config(cue::MidiMessageType, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                      std::uint8_t, std::uint8_t) const override {
        if (midi_error) return fail(*midi_error);
        return {};
    }
    Result<void> validate_http_config(std::string_view url, cue::HttpMethod, const std::vector<cue::HttpHeader>&,
                                      std::string_view, std::uint64_t) const override {
        http_urls.emplace_back(url);
        if (http_error) return fail(*http_error);
        return {};
    }
};

struct Harness {
    std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>(
        util::WallTime{std::chrono::seconds{1'750'000'000}}, util::MonoTime{std::chrono::hours{1}});
    std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
    std::shared_ptr<FakeMidiOutputs> midi = std::make_shared<FakeMidiOutputs>();
    std::shared_ptr<ScriptedValidation> validation = std::make_shared<ScriptedValidation>();
    // The ports MIDI cues send to: none until a test adds some.
    std::shared_ptr<platform::midi::VirtualMidiSystem> midi_system =
        std::make_shared<platform::midi::VirtualMidiSystem>();
    // When set, the backend factory hands this over; otherwise it fails.
    std::unique_ptr<TestBackend> backend;
    TestBackend* backend_view = nullptr;
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::filesystem::path> autosave_dir;
    // The library file: tests that change the library name one in a folder of their own.
    // Under a device file, so that a save (the suite may run as root) can never create it.
    std::filesystem::path templates_path = "/dev/null/templates/templates.json";
    // The disk caches' folder; none unless a test gives one.
    std::optional<std::filesystem::path> cache_dir;
    // Asked before each step of a project or autosave write.
    util::AtomicWriteFault show_file_write_fault;
    // Called once undo, redo or a restore has built its list off the lock.
    std::function<void(const cue::CueList&)> snapshot_prepared;

    // The engine binds its default bus to the default device when it starts:
    // with a device listed, cues play on a resolved route.
    TestBackend& with_backend() {
        backend = std::make_unique<TestBackend>();
        backend_view = backend.get();
        if (devices->inventory.devices.empty()) devices->add("Virtual Out", 2, true);
        return *backend_view;
    }

    EngineEnvironment environment() {
        EngineEnvironment env;
        env.clock = clock;
        env.ids = std::make_shared<util::SeededIdSource>(7);
        env.config_dir = config_dir;
        env.autosave_dir = autosave_dir;
        env.cache_dir = cache_dir;
        env.templates_path = templates_path;
        env.show_file_write_fault = show_file_write_fault;
        env.snapshot_prepared = snapshot_prepared;
        auto handed = std::make_shared<std::unique_ptr<TestBackend>>(std::move(backend));
        env.audio_backend_factory =
            [handed](const std::optional<std::string>&) -> Result<std::unique_ptr<audio::AudioBackend>> {
            if (!*handed) return fail("no sound card");
            return std::unique_ptr<audio::AudioBackend>(std::move(*handed));
        };
        env.output_devices = devices;
        env.midi_outputs = midi;
        env.control_validation = validation;
        env.output_senders = std::make_shared<NoOutputSenders>();
        env.midi_system = midi_system;
        return env;
    }

    std::unique_ptr<Engine> make() { return std::make_unique<Engine>(environment()); }
};

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tiberlin-engine-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The engine's outgoing messages, read in the order they were queued.
struct Outbox {
    util::Receiver<ipc::OutgoingMessage> receiver;

    static Outbox attach(Engine& engine) {
        auto [tx, rx] = util::Channel<ipc::OutgoingMessage>::make();
        engine.attach_event_sender(std::move(tx));
        return Outbox{std::move(rx)};
    }

    // Takes every event notification queued so far: `line` is given each
    // line of an item that carries several events as the writer puts them
    // out, `single` every other notification.
    template <class Line, class Single>
    void take_each(Line line, Single single) {
        while (auto message = receiver.try_recv()) {
            const auto* note = std::get_if<ipc::JsonRpcNotification>(&*message);
            EXPECT_NE(note, nullptr);
            if (!note) continue;
            if (note->written_lines) {
                std::string_view rest = *note->written_lines;
                for (;;) {
                    const std::size_t end = rest.find('\n');
                    line(rest.substr(0, end));
                    if (end == std::string_view::npos) break;
                    rest.remove_prefix(end + 1);
                }
                continue;
            }
            EXPECT_EQ(note->method, "event");
            single(*note);
        }
    }

    // The params of every event notification queued so far.
    std::vector<json::Value> drain() {
        std::vector<json::Value> out;
        take_each(
            [&](std::string_view line) {
                const json::Value read = json::parse(line).value();
                EXPECT_EQ(read.as_object()->at("method"), json::Value("event"));
                out.push_back(read.as_object()->at("params"));
            },
            [&](const ipc::JsonRpcNotification& note) {
                out.push_back(note.params_json ? json::parse(note.params_json->joined()).value() : note.params);
            });
        return out;
    }

    // Every event queued so far as `describe_event` puts it, read straight
    // from its text: members it does not show (a waveform's buckets, an
    // analysis's levels) are skipped, never built as values.
    std::vector<std::string> drain_described();
};

inline cue::Cue make_cue(std::string id, cue::CueType type, std::string name = "Cue") {
    cue::Cue c = cue::Cue::make(std::move(name), type);
    c.id = cue::CueId(std::move(id));
    return c;
}

// A cue of a media type with its file in the member that type plays.
inline cue::Cue media_cue(std::string id, cue::CueType type, std::optional<std::string> path,
                          std::string name = "Cue") {
    cue::Cue c = make_cue(std::move(id), type, std::move(name));
    if (auto field = media::media_field_for(type)) media::media_path_member(c, *field) = std::move(path);
    return c;
}

// A wait cue that lasts `duration_ms` with no pre- or post-wait.
inline cue::Cue timed_wait(std::string id, std::uint64_t duration_ms = 0) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::wait);
    c.pre_wait_ms = 0;
    c.duration_ms = duration_ms;
    c.post_wait_ms = 0;
    return c;
}

// A timer as GO makes it, started at `start`.
inline CueTimer timer_at(util::MonoTime start, CuePhase phase, std::uint64_t pre_wait, std::uint64_t duration,
                         std::uint64_t post_wait) {
    CueTimer t;
    t.instance_id = "instance";
    t.scheduled_start = start;
    t.phase_started_at = start;
    t.pre_wait_ms = pre_wait;
    t.duration_ms = duration;
    t.post_wait_ms = post_wait;
    t.phase = phase;
    return t;
}

inline cue::Cue child_of(cue::Cue c, std::string parent) {
    c.parent_id = cue::CueId(std::move(parent));
    return c;
}

// A group without a length of its own: it lasts as long as its children.
inline cue::Cue group(std::string id, cue::GroupMode mode) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::group);
    c.group_mode = mode;
    c.duration_ms = 0;
    return c;
}

inline json::Value state_value(const Engine& engine) { return engine_state_to_value(engine.published_state()); }

inline const json::Value& member(const json::Value& object, std::string_view key) {
    static const json::Value missing;
    const json::Value* found = object.find(key);
    EXPECT_NE(found, nullptr) << "missing member " << key;
    return found ? *found : missing;
}

// The types of the events queued so far, which are taken.
inline std::vector<std::string> event_types(Outbox& outbox) {
    std::vector<std::string> out;
    for (const auto& e : outbox.drain()) out.push_back(*member(e, "type").as_string());
    return out;
}

// One line per event: the front-end events as their type and their text
// members in key order; runtime events as "rt:" type, source, cue and detail.
inline std::string describe_event(const json::Value& event) {
    const std::string type = *member(event, "type").as_string();
    if (type == "runtime_event") {
        const json::Value& r = member(event, "event");
        std::string out = "rt:" + *member(r, "event_type").as_string() + " " + *member(r, "source").as_string();
        if (const json::Value* id = r.find("cue_id")) out += " " + *id->as_string();
        if (const json::Value* detail = r.find("detail")) out += " | " + *detail->as_string();
        return out;
    }
    std::string out = type;
    for (const auto& [key, value] : *event.as_object()) {
        if (key != "type" && value.is_string()) out += " " + *value.as_string();
    }
    return out;
}

namespace detail {

// Leaves the value at the input's position unread: a container is walked
// past, its members skipped without being built.
inline void skip_entered(json::Input& in, const json::Head& head) {
    if (head.type == json::Type::array) {
        while (in.has_element().value()) in.skip_value().value();
    } else if (head.type == json::Type::object) {
        while (in.next_key().value()) in.skip_value().value();
    }
}

// `describe_event` of the params object the input is at.
inline std::string describe_event_params(json::Input& in) {
    EXPECT_EQ(in.head().value().type, json::Type::object);
    std::map<std::string, std::string, std::less<>> texts;
    std::optional<json::Value> runtime;
    while (const auto key = in.next_key().value()) {
        const std::string name(*key);
        if (name == "event") {
            runtime = json::read<json::Value>(in).value();
            continue;
        }
        const json::Head head = in.head().value();
        if (head.type == json::Type::string) {
            texts.emplace(name, std::string(head.s));
        } else {
            skip_entered(in, head);
        }
    }
    if (runtime) {
        // A runtime event (or a string "event" member): described from values.
        json::Value::Object params{{"event", std::move(*runtime)}};
        for (const auto& [key, text] : texts) params.emplace(key, json::Value(text));
        return describe_event(json::Value(std::move(params)));
    }
    const auto type = texts.find("type");
    EXPECT_NE(type, texts.end());
    if (type == texts.end()) return {};
    std::string out = type->second;
    for (const auto& [key, text] : texts)
        if (key != "type") out += " " + text;
    return out;
}

inline std::string describe_event_text(std::string_view params) {
    json::TextInput in(params);
    std::string out = describe_event_params(in);
    EXPECT_TRUE(in.finish_document().has_value());
    return out;
}

}  // namespace detail

inline std::vector<std::string> Outbox::drain_described() {
    std::vector<std::string> out;
    take_each(
        [&](std::string_view line) {
            json::TextInput in(line);
            EXPECT_EQ(in.head().value().type, json::Type::object);
            while (const auto key = in.next_key().value()) {
                if (*key == "params") {
                    out.push_back(detail::describe_event_params(in));
                } else if (*key == "method") {
                    EXPECT_EQ(json::read<json::Value>(in).value(), json::Value("event"));
                } else {
                    in.skip_value().value();
                }
            }
        },
        [&](const ipc::JsonRpcNotification& note) {
            if (note.params_json) {
                out.push_back(detail::describe_event_text(note.params_json->joined()));
            } else {
                out.push_back(describe_event(note.params));
            }
        });
    return out;
}

// A started test engine with its outgoing events read as lines
// (`describe_event`), a manual clock and a folder for media files. Suites
// derive from it and add what only they need.
class EngineTest : public ::testing::Test {
protected:
    // With `fake_backend` the engine starts on a TestBackend (`h.backend_view`).
    explicit EngineTest(bool fake_backend = false) : engine(start(h, fake_backend)), outbox(Outbox::attach(*engine)) {}

    Harness h;
    std::unique_ptr<Engine> engine;
    Outbox outbox;
    TempDir dir;

    // Replaces the show's cues and forgets the events that raised.
    void load(std::vector<cue::Cue> cues) {
        engine->show().edit_cue_list().assign(std::move(cues));
        ShowDocumentTestView::mark_rows_stale(engine->show());
        engine->sync_state();
        events();
    }
    std::vector<std::string> events() { return outbox.drain_described(); }
    static std::size_t count(const std::vector<std::string>& seen, std::string_view line) {
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), line));
    }
    static std::size_t count_prefix(const std::vector<std::string>& seen, std::string_view prefix) {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [&](const std::string& s) { return s.starts_with(prefix); }));
    }
    // Moves the clock only; suites that want the timers run say so.
    void advance(std::uint64_t ms) { h.clock->advance(std::chrono::milliseconds(ms)); }
    std::string file(std::string name, std::string_view content = "x") {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    bool has_timer(std::string_view id) const {
        return testing_view(*engine).playback().timers().has(cue::CueId(std::string(id)));
    }
    std::optional<CuePhase> phase(std::string_view id) const {
        const CueTimer* t = testing_view(*engine).cue_timer(cue::CueId(std::string(id)));
        return t ? std::optional(t->phase) : std::nullopt;
    }
    output::ProgramOutputState& main_output() {
        return testing_view(*engine).program_output_for_id_mut(std::string(output::kMainOutputId));
    }

private:
    // The default bus is bound to a listed device, so cue sound meets a
    // resolved route whether or not a backend is installed.
    static std::unique_ptr<Engine> start(Harness& harness, bool fake_backend) {
        if (fake_backend) harness.with_backend();
        if (harness.devices->inventory.devices.empty()) harness.devices->add("Virtual Out", 2, true);
        return harness.make();
    }
};

}  // namespace tiberlin::core::testing
