// The control-output methods through the real binary: the senders' start
// settings, configuring them (the OSC feed's first bundle at a loopback
// receiver, a WebSocket client counted), the project's OSC profiles, and the
// one-off OSC, MIDI and HTTP test sends with their replies and health rows,
// and the output test of a marker's trigger mappings.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "outputs/http/loopback_http_server.hpp"
#include "outputs/osc/udp_receiver.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "support/websocket_client.hpp"
#include "triggers/mapping.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;
using outputs::http::test::LoopbackHttpServer;
using outputs::http::test::ReceivedRequest;
using outputs::http::test::Reply;
using outputs::osc::test::UdpReceiver;
using tiberlin::testing::WebSocketClient;

// A plain substring search over the event lines held since the last clear. The fragment must match
// the engine's key order and spacing exactly, and a check that an event is absent means something
// only after clear_events().
bool has_event(const EngineProcess& engine, const std::string& params) {
    for (const std::string& line : engine.events()) {
        if (line.find(params) != std::string::npos) return true;
    }
    return false;
}

TEST(ControlOutputMethods, TheSendersStartOffWithTheirDefaultDestinations) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "osc.get_status"),
              reply(1, R"({"enabled":false,"last_error":null,"last_send_ms":null,"packets_sent":0,)"
                       R"("target":"127.0.0.1:53000"})"));
    const json::Value ma3 = result_of(engine.request(2, "ma3.get_status"));
    EXPECT_EQ(*ma3.find("port"), json::Value(std::uint64_t{8000}));
    const auto resolume = engine.request(3, "resolume.get_status");
    ASSERT_TRUE(resolume);
    // Searched as text because the written form matters: the intensity must appear as -1.0, with
    // its decimal part.
    EXPECT_NE(resolume->find(R"("port":7000)"), std::string::npos) << *resolume;
    EXPECT_NE(resolume->find(R"("last_intensity_value":-1.0)"), std::string::npos) << *resolume;
    EXPECT_EQ(*result_of(engine.request(4, "qlab.get_status")).find("port"), json::Value(std::uint64_t{53000}));
    EXPECT_EQ(engine.request(5, "websocket.connected_clients"), reply(5, R"({"count":0})"));
}

TEST(ControlOutputMethods, OscConfigureSendsTheFeedAndRefusesBadSettings) {
    // Opened before the engine is configured, since its port goes into the settings and the first
    // bundle must find it listening.
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    const std::string port = std::to_string(receiver.port());
    EngineProcess engine;
    // The expected status has packets_sent 0 and no last_send_ms although the feed is now on, so
    // the reply has to describe the sender before its first bundle is counted.
    EXPECT_EQ(
        engine.request(1, "osc.configure", R"({"enabled":true,"port":)" + port + "}"),
        reply(1, R"({"enabled":true,"last_error":null,"last_send_ms":null,"packets_sent":0,"target":"127.0.0.1:)" +
                     port + R"("})"));
    EXPECT_TRUE(has_event(engine, R"({"adapter":"osc","type":"output_configured"})"));
    const auto bundle = receiver.receive();
    ASSERT_TRUE(bundle.has_value());
    // An exact size, so a change to what the first bundle holds that alters its encoded length
    // fails here.
    EXPECT_EQ(bundle->bytes.size(), 168u);

    // The successful configure above left an output_configured event behind; without this the
    // absence check below would find that one.
    engine.clear_events();
    // Two kinds of refusal: 0 is a readable port number that the settings reject with -32000,
    // while 70000 is above the 16-bit limit of 65535 and is rejected as a parameter with -32602.
    EXPECT_EQ(engine.request(2, "osc.configure", R"({"port":0})"), error(2, -32000, "Port cannot be 0"));
    EXPECT_EQ(engine.request(3, "osc.configure", R"({"port":70000})"), error(3, -32602, "port out of range"));
    EXPECT_FALSE(has_event(engine, "output_configured"));

    // Sends the host alone, and the next call sends only the enabled flag. The final target joins
    // this host to the port from request 1, which shows that omitted fields keep their values and
    // that the two refused ports left no trace. An IPv6 host is written without brackets.
    ASSERT_TRUE(result_of(engine.request(4, "osc.configure", R"({"host":"::1"})")).is_object());
    const json::Value off = result_of(engine.request(5, "osc.configure", R"({"enabled":false})"));
    EXPECT_EQ(*off.find("target"), json::Value("::1:" + port));
    EXPECT_EQ(*off.find("enabled"), json::Value(false));
}

TEST(ControlOutputMethods, WebSocketFeedBindsAFreePortAndCountsItsClients) {
    EngineProcess engine;
    // Port 0 lets the system choose a free port, so the test cannot clash with one in use.
    ASSERT_TRUE(result_of(engine.request(1, "websocket.configure", R"({"enabled":true,"port":0})")).is_object());
    // The server thread binds after the reply; its bound address replaces
    // the configured one.
    std::string target;
    // Up to 200 tries 20 ms apart, about 4 s plus the requests themselves. The ids run from 100 to
    // 299 here and from 400 to 599 in the client loop, clear of each other and of ids 1 and 2.
    for (int attempt = 0; attempt < 200; ++attempt) {
        target = *result_of(engine.request(100 + attempt, "websocket.get_status")).find("target")->as_string();
        if (target != "127.0.0.1:0") break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(target.starts_with("127.0.0.1:")) << target;
    const int port = std::stoi(target.substr(10));
    ASSERT_NE(port, 0);

    WebSocketClient client(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(client.upgraded());
    std::string count;
    // Polled because the server may count the client a little after the client sees its upgrade.
    // The full reply is compared with the id of this attempt.
    for (int attempt = 0; attempt < 200; ++attempt) {
        count = engine.request(400 + attempt, "websocket.connected_clients").value_or("");
        if (count == reply(400 + attempt, R"({"count":1})")) break;
        std::this_thread::sleep_for(20ms);
    }
    // Looks for the result alone, since the id depends on which attempt ended the loop.
    EXPECT_NE(count.find(R"({"count":1})"), std::string::npos) << count;
    // Three blanks count as an empty host, so a check for zero length alone would not be enough.
    EXPECT_EQ(engine.request(2, "websocket.configure", R"({"host":"   "})"), error(2, -32000, "Host cannot be empty"));
}

TEST(ControlOutputMethods, ConsoleConfigureFillsFromTheStoredSettings) {
    EngineProcess engine;
    const json::Value resolume = result_of(engine.request(1, "resolume.configure", R"({"host":"127.0.0.2"})"));
    EXPECT_EQ(*resolume.find("host"), json::Value("127.0.0.2"));
    EXPECT_EQ(*resolume.find("port"), json::Value(std::uint64_t{7000}));
    const json::Value ma3 = result_of(engine.request(2, "ma3.configure", R"({"port":8100})"));
    EXPECT_EQ(*ma3.find("host"), json::Value("127.0.0.1"));
    EXPECT_EQ(*ma3.find("port"), json::Value(std::uint64_t{8100}));
    EXPECT_EQ(engine.request(3, "qlab.configure", R"({"port":0})"), error(3, -32000, "Port cannot be 0"));
}

TEST(ControlOutputMethods, AReservedProfileIdChangesNeitherProjectNorJournal) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "project.update_osc_target_profiles",
                             R"({"profiles":[{"id":"default","name":"D","host":"127.0.0.1","port":9000}]})"),
              error(1, -32000, "OSC output profile id 'default' is reserved for the legacy/default sender"));
    EXPECT_EQ(engine.request(2, "project.get_osc_target_profiles"), reply(2, "[]"));
    const json::Value state = result_of(engine.request(3, "engine.get_state"));
    // Nothing else in this fresh process has made an edit, so an undo being available could only
    // come from the refused update having been journaled.
    EXPECT_EQ(*state.find("can_undo"), json::Value(false));
}

TEST(ControlOutputMethods, OscTestSendRepliesAndRecordsTheCueHealth) {
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    const std::string port = std::to_string(receiver.port());
    EngineProcess engine;
    // Gives the test send a cue to record its outcome against; the health text is looked up in the
    // engine state further down.
    const json::Value created = result_of(engine.request(1, "cue.create", R"({"name":"Ping","cue_type":"osc"})"));
    const std::string cue_id = *created.find("id")->as_string();

    const json::Value sent = result_of(
        engine.request(2, "osc.test_send",
                       R"({"port":)" + port + R"(,"address":"/a/b","arguments":[{"type":"int","value":1}],"cue_id":")" +
                           cue_id + R"("})"));
    // OSC pads each part to a multiple of four bytes: "/a/b" with its terminator takes 8, the type
    // tag ",i" takes 4 and the 32-bit integer 4, which makes 16.
    EXPECT_EQ(*sent.find("bytes_sent"), json::Value(std::uint64_t{16}));
    EXPECT_EQ(*sent.find("argument_summary"), json::Value("1 argument"));
    // UDP brings back no acknowledgement, so this stays false even though the receiver below does
    // get the datagram.
    EXPECT_EQ(*sent.find("delivery_confirmed"), json::Value(false));
    EXPECT_EQ(*sent.find("destination"), json::Value("127.0.0.1:" + port));
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->bytes.size(), 16u);
    const auto state = engine.request(3, "engine.get_state");
    ASSERT_TRUE(state);
    EXPECT_NE(state->find("success: OSC test: 16 bytes sent to 127.0.0.1:" + port + " (UDP delivery not confirmed)"),
              std::string::npos);

    // Three arguments go in but the summary says two: the blob is not counted and does not make
    // the request fail. The address is left out, so the reply must name the default one.
    const json::Value two =
        result_of(engine.request(4, "osc.test_send",
                                 R"({"port":)" + port +
                                     R"(,"arguments":[{"type":"int","value":1},{"type":"blob","value":1},)"
                                     R"({"type":"string","value":"x"}]})"));
    EXPECT_EQ(*two.find("argument_summary"), json::Value("2 arguments"));
    EXPECT_EQ(*two.find("address"), json::Value("/lumatrel/test"));

    // A missing port and one above 65535 give the same message here, unlike osc.configure, which
    // reports 70000 as out of range.
    EXPECT_EQ(engine.request(5, "osc.test_send", "{}"), error(5, -32602, "OSC port must be > 0"));
    EXPECT_EQ(engine.request(6, "osc.test_send", R"({"port":70000})"), error(6, -32602, "OSC port must be > 0"));
}

TEST(ControlOutputMethods, MidiTestSendChecksItsValuesWithoutCuttingThem) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "midi.test_send", R"({"channel":0})"), error(1, -32602, "MIDI channel must be 1–16"));
    // Cut to eight bits, 257 would become 1, a valid channel, and the note 300 below would become
    // 44. Both must be refused on the full number, before any narrowing.
    EXPECT_EQ(engine.request(2, "midi.test_send", R"({"channel":257})"), error(2, -32602, "MIDI channel must be 1–16"));
    EXPECT_EQ(engine.request(3, "midi.test_send", R"({"note":300})"), error(3, -32602, "MIDI note must be 0–127"));
    // 128 is the first value beyond MIDI's seven data bits; cut to them it would turn into program
    // 0.
    EXPECT_EQ(engine.request(4, "midi.test_send", R"({"message_type":"program_change","program":128})"),
              error(4, -32602, "MIDI program must be 0–127"));
    const json::Value listed = result_of(engine.request(5, "midi.list_outputs"));
    // Which devices exist depends on the machine, so only the shape of the list is checked and an
    // empty one passes.
    ASSERT_TRUE(listed.find("devices") != nullptr && listed.find("devices")->is_array());
}

TEST(ControlOutputMethods, HttpTestRequestRepliesWithTheResponseSummary) {
    // The path picks the status: /fail answers 500, everything else 200.
    LoopbackHttpServer device([](const ReceivedRequest& request) {
        return Reply{outputs::http::test::response(request.target == "/fail" ? 500 : 200)};
    });
    ASSERT_TRUE(device.ok());
    EngineProcess engine;
    // An HTTP error status is still a completed test, so it comes back as a result with success
    // false. Error replies are for requests refused on their URL, as in the last two calls.
    EXPECT_EQ(engine.request(1, "http.test_request", R"({"url":")" + device.url("/fail") + R"("})"),
              reply(1, R"({"message":"HTTP 500 error","status":500,"success":false})"));
    EXPECT_EQ(engine.request(2, "http.test_request", R"({"url":")" + device.url("/ok") + R"(","method":"HEAD"})"),
              reply(2, R"({"message":"HTTP 200 OK","status":200,"success":true})"));
    const auto requests = device.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The request asked for HEAD, yet the device must see GET: a method outside the supported ones
    // does not fail the call but falls back.
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/ok");
    EXPECT_EQ(engine.request(3, "http.test_request", R"({"url":"ftp://x"})"),
              error(3, -32602, "URL scheme must be http or https"));
    EXPECT_EQ(engine.request(4, "http.test_request", "{}"), error(4, -32602, "URL cannot be empty"));
}

// A timer cue "C" whose marker "m" holds one mapping per case, in a project
// with an OSC profile "p" aimed at `osc_port` and HTTP profiles "h" (the
// loopback device) and "e" (no base URL).
void load_trigger_show(EngineProcess& engine, std::uint16_t osc_port, const std::string& http_base) {
    const auto mapping = [](std::string id, std::optional<triggers::TriggerTarget> target) {
        // Leaves `enabled` at the struct's default, whereas the fired-marker test sets it. An
        // empty target is allowed, for the "none" case.
        triggers::TriggerMapping m;
        m.id = std::move(id);
        m.target = std::move(target);
        return m;
    };
    using triggers::TriggerTarget;
    cue::TimelineMarker marker;
    marker.id = "m";
    marker.name = "M";
    // The mapping ids double as case names, which the test passes to trigger.test_output, so
    // renaming one means changing its call too.
    marker.trigger_mappings = {
        mapping("none", std::nullopt),
        mapping("flow", TriggerTarget{TriggerTarget::FlowAction{}}),
        mapping("osc_default", TriggerTarget{triggers::OscTarget{"default", "/go", {}}}),
        mapping("osc_profile", TriggerTarget{triggers::OscTarget{"p", "/go", {}}}),
        mapping("osc_bad", TriggerTarget{triggers::OscTarget{"p", "x", {}}}),
        mapping("qlab", TriggerTarget{triggers::QlabTarget{"", "/go"}}),
        mapping("http_500", TriggerTarget{triggers::HttpTarget{"h", cue::HttpMethod::get, "/fail", ""}}),
        mapping("http_empty", TriggerTarget{triggers::HttpTarget{"e", cue::HttpMethod::get, "go", ""}}),
    };
    cue::Cue c = cue::Cue::make("C", cue::CueType::timer);
    c.id = cue::CueId("C");
    c.duration_ms = 60000;
    c.markers = {marker};

    const util::SystemClock clock;
    project::ProjectFile file;
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Triggers", clock);
    file.cue_list = project::SharedCueList(std::vector<cue::Cue>{c});
    file.osc_target_profiles = {cue::OscTargetProfile{"p", "P", "127.0.0.1", osc_port}};
    file.http_endpoint_profiles = {cue::HttpEndpointProfile{"h", "H", http_base, {}},
                                   cue::HttpEndpointProfile{"e", "E", "", {}}};
    const auto path = engine.root() / "triggers.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the engine is told to load it.
    std::ofstream(path) << project::write_project_file(file);
    // Uses request id 1, so callers go on from 2. A failed ASSERT leaves only this function, which
    // has to return void for it.
    ASSERT_EQ(engine.request(1, "project.load", R"({"path":")" + path.string() + R"("})"), reply(1, "null"))
        << engine.stderr_text();
}

TEST(ControlOutputMethods, TriggerTestOutputSendsOneMappingsTarget) {
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    LoopbackHttpServer device([](const ReceivedRequest&) { return Reply{outputs::http::test::response(500)}; });
    ASSERT_TRUE(device.ok());
    EngineProcess engine;
    // The base URL ends in a slash and the mapping's path "/fail" starts with one; the device must
    // still see /api/fail, with a single slash between them.
    load_trigger_show(engine, receiver.port(), device.url("/api/"));
    const auto test = [&](std::uint64_t id, const std::string& mapping_id) {
        return engine.request(id, "trigger.test_output",
                              R"({"cue_id":"C","marker_id":"m","mapping_id":")" + mapping_id + R"("})");
    };
    // A mapping that cannot be tested is answered with a result whose status says why (incomplete,
    // unsupported, invalid, failed). Error replies are left for ids that name nothing.
    EXPECT_EQ(test(2, "none"), reply(2, R"({"family":"none","message":"Mapping has no target configured",)"
                                        R"("status":"incomplete","success":false})"));
    EXPECT_EQ(test(3, "flow"), reply(3, R"({"family":"Internal Cue","message":"Flow actions cannot be tested as )"
                                        R"(output","status":"unsupported","success":false})"));
    // The OSC sender is never configured in this test and starts disabled, so the "default"
    // profile, which goes through it, fails. Profile "p" has its own host and port and sends
    // regardless.
    EXPECT_EQ(test(4, "osc_default"),
              reply(4, R"({"family":"OSC","message":"OSC output disabled","status":"failed","success":false})"));
    const std::string destination = "127.0.0.1:" + std::to_string(receiver.port());
    EXPECT_EQ(test(5, "osc_profile"), reply(5, R"({"family":"OSC","message":"OSC test output sent to )" + destination +
                                                   R"(","status":"sent","success":true})"));
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    // OSC ends the address with a NUL and pads it to four bytes, so "/go" fills exactly four. The
    // explicit length 4 is needed, as a string built from the literal alone would stop before the
    // NUL.
    EXPECT_EQ(std::string(datagram->bytes.begin(), datagram->bytes.begin() + 4), std::string("/go\0", 4));
    EXPECT_EQ(test(6, "osc_bad"),
              reply(6, R"({"family":"OSC","message":"OSC validation failed: OSC address must start with '/'",)"
                       R"("status":"invalid","success":false})"));
    EXPECT_EQ(test(7, "qlab"),
              reply(7, R"({"family":"QLab","message":"QLab output disabled","status":"failed","success":false})"));
    EXPECT_EQ(test(8, "http_500"), reply(8, R"({"family":"HTTP / Webhook","message":"HTTP 500 error",)"
                                            R"("status":"failed","success":false})"));
    // Asserted before the first element is read; it also shows that none of the earlier cases
    // reached the device.
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0].target, "/api/fail");
    // An empty base URL and the path "go" give no usable URL, so this ends as invalid, where the
    // 500 answer above ended as failed.
    EXPECT_EQ(test(9, "http_empty"), reply(9, R"({"family":"HTTP / Webhook","message":"HTTP validation failed: )"
                                              R"(Invalid URL","status":"invalid","success":false})"));
    // The cue and marker exist and only the mapping id is unknown; the next call has an unknown
    // marker. Each gets its own message, so the lookup has to report the level at which it failed.
    EXPECT_EQ(test(10, "zzz"), error(10, -32000, "Mapping not found"));
    EXPECT_EQ(engine.request(11, "trigger.test_output", R"({"cue_id":"C","marker_id":"q","mapping_id":"none"})"),
              error(11, -32000, "Marker not found"));
}

// A marker of a running cue fires the six sending families: each goes to its
// output, falls back with a warning, or fails with its reason; an http target
// is reported when its request has been answered.
TEST(ControlOutputMethods, FiredMarkerTargetsReachTheirOutputs) {
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    // Only the exact path /api/go succeeds, so a wrongly joined base URL would turn the http_ok
    // report into a 404.
    LoopbackHttpServer device([](const ReceivedRequest& request) {
        return Reply{outputs::http::test::response(request.target == "/api/go" ? 200 : 404)};
    });
    ASSERT_TRUE(device.ok());
    EngineProcess engine;

    const auto mapping = [](std::string id, triggers::TriggerTarget target) {
        triggers::TriggerMapping m;
        m.id = std::move(id);
        // Set explicitly because these mappings are to fire from the timeline, not through the
        // test method.
        m.enabled = true;
        m.target = std::move(target);
        return m;
    };
    using triggers::TriggerTarget;
    cue::TimelineMarker marker;
    marker.id = "m";
    marker.name = "M";
    // Reached 100 ms into a 60 s cue, which leaves the cue running while the HTTP answers come in.
    marker.time_ms = 100;
    // The order matters: the expected warnings and OSC addresses below follow the order of the
    // first two mappings. The project holds no OSC profile "x", and QLab is left unconfigured on
    // purpose, as the expected failure shows.
    marker.trigger_mappings = {
        mapping("osc_default", TriggerTarget{triggers::OscTarget{"default", "/d", {}}}),
        mapping("osc_missing", TriggerTarget{triggers::OscTarget{"x", "/x", {}}}),
        mapping("qlab", TriggerTarget{triggers::QlabTarget{"", "/go"}}),
        mapping("midi", TriggerTarget{triggers::MidiTarget{"nope", cue::MidiMessageType::note_on, 1, 60, 100}}),
        mapping("http_ok", TriggerTarget{triggers::HttpTarget{"h", cue::HttpMethod::get, "/go", ""}}),
        mapping("http_404", TriggerTarget{triggers::HttpTarget{"h", cue::HttpMethod::get, "/gone", ""}}),
    };
    cue::Cue c = cue::Cue::make("C", cue::CueType::timer);
    c.id = cue::CueId("C");
    c.duration_ms = 60000;
    c.markers = {marker};
    const util::SystemClock clock;
    project::ProjectFile file;
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Fired", clock);
    file.cue_list = project::SharedCueList(std::vector<cue::Cue>{c});
    file.http_endpoint_profiles = {cue::HttpEndpointProfile{"h", "H", device.url("/api/"), {}}};
    const auto path = engine.root() / "fired.json";
    std::ofstream(path) << project::write_project_file(file);
    ASSERT_EQ(engine.request(1, "project.load", R"({"path":")" + path.string() + R"("})"), reply(1, "null"))
        << engine.stderr_text();
    const std::string port = std::to_string(receiver.port());
    // Must come before GO: both OSC mappings end up at the default sender, which would otherwise
    // report "OSC output disabled". Enabling it also starts the feed, whose bundles reach the same
    // receiver.
    ASSERT_TRUE(result_of(engine.request(2, "osc.configure", R"({"enabled":true,"port":)" + port + "}")).is_object());
    engine.clear_events();
    ASSERT_EQ(engine.request(3, "engine.go"), reply(3, "null"));

    // Keyed by mapping id, so the size counts distinct mappings and a repeated report cannot stand
    // in for a missing one.
    std::map<std::string, json::Value> reports;
    std::vector<std::string> warnings;
    // Sorts one line into reports or warnings. Replies and lines without params or a string type
    // are passed over, so any output line can be given to it.
    const auto take = [&](const std::string& line) {
        auto parsed = json::parse(line);
        if (!parsed || !parsed->find("params")) return;
        const json::Value& event = *parsed->find("params");
        const json::Value* type = event.find("type");
        if (!type || !type->as_string()) return;
        if (*type->as_string() == "trigger_mapping_dispatched") {
            // An http target is reported once, when its request is answered.
            reports[*at(event, "mapping_id").as_string()] = event;
        }
        if (*type->as_string() == "runtime_event") {
            const json::Value& r = at(event, "event");
            const json::Value* kind = r.find("event_type");
            const json::Value* detail = r.find("detail");
            if (kind && kind->as_string() && *kind->as_string() == "warning" && detail && detail->as_string())
                warnings.push_back(*detail->as_string());
        }
    };
    // Events that came in before the GO reply are already held by the engine object; later ones
    // have to be read one by one. Both go through the same function, so it does not matter on
    // which side of the reply an event falls.
    for (const auto& line : engine.events()) take(line);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Ends once all six mappings have reported or after 10 s. Warnings are gathered only while
    // this runs, so they have to arrive before the sixth report.
    while (reports.size() < 6 && std::chrono::steady_clock::now() < deadline) {
        if (auto line = engine.read_line(1s)) take(*line);
    }
    ASSERT_EQ(reports.size(), 6u) << engine.stderr_text();

    // Folds a report into "success family error", with "-" when there is no error text, so one
    // comparison covers all three: a good OSC send reads "true OSC -".
    const auto outcome = [&](const std::string& id) {
        const json::Value& r = reports[id];
        const json::Value* error = r.find("error");
        return json::dump(at(r, "success")) + " " + *at(r, "family").as_string() + " " +
               (error && error->as_string() ? *error->as_string() : std::string("-"));
    };
    EXPECT_EQ(outcome("osc_default"), "true OSC -");
    // The unknown profile still counts as a success, because the message falls back to the default
    // sender; only the warning below tells the two OSC cases apart.
    EXPECT_EQ(outcome("osc_missing"), "true OSC -");
    EXPECT_EQ(outcome("qlab"), "false QLab QLab output disabled");
    EXPECT_EQ(outcome("midi"), "false MIDI MIDI output profile not found");
    EXPECT_EQ(outcome("http_ok"), "true HTTP / Webhook -");
    EXPECT_EQ(outcome("http_404"), "false HTTP / Webhook HTTP 404 error");
    // Compares the whole list, so the order counts and an extra warning, say from the failed MIDI
    // or QLab mapping, fails the test.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"legacy_default: profile_id='default' routed to default sender",
                                        "osc_output_profile_missing: profile_id='x' routed to default sender"}));

    // Both OSC targets reached the default output, between its feed bundles.
    std::vector<std::string> addresses;
    // The feed keeps sending; a few dozen datagrams hold both messages.
    for (int n = 0; n < 50 && addresses.size() < 2; ++n) {
        const auto datagram = receiver.receive(500ms);
        if (!datagram) break;
        const std::string head(datagram->bytes.begin(), datagram->bytes.end());
        // An OSC bundle begins with "#bundle" and a plain message with its address, so the leading
        // slash picks out the two sent messages. The address ends at the first NUL: "/d" followed
        // by padding gives "/d".
        if (head.starts_with("/")) addresses.push_back(head.substr(0, head.find('\0')));
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"/d", "/x"}));
    std::vector<std::string> targets;
    for (const auto& request : device.requests()) targets.push_back(request.target);
    // The two requests may reach the device in either order, so they are sorted before the
    // comparison.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/go", "/api/gone"}));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
