/*
 * Checks how an audio bus finds its output device and how that choice is kept on disk. A binding
 * holds a device fingerprint and a channel range or explicit map; the resolver compares it with
 * the devices present and returns a status, the channels and a reason. The store writes bindings
 * to one JSON file per project and reads them back, and the record tests fix the JSON form of
 * bindings and buses. Channel numbers are zero-based in the data and one-based in messages and
 * labels. Store tests work in a temporary folder of their own.
 */
#include "audio/bindings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/json.hpp"
#include "support/record_io.hpp"

namespace tiberlin::audio {
namespace {

namespace fs = std::filesystem;

// Derives the fingerprint from the same name and count it stores, so equal arguments give devices
// the resolver cannot tell apart, and another channel count gives a different device.
OutputDeviceInfo device(std::string name, std::optional<std::uint16_t> channels) {
    OutputDeviceInfo d;
    d.name = std::move(name);
    d.channels = channels;
    d.fingerprint = OutputDeviceInfo::compute_fingerprint(d.name, channels);
    return d;
}

TEST(OutputDevice, FingerprintCoversNameAndChannelCount) {
    // Literal values are used because bindings are saved with the fingerprint in them: if the
    // computation changed, stored bindings would no longer match their devices.
    EXPECT_EQ(OutputDeviceInfo::compute_fingerprint("abc", 2), "592346b96d2e8da6");
    EXPECT_EQ(OutputDeviceInfo::compute_fingerprint("abc", std::nullopt), "55f5729fabebe13f");
}

// One row of the resolver table. The reason is empty just for resolved rows, and channels may be
// filled even when resolving fails.
struct ResolveCase {
    const char* description;
    std::optional<AudioOutputBinding> binding;
    std::vector<OutputDeviceInfo> devices;
    AudioBindingStatus status;
    std::vector<std::uint16_t> channels;
    std::optional<std::string> reason;
};

AudioOutputBinding bound(std::uint16_t first, std::uint16_t count, const OutputDeviceInfo& to) {
    return AudioOutputBinding::make("main", to, first, count);
}

TEST(AudioBindingResolver, ResolvesEachBusAgainstTheDevicesPresent) {
    const auto stereo = device("Desk", 2);
    const auto unknown = device("Mystery", std::nullopt);
    auto disabled = bound(0, 2, stereo);
    disabled.enabled = false;
    auto explicit_map = bound(0, 2, stereo);
    // Sends both channels to the second output. The expected {1, 1} shows that the map wins over
    // the range 0 to 1 and that repeated outputs are allowed.
    explicit_map.channel_map = std::vector<std::uint16_t>{1, 1};
    // The missing device keeps the name Desk but has 4 channels, hence another fingerprint.
    // Starting at 65535 with 2 channels passes the 16-bit limit and is reported like an empty
    // range. Starting at 2 with 2 channels needs indexes 2 and 3, so the message asks for channel
    // 4. An unknown channel count is treated as 0.
    const ResolveCase cases[] = {
        {"no binding",
         std::nullopt,
         {stereo},
         AudioBindingStatus::unbound,
         {},
         "Bus 'Main' has no workstation-local device binding."},
        {"disabled", disabled, {stereo}, AudioBindingStatus::unbound, {}, "Binding for bus 'Main' is disabled."},
        {"device gone",
         bound(0, 2, stereo),
         {device("Desk", 4)},
         AudioBindingStatus::device_missing,
         {},
         "Bound device 'Desk' for bus 'Main' is not available."},
        {"two identical devices",
         bound(0, 2, stereo),
         {stereo, stereo},
         AudioBindingStatus::device_ambiguous,
         {},
         "Bus 'Main' fingerprint matches 2 available devices."},
        {"range beyond 16 bits",
         bound(65535, 2, stereo),
         {stereo},
         AudioBindingStatus::channel_range_invalid,
         {},
         "Bus 'Main' binding has an empty channel range."},
        {"empty range",
         bound(0, 0, stereo),
         {stereo},
         AudioBindingStatus::channel_range_invalid,
         {},
         "Bus 'Main' binding has an empty channel range."},
        {"short of channels",
         bound(2, 2, stereo),
         {stereo},
         AudioBindingStatus::channel_capability_changed,
         {2, 3},
         "Bus 'Main' requires channel 4 but device 'Desk' reports 2 channels."},
        {"unknown channel count",
         bound(0, 1, unknown),
         {unknown},
         AudioBindingStatus::channel_capability_changed,
         {0},
         "Bus 'Main' requires channel 1 but device 'Mystery' reports 0 channels."},
        {"explicit map", explicit_map, {stereo}, AudioBindingStatus::resolved, {1, 1}, std::nullopt},
        {"range", bound(0, 2, stereo), {stereo}, AudioBindingStatus::resolved, {0, 1}, std::nullopt},
    };
    AudioBus bus = AudioBus::make("main", "Main");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // A new resolver for each row keeps one row's binding from leaking into the next.
        AudioBindingResolver resolver;
        if (c.binding) resolver.set_binding(*c.binding);
        const auto r = resolver.resolve_bus(bus, c.devices);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.channel_map, c.channels);
        EXPECT_EQ(r.reason, c.reason);
        // The binding comes back with failures too, not just when a device was resolved.
        EXPECT_EQ(r.binding.has_value(), c.binding.has_value());
    }
}

TEST(AudioBindingResolver, AmbiguousDeviceIsTheFirstMatch) {
    auto first = device("Twin", 2);
    auto second = first;
    // Set after copying, so the fingerprints stay equal and this flag is the one thing that shows
    // which twin was returned.
    second.is_default = true;
    AudioBindingResolver resolver;
    resolver.set_binding(AudioOutputBinding::make("main", first, 0, 2));
    const auto r = resolver.resolve_bus(AudioBus::make("main", "Main"), {first, second});
    ASSERT_TRUE(r.device.has_value());
    EXPECT_FALSE(r.device->is_default);
}

// Bindings resolved once are kept while the stamp stays: every change moves
// it, a removal of a bus without a binding leaves it.
TEST(AudioBindingResolver, EveryChangeMovesTheStamp) {
    const auto desk = device("Desk", 2);
    AudioBindingResolver resolver;
    std::uint64_t seen = resolver.stamp();
    // Compares and then remembers the current stamp, so each call covers the changes since the
    // call before it. It must run once after every step.
    const auto moved = [&] {
        const bool differs = resolver.stamp() != seen;
        seen = resolver.stamp();
        return differs;
    };
    resolver.set_binding(AudioOutputBinding::make("main", desk, 0, 2));
    EXPECT_TRUE(moved());
    resolver.set_binding(AudioOutputBinding::make("main", desk, 1, 1));
    EXPECT_TRUE(moved());
    resolver.remove_binding("none");
    EXPECT_FALSE(moved());
    resolver.remove_binding("main");
    EXPECT_TRUE(moved());
    // The resolver is already empty here, yet replacing nothing with nothing still counts as a
    // change.
    resolver.replace_all({});
    EXPECT_TRUE(moved());
}

TEST(AudioOutputBinding, ExplicitMapsMustMatchTheChannelCount) {
    EXPECT_EQ(AudioOutputBinding::validate_explicit_map({0, 1}, 3, 8).error(),
              "channel_map must contain exactly channel_count outputs");
    // An empty map is refused even though its size equals the count of 0.
    EXPECT_EQ(AudioOutputBinding::validate_explicit_map({}, 0, 8).error(),
              "channel_map must contain exactly channel_count outputs");
    // With 8 device channels the highest valid index is 7.
    EXPECT_EQ(AudioOutputBinding::validate_explicit_map({0, 8}, 2, 8).error(),
              "channel_map contains an unavailable device output");
    EXPECT_TRUE(AudioOutputBinding::validate_explicit_map({0, 0}, 2, 8));
    // Without a known channel count there is no upper bound to check, so output 40 passes here,
    // whereas the resolver refuses a device whose count is unknown.
    EXPECT_TRUE(AudioOutputBinding::validate_explicit_map({40}, 1, std::nullopt));
}

// Owns a fresh directory for one test and deletes it with its contents at the end of the scope.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tiberlin-bindings-XXXXXX").string();
        // mkdtemp writes the generated name over the X characters, so it needs the string's own
        // mutable buffer.
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing a filesystem error out of
        // the destructor.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

TEST(AudioBindingStore, FileNamesFollowTheProjectStem) {
    TempFolder dir;
    auto store = AudioBindingStore::open(dir.path / "audio" / "bindings");
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(fs::is_directory(dir.path / "audio" / "bindings"));
    EXPECT_EQ(store->file_path(std::nullopt).filename(), "audio-bindings.json");
    EXPECT_EQ(store->file_path("/shows/Show?.json").filename(), "Show_.json");
    // Each unsuitable character becomes its own underscore, so the colon and the space after it
    // give two.
    EXPECT_EQ(store->file_path("/shows/My Show: Act 1.lumatrel").filename(), "My_Show__Act_1.json");
}

TEST(AudioBindingStore, SavedBindingsLoadBack) {
    TempFolder dir;
    auto store = AudioBindingStore::open(dir.path);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->load(std::nullopt)->empty());  // no file yet

    AudioBindingMap bindings;
    bindings["master"] = AudioOutputBinding::make("master", device("Desk", 2), 0, 2);
    ASSERT_TRUE(store->save(std::nullopt, bindings));
    EXPECT_FALSE(fs::exists(dir.path / "audio-bindings.tmp"));
    auto loaded = store->load(std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, bindings);

    std::ifstream in(dir.path / "audio-bindings.json");
    std::stringstream text;
    text << in.rdbuf();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. It fixes the indentation and puts the version first.
    EXPECT_EQ(text.str().rfind("{\n  \"schema_version\": 1,\n  \"bindings\": {", 0), 0u) << text.str();
}

TEST(AudioBindingStore, BadFilesAreReportedAndLeftAlone) {
    TempFolder dir;
    auto store = AudioBindingStore::open(dir.path);
    ASSERT_TRUE(store);
    const fs::path file = dir.path / "audio-bindings.json";

    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before load reads it.
    std::ofstream(file) << R"({"schema_version": 2, "bindings": {}})";
    EXPECT_EQ(store->load(std::nullopt).error(), "Audio bindings version 2 is newer than supported version 1.");

    std::ofstream(file) << R"({"bindings": {}})";
    const std::string malformed = store->load(std::nullopt).error();
    // Only the beginning and the end are compared, leaving the parser's position details in
    // between open.
    EXPECT_EQ(
        malformed.rfind("Audio bindings at " + file.string() + " are malformed: missing field `schema_version`", 0), 0u)
        << malformed;
    EXPECT_TRUE(malformed.ends_with(". Recovering with empty bindings.")) << malformed;
    EXPECT_TRUE(fs::exists(file));
}

TEST(AudioOutputBindingRecord, DelayAndMapHaveDefaults) {
    const auto b = testing::read_everywhere<AudioOutputBinding>(
        R"({"bus_id":"m","device_fingerprint":"f","device_name_label":"D","first_channel":2,"channel_count":2,)"
        R"("enabled":true,"required":false})");
    EXPECT_EQ(b.delay_ms, 0.0f);
    EXPECT_FALSE(b.channel_map.has_value());
    // A missing map is left out of the JSON altogether, not written as null.
    EXPECT_EQ(json::dump(json::to_value(b)).find("channel_map"), std::string::npos);
}

TEST(AudioBusRecord, DefaultsAndRoles) {
    // The output_device_id key leaves no trace: the bus equals a newly made one, and the text
    // below does not contain the key.
    const auto bus = testing::read_everywhere<AudioBus>(R"({"id":"m","name":"Main","output_device_id":null})");
    EXPECT_EQ(bus, AudioBus::make("m", "Main"));
    EXPECT_EQ(json::to_text(bus),
              "{\n  \"id\": \"m\",\n  \"name\": \"Main\",\n  \"volume\": 1.0,\n  \"muted\": false,\n  \"role\": "
              "\"main\"\n}");
    // Role names are case-sensitive in JSON: "ltc" is read and "LTC" refused, although the label
    // shown for that role is "LTC".
    EXPECT_NE(testing::text_error<AudioBus>(R"({"id":"m","name":"M","role":"LTC"})").find("unknown variant `LTC`"),
              std::string::npos);
    EXPECT_EQ(testing::read_everywhere<AudioBus>(R"({"id":"m","name":"M","role":"ltc","channel_map":[]})").channel_map,
              std::vector<std::uint16_t>{});
    // The missing field is noticed at the closing brace, the tenth character.
    EXPECT_EQ(testing::text_error<AudioBus>(R"({"id":"m"})"), "missing field `name` at line 1 column 10");
    EXPECT_EQ(role_label(AudioBusRole::ltc), "LTC");
    EXPECT_EQ(json::debug_name(AudioBusRole::ltc), "Ltc");
}

TEST(AudioBusRecord, ChannelMapLabels) {
    EXPECT_EQ(channel_map_label({}), "default");
    EXPECT_EQ(channel_map_label({8}), "channel 9");
    EXPECT_EQ(channel_map_label({0, 1, 4}), "1, 2, 5");
}

}  // namespace
}  // namespace tiberlin::audio
