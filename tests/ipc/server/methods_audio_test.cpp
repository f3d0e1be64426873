// Bus levels and cue channel routing through the real method table: what
// each method reads, what it answers, and that every failure of these
// methods is an invalid-params error.

#include <gtest/gtest.h>

#include <string>

#include "audio/bindings.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "cue/types/audio_route.hpp"
#include "diagnostics/logging.hpp"
#include "e2e/replies.hpp"
#include "ipc/server/method_table.hpp"
#include "ipc/server/request_lines.hpp"
#include "ipc/server/server.hpp"
#include "json/json.hpp"

namespace tiberlin::ipc::server {
namespace {

using core::testing::Harness;
using core::testing::Outbox;

// Each test builds its own engine with one audio cue, c1, sends it request lines through call(),
// compares the full reply text with result() or error(), and then reads the engine directly to see
// what the request really changed. The handle owns the engine; the raw pointer beside it only
// borrows it and is valid as long as the handle is.
class AudioMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.with_backend();
        auto made = harness.make();
        outbox = Outbox::attach(*made);
        // Taken before the move below, which passes ownership to the handle; afterwards made can
        // no longer be asked for the engine.
        engine = made.get();
        cue::Cue c1 = core::testing::make_cue("c1", cue::CueType::audio);
        engine->show().edit_cue_list().assign({c1});
        handle = make_engine_handle(std::move(made));
    }

    std::string call(std::uint64_t id, const std::string& method, const std::string& params = "") {
        return testing::call_line(handle, id, method, params);
    }
    static std::string result(std::uint64_t id, const std::string& value) { return e2e::reply(id, value); }
    static std::string error(std::uint64_t id, int code, const std::string& message) {
        return e2e::error(id, code, message);
    }
    // Tests compare this with a count taken at their own start, so it does not matter whether
    // filling the cue list in SetUp was recorded.
    std::size_t history() { return engine->show().journal().status().count; }
    // The lookup is dereferenced unchecked, so c1 must still be in the show. An empty optional
    // means the cue has no routing of its own.
    const std::optional<std::vector<cue::AudioChannelRoute>>& routing() {
        return engine->get_cue(cue::CueId("c1"))->audio_channel_map;
    }

    // Members are destroyed in reverse order: the handle goes first and the harness last, so the
    // harness outlives the engine made from it. Keep this order when adding members.
    Harness harness;
    Outbox outbox;
    core::Engine* engine = nullptr;
    EngineHandle handle;
};

// A routing the master bus accepts. Channels count from 0: source 0 goes to channel 0, with
// channel 1 as the right side of the pan. The refusal with pan_right_channel 2 further down is one
// channel past this.
constexpr const char* kMonoPan =
    R"([{"source_channel":0,"destination_channel":0,"gain_db":0,"mix":{"pan_right_channel":1,"pan":0}}])";

TEST_F(AudioMethodsTest, BusVolumeAndMuteSetTheBusWithoutAJournalEntry) {
    const std::size_t before = history();
    EXPECT_EQ(call(1, "audio.set_bus_volume", R"({"bus_id":"master","volume":1.5})"), result(1, "null"));
    // The value 1.5 is exact in binary, so the float can be compared with EXPECT_EQ. The only bus
    // the requests name is master, and it is expected at the front of the list.
    EXPECT_EQ(engine->show().audio_buses().front().volume, 1.0f);
    // Zero is a real level and must not be mistaken for a missing volume.
    EXPECT_EQ(call(2, "audio.set_bus_volume", R"({"bus_id":"master","volume":0})"), result(2, "null"));
    EXPECT_EQ(engine->show().audio_buses().front().volume, 0.0f);
    EXPECT_EQ(call(3, "audio.set_bus_mute", R"({"bus_id":"master","muted":true})"), result(3, "null"));
    EXPECT_TRUE(engine->show().audio_buses().front().muted);
    // The project counts as changed and needs saving, although the journal gains no entry to undo.
    EXPECT_TRUE(engine->published_state().project_dirty);
    EXPECT_EQ(history(), before);

    // An unknown bus is reported by name, but only when both members could be read. A volume of
    // 1e39 is valid JSON yet above the largest float (about 3.4e38), so it is answered like a
    // missing one, as is the string "1", which is not converted.
    const std::pair<const char*, const char*> refusals[] = {
        {R"({"bus_id":"nope","volume":1})", "Bus not found: nope"},
        {R"({"bus_id":"master"})", "Missing bus_id or volume"},
        {R"({"bus_id":"master","volume":1e39})", "Missing bus_id or volume"},
        {R"({"bus_id":"master","volume":"1"})", "Missing bus_id or volume"},
        {R"({"volume":1})", "Missing bus_id or volume"},
    };
    for (const auto& [params, message] : refusals)
        EXPECT_EQ(call(4, "audio.set_bus_volume", params), error(4, -32602, message)) << params;
    EXPECT_EQ(call(5, "audio.set_bus_mute", R"({"bus_id":"master"})"), error(5, -32602, "Missing bus_id or muted"));
    EXPECT_EQ(call(6, "audio.set_bus_mute", R"({"bus_id":"nope","muted":false})"),
              error(6, -32602, "Bus not found: nope"));
}

TEST_F(AudioMethodsTest, ChannelRoutingIsSetUndoneAndRefusedAsInvalidParams) {
    const std::size_t before = history();
    EXPECT_EQ(call(1, "cue.audio_channels.set", std::string(R"({"id":"c1","audio_channel_map":)") + kMonoPan + "}"),
              result(1, R"({"ok":true})"));
    ASSERT_TRUE(routing());
    EXPECT_EQ(history(), before + 1);
    // The same routing again records nothing.
    EXPECT_EQ(call(2, "cue.audio_channels.set", std::string(R"({"id":"c1","audio_channel_map":)") + kMonoPan + "}"),
              result(2, R"({"ok":true})"));
    EXPECT_EQ(history(), before + 1);

    // The cases fail at different steps: no id, a gain one above the limit of 12, a pan channel
    // the bus lacks, and a readable map for an unknown cue.
    const std::pair<std::string, std::string> refusals[] = {
        {"{}", "Missing cue id"},
        {R"({"id":"c1","audio_channel_map":[{"source_channel":0,"gain_db":13}]})",
         "Channel gain must be between -60 and +12 dB"},
        {R"({"id":"c1","audio_channel_map":[{"source_channel":0,"destination_channel":0,)"
         R"("mix":{"pan_right_channel":2}}]})",
         "Mono pan output exceeds the selected bus channel count"},
        {R"({"id":"zz","audio_channel_map":[]})", "Cue not found"},
    };
    for (const auto& [params, message] : refusals)
        EXPECT_EQ(call(3, "cue.audio_channels.set", params), error(3, -32602, message)) << params;
    // Only the start of the message is compared; the words after the colon describe the unreadable
    // value and are left open.
    const std::string unreadable = call(4, "cue.audio_channels.set", R"({"id":"c1","audio_channel_map":5})");
    EXPECT_NE(unreadable.find(R"("code":-32602,"message":"Invalid channel controls: )"), std::string::npos)
        << unreadable;
    EXPECT_EQ(call(5, "cue.audio_channels.set", R"({"id":"c1","audio_channel_map":null})"),
              result(5, R"({"ok":true})"));
    // The null map was answered with ok but recorded nothing, so the single entry from the first
    // request is still the one the undo below takes back.
    EXPECT_EQ(history(), before + 1);

    // The entry is filed under cue.update even though cue.audio_channels.set made it, and clients
    // see that command name in the undo reply.
    EXPECT_EQ(call(6, "engine.undo"),
              result(6, R"({"command":"cue.update","label":"Update channel routing for 'c1'","undo":true})"));
    EXPECT_FALSE(routing());
}

// Unlike cue.audio_channels.set, cue.update answers null whether or not the routing was accepted,
// so each step has to read the cue to learn the outcome.
TEST_F(AudioMethodsTest, CueUpdateAppliesTheRoutingAfterItsMainEdit) {
    EXPECT_EQ(call(1, "cue.update", std::string(R"({"id":"c1","audio_channel_map":)") + kMonoPan + "}"),
              result(1, "null"));
    ASSERT_TRUE(routing());
    EXPECT_EQ(call(2, "cue.update", R"({"id":"c1","audio_channel_map":5})"), result(2, "null"));
    // An unreadable map is passed over and the earlier routing stands; an explicit null, sent
    // next, clears it.
    EXPECT_TRUE(routing());
    EXPECT_EQ(call(3, "cue.update", R"({"id":"c1","audio_channel_map":null})"), result(3, "null"));
    EXPECT_FALSE(routing());

    // A refused routing leaves the reply and the other members alone.
    EXPECT_EQ(call(4, "cue.update",
                   R"({"id":"c1","name":"Renamed","audio_channel_map":[{"source_channel":0,)"
                   R"("gain_db":13}]})"),
              result(4, "null"));
    EXPECT_EQ(engine->get_cue(cue::CueId("c1"))->name, "Renamed");
    // The routing was already cleared above, so finding none here shows that the map with gain 13
    // was not stored.
    EXPECT_FALSE(routing());
}

TEST_F(AudioMethodsTest, BindingRefusalsAreInvalidParamsAndChangeNothing) {
    // Returns a copy, so the map kept in before is a snapshot that later requests cannot alter.
    const auto bindings = [&] { return engine->outputs().audio().bindings(); };
    const audio::AudioBindingMap before = bindings();
    // Leaves out first_channel on purpose: each case adds it through with(), and the last refusal
    // omits it to get the missing-member message.
    constexpr const char* kBase = R"("bus_id":"master","device_name":"Virtual Out","channel_count":2)";
    const auto with = [&](const std::string& extra) { return std::string("{") + kBase + "," + extra + "}"; };
    // Limits are probed just past their edge: a delay of 10000.5 is refused here, while 10000 is
    // accepted below. With both channel numbers at 70000, first_channel is the one reported. A
    // null message marks a case where only the error code is checked.
    const std::pair<std::string, const char*> refusals[] = {
        {with(R"("first_channel":0,"delay_ms":10000.5)"), "delay_ms must not exceed 10000 ms"},
        {with(R"("first_channel":0,"delay_ms":-1)"), "delay_ms must not be negative"},
        {with(R"("first_channel":0,"delay_ms":1e39)"), "delay_ms must be a finite number"},
        {with(R"("first_channel":70000)"), "first_channel exceeds 65535"},
        {R"({"bus_id":"master","device_name":"Virtual Out","first_channel":70000,"channel_count":70000})",
         "first_channel exceeds 65535"},
        {with(R"("first_channel":0,"channel_map":[1,2,-1])"),
         "channel_map must be an array of unsigned 16-bit channel indices"},
        {with(R"("first_channel":0,"channel_map":"0,1")"),
         "channel_map must be an array of unsigned 16-bit channel indices"},
        {with(R"("first_channel":0,"channel_map":[0])"), nullptr},
        {R"({"bus_id":"master","device_name":"Nope","first_channel":0,"channel_count":2})",
         "Device 'Nope' not available"},
        {R"({"bus_id":"b9","device_name":"Virtual Out","first_channel":0,"channel_count":2})", "Bus 'b9' not found"},
        {R"({"bus_id":"master","device_name":"Virtual Out","channel_count":2})",
         "Missing bus_id, device_name, first_channel or channel_count"},
    };
    for (const auto& [params, message] : refusals) {
        const std::string line = call(1, "audio.bindings.set", params);
        if (message) {
            EXPECT_EQ(line, error(1, -32602, message)) << params;
        } else {
            // The explicit map's own check, whatever its words.
            EXPECT_NE(line.find(R"("code":-32602)"), std::string::npos) << line;
        }
    }
    // One comparison after the loop covers all the cases, since a binding stored by one of them
    // would still show here.
    EXPECT_EQ(bindings(), before);

    // Without the optional members: enabled, required, no delay, no map.
    const std::string bound =
        call(2, "audio.bindings.set", with(R"("first_channel":0,"channel_map":null,"delay_ms":10000)"));
    EXPECT_NE(bound.find(R"("status":"resolved")"), std::string::npos) << bound;
    const audio::AudioOutputBinding master = bindings().at("master");
    EXPECT_TRUE(master.enabled && master.required);
    EXPECT_FALSE(master.channel_map);
    // 10000 ms is the limit itself and is still allowed.
    EXPECT_EQ(master.delay_ms, 10000.0f);

    EXPECT_EQ(call(3, "engine.set_show_lock", R"({"locked":true})"), result(3, "null"));
    // The lock refuses a new binding, yet the removal below succeeds while the show is still
    // locked.
    EXPECT_EQ(call(4, "audio.bindings.set", with(R"("first_channel":0)")), error(4, -32602, "Show is locked"));
    // Empties the outbox so that the search below sees only events raised from the removal on.
    outbox.drain();
    EXPECT_EQ(call(5, "audio.bindings.remove", R"({"bus_id":"master"})"), result(5, "null"));
    EXPECT_FALSE(bindings().contains("master"));
    bool removed = false;
    // Searches all drained events, so the test does not depend on the position of this one or on
    // what else was raised.
    for (const auto& e : outbox.drain())
        removed = removed || core::testing::describe_event(e) ==
                                 "rt:audio_binding_removed operator | Binding removed for bus master";
    EXPECT_TRUE(removed);
    EXPECT_EQ(call(6, "audio.bindings.remove", R"({"bus_id":"b9"})"), error(6, -32602, "Bus 'b9' not found"));
    EXPECT_EQ(call(7, "audio.bindings.remove", "{}"), error(7, -32602, "Missing bus_id"));
}

TEST_F(AudioMethodsTest, PreviewMethodsReadTheirIds) {
    const std::pair<const char*, const char*> missing[] = {
        {"cue.preview_start", "{}"},
        {"cue.preview_seek", R"({"position_ms":1})"},
        {"cue.preview_set_cursor", R"({"id":5})"},
        {"cue.preview_seek_or_set_cursor", "{}"},
    };
    // An id of the wrong type, such as the number 5, is answered like an absent one.
    for (const auto& [method, params] : missing)
        EXPECT_EQ(call(1, method, params), error(1, -32602, "Missing id")) << method;
    // The parameters are not at fault here, so the code is -32000, the engine's own refusal,
    // instead of -32602.
    EXPECT_EQ(call(2, "cue.preview_pause"), error(2, -32000, "No preview active"));
    EXPECT_EQ(call(3, "cue.preview_resume"), error(3, -32000, "No preview active"));
    // Stopping with no preview running succeeds, whereas pausing and resuming are refused.
    EXPECT_EQ(call(4, "cue.preview_stop"), result(4, "null"));
    EXPECT_EQ(call(5, "cue.preview_start", R"({"id":"c9"})"), error(5, -32000, "Cue not found"));
    // Deactivating a track of an unknown cue is accepted; only a missing id is an error.
    EXPECT_EQ(call(6, "actor_voice_track.deactivate", R"({"cue_id":"c9","track_id":"t"})"), result(6, "null"));
    EXPECT_EQ(call(7, "actor_voice_track.deactivate", R"({"track_id":"t"})"),
              error(7, -32602, "Missing cue_id or track_id"));
}

}  // namespace
}  // namespace tiberlin::ipc::server
