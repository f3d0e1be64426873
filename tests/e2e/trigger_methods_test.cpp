// The trigger methods through the real binary: mappings on markers and in
// the project with their messages, undo steps and events; the trigger input
// configuration, health and learn mode; and listeners kept or moved when the
// configuration changes (a webhook reaches the listener through curl).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/peers.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "support/command_output.hpp"
#include "support/test_ids.hpp"
#include "util/uuid.hpp"

namespace tiberlin::e2e {
namespace {

// Drives a real engine process through numbered requests and checks the replies, the events and
// the undo labels that come back. Each test owns a fresh process, so mappings and configuration do
// not carry over, and each finishes by expecting exit code 0. Where a reply is predictable its
// whole text is compared, which is why the expected JSON keeps its keys in alphabetical order;
// where it holds a generated id or a clock time it is parsed first. The helpers build parameters,
// count events and undo one step, so request order matters: later expectations rest on what
// earlier requests stored.
constexpr const char* kDefaultConfig =
    R"({"http":{"bind_address":"127.0.0.1","enabled":false,"port":8080},"max_triggers_per_second":100,)"
    R"("midi":{"enabled":false,"input_id":null},"osc":{"bind_address":"0.0.0.0","enabled":false,"port":9000},)"
    R"("runtime_execution_enabled":true,"trigger_queue_capacity":256})";
// Shared by the three inputs in the default health reply. Because that reply is compared as whole
// text, this also pins that an idle input reports neither a last_error nor a bound_port.
constexpr const char* kIdleHealth = R"({"active":false,"enabled":false,"error_count":0})";

// The status code curl gets for a POST to the webhook listener.
std::string webhook_status(std::uint16_t port) {
    // The body goes to /dev/null and only the status code is printed, without a newline, so the
    // output can be compared with "200" directly. The -m 5 limit ends the call after five seconds
    // if the listener accepts but does not answer; curl prints 000 when it gets no HTTP response.
    const std::string command =
        "curl -s -o /dev/null -m 5 -w '%{http_code}' -X POST -d 'go' http://127.0.0.1:" + std::to_string(port) +
        "/hook";
    return testing::command_output(command);
}

// Dumps the parsed result again, so a search by position or substring sees only the result and not
// the envelope with the request id.
std::string result_text(const std::optional<std::string>& line) { return json::dump(result_of(line)); }

// Counts over the events collected since the last clear_events, so a test clears them first and
// then compares running totals.
std::size_t events_named(const EngineProcess& engine, const std::string& type) {
    std::size_t n = 0;
    // Each comparison adds 0 or 1. The closing quote is part of the search text, so a type that
    // merely starts with the wanted name is not counted.
    for (const auto& line : engine.events()) n += line.find(R"("type":")" + type + R"(")") != std::string::npos;
    return n;
}

std::string undone_label(EngineProcess& engine, std::uint64_t id) {
    const json::Value undone = result_of(engine.request(id, "engine.undo"));
    const json::Value* label = undone.find("label");
    return label && label->as_string() ? *label->as_string() : "<none>";
}

// The arguments are raw JSON pasted into place, not values to be escaped. The extra text follows
// the http object directly and must bring its own leading comma, as in
// ,"max_triggers_per_second":0. MIDI is always sent as disabled, so cases about the midi member
// write their parameters out by hand.
std::string set_config_params(const std::string& osc, const std::string& http = R"({"enabled":false,"port":8080})",
                              const std::string& extra = "") {
    return R"({"osc":)" + osc + R"(,"midi":{"enabled":false},"http":)" + http + extra + "}";
}

TEST(TriggerMethods, AFreshProcessReportsTheDefaultsAndNothingToLearn) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "trigger_inputs.get_config"), reply(1, kDefaultConfig));
    EXPECT_EQ(engine.request(2, "trigger_inputs.get_health"),
              reply(2, std::string(R"({"any_active":false,"http":)") + kIdleHealth + R"(,"midi":)" + kIdleHealth +
                           R"(,"osc":)" + kIdleHealth + "}"));
    // An empty list is the expected answer, so this holds only on a machine that offers no MIDI
    // input ports.
    EXPECT_EQ(engine.request(3, "trigger_inputs.list_midi_ports"), reply(3, "[]"));
    // Cancelling when nothing is armed is not an error; it answers with the same idle state as a
    // real cancel.
    EXPECT_EQ(engine.request(4, "trigger_inputs.learn.cancel"), reply(4, R"({"state":"idle"})"));
    EXPECT_EQ(engine.request(5, "control_mappings.list"), reply(5, "[]"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(TriggerMethods, SetConfigReadsEveryMemberAndRefusesWhatDoesNotFit) {
    EngineProcess engine;
    const std::string off = R"({"enabled":false,"port":9000})";
    struct Case {
        std::string params;
        std::string message;
    };
    // The rows pin the order of the checks. All three objects must be present before any member is
    // read: an empty osc without midi gives "Missing midi", not "Missing osc.enabled". A 5 in
    // place of an object passes the presence check and fails at its first member. A port that is
    // negative or fractional counts as missing, while a whole number that is too large, such as
    // 65536, is out of range. Ports are checked even for a disabled input.
    const std::vector<Case> cases = {
        {"{}", "Missing osc"},
        {R"({"osc":{},"http":{}})", "Missing midi"},
        {R"({"osc":{},"midi":{}})", "Missing http"},
        {R"({"osc":5,"midi":5,"http":5})", "Missing osc.enabled"},
        {set_config_params(R"({"enabled":true})"), "Missing osc.port"},
        // The earlier check wins.
        {R"({"osc":{"enabled":true},"midi":{"enabled":false},"http":{"port":8080}})", "Missing osc.port"},
        {set_config_params(R"({"enabled":true,"port":-1})"), "Missing osc.port"},
        {set_config_params(R"({"enabled":true,"port":1.5})"), "Missing osc.port"},
        {R"({"osc":{"enabled":false,"port":1},"midi":{},"http":{}})", "Missing midi.enabled"},
        {set_config_params(off, R"({"port":8080})"), "Missing http.enabled"},
        {set_config_params(off, R"({"enabled":false})"), "Missing http.port"},
        {set_config_params(R"({"enabled":false,"port":70000})"), "osc.port out of range"},
        {set_config_params(R"({"enabled":false,"port":9000,"remote_port":70000})"), "osc.remote_port out of range"},
        {set_config_params(off, R"({"enabled":false,"port":65536})"), "http.port out of range"},
        {set_config_params(off, R"({"enabled":false,"port":8080})", R"(,"max_triggers_per_second":4294967296)"),
         "max_triggers_per_second out of range"},
    };
    // Counts on through the whole test, so each request has its own id. The fifteen rows use 1 to
    // 15 and the check after the loop uses 16.
    std::uint64_t id = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(engine.request(id, "trigger_inputs.set_config", c.params), error(id, -32602, c.message)) << c.params;
        ++id;
    }
    // The configuration is still the default one, so a refused request stores nothing, not even
    // the members that were valid before the failing one.
    EXPECT_EQ(engine.request(id, "trigger_inputs.get_config"), reply(id, kDefaultConfig));

    // Optional members take their defaults; a remote port that fits is kept.
    ++id;
    // These are the largest values that fit: 65535 for a port and 4294967295 for the rate, each
    // one below the smallest value that is refused.
    EXPECT_EQ(engine.request(
                  id, "trigger_inputs.set_config",
                  set_config_params(R"({"enabled":false,"port":9001,"remote_port":65535,"profile_id":"p"})",
                                    R"({"enabled":false,"port":8081})", R"(,"max_triggers_per_second":4294967295)")),
              reply(id, "null"));
    ++id;
    EXPECT_EQ(engine.request(id, "trigger_inputs.get_config"),
              reply(id, R"({"http":{"bind_address":"127.0.0.1","enabled":false,"port":8081},)"
                        R"("max_triggers_per_second":4294967295,"midi":{"enabled":false,"input_id":null},)"
                        R"("osc":{"bind_address":"0.0.0.0","enabled":false,"port":9001,"profile_id":"p",)"
                        R"("remote_port":65535},"runtime_execution_enabled":true,"trigger_queue_capacity":256})"));

    ++id;
    ASSERT_EQ(engine.request(id, "engine.set_show_lock", R"({"locked":true})"), reply(id, "null"));
    ++id;
    // Empty parameters would give "Missing osc" on an unlocked show, so this reply proves that the
    // lock is checked before the parameters are read.
    EXPECT_EQ(engine.request(id, "trigger_inputs.set_config", "{}"), error(id, -32001, "Show is locked"));
    ++id;
    // Reading the health stays possible under the lock. Only the arrival of a reply is checked
    // here, not its content.
    EXPECT_EQ(engine.request(id, "trigger_inputs.get_health").has_value(), true);
    ++id;
    ASSERT_EQ(engine.request(id, "engine.set_show_lock", R"({"locked":false})"), reply(id, "null"));

    // A bind address that is no IP address: accepted, reported in the health.
    ++id;
    EXPECT_EQ(engine.request(id, "trigger_inputs.set_config",
                             set_config_params(R"({"enabled":true,"port":9000,"bind_address":"localhost"})")),
              reply(id, "null"));
    ++id;
    const json::Value health = result_of(engine.request(id, "trigger_inputs.get_health"));
    const json::Value* last_error = health.find("osc") ? health.find("osc")->find("last_error") : nullptr;
    ASSERT_TRUE(last_error && last_error->as_string()) << json::dump(health);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message is left open.
    EXPECT_EQ(last_error->as_string()->rfind("OSC input bind address invalid: ", 0), 0u) << *last_error->as_string();
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(TriggerMethods, ListenersStayForANewRateAndMoveToTheNewQueueForANewCapacity) {
    EngineProcess engine;
    // OSC travels over UDP and the webhook over TCP, so each port is looked up for its own socket
    // type. Fixed ports, rather than letting the system pick at bind time, let the test check that
    // a restarted listener comes back where it was.
    const std::uint16_t osc_port = free_loopback_port(SOCK_DGRAM);
    const std::uint16_t http_port = free_loopback_port(SOCK_STREAM);
    const std::string osc = R"({"enabled":true,"bind_address":"127.0.0.1","port":)" + std::to_string(osc_port) + "}";
    const std::string http = R"({"enabled":true,"port":)" + std::to_string(http_port) + "}";
    // Sends a health request under the given id and joins three values, for example "true 50001
    // 50002". The lookups are dereferenced directly, so call it only while both listeners should
    // be running: an idle input has no bound_port.
    const auto active_on_ports = [&](std::uint64_t id) {
        const json::Value health = result_of(engine.request(id, "trigger_inputs.get_health"));
        return json::dump(*health.find("any_active")) + " " + json::dump(*health.find("osc")->find("bound_port")) +
               " " + json::dump(*health.find("http")->find("bound_port"));
    };
    const std::string expected = "true " + std::to_string(osc_port) + " " + std::to_string(http_port);

    ASSERT_EQ(engine.request(1, "trigger_inputs.set_config", set_config_params(osc, http)), reply(1, "null"));
    ASSERT_EQ(active_on_ports(2), expected);
    EXPECT_EQ(webhook_status(http_port), "200");

    EXPECT_EQ(
        engine.request(3, "trigger_inputs.set_config", set_config_params(osc, http, R"(,"max_triggers_per_second":0)")),
        reply(3, "null"));
    // Only the rate differs from the first request. The same ports must still be bound, and the
    // webhook must still answer 200 even with a rate of 0.
    EXPECT_EQ(active_on_ports(4), expected);
    EXPECT_EQ(webhook_status(http_port), "200");

    // Capacity 0 acts as one; both listeners start again on their ports.
    EXPECT_EQ(
        engine.request(5, "trigger_inputs.set_config", set_config_params(osc, http, R"(,"trigger_queue_capacity":0)")),
        reply(5, "null"));
    // The webhook is asked again after this because a bound port alone does not show that requests
    // are still answered once the queue has been replaced.
    EXPECT_EQ(active_on_ports(6), expected);
    EXPECT_EQ(webhook_status(http_port), "200");
    // The configuration reports the 0 that was sent, not the one entry it acts as, so a client
    // reads back its own value.
    EXPECT_NE(result_text(engine.request(7, "trigger_inputs.get_config")).find(R"("trigger_queue_capacity":0)"),
              std::string::npos);

    // Switching them off stops both.
    EXPECT_EQ(engine.request(8, "trigger_inputs.set_config",
                             set_config_params(R"({"enabled":false,"port":9000})", R"({"enabled":false,"port":8080})")),
              reply(8, "null"));
    // Keys are sorted, so any_active comes first and its text starts at position 1, right after
    // the opening brace.
    EXPECT_EQ(result_text(engine.request(9, "trigger_inputs.get_health")).find(R"("any_active":false)"), 1u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(TriggerMethods, LearnArmsForAProtocolAndConfirmStoresAControlMapping) {
    EngineProcess engine;
    const json::Value armed = result_of(engine.request(1, "trigger_inputs.learn.start", R"({"protocol":"midi"})"));
    const json::Value* at = armed.find("armed_at_ms");
    ASSERT_TRUE(at && at->as_u64()) << json::dump(armed);
    // The clock time cannot be known beforehand, so it is taken from the reply and used to build
    // the full expected text. Learn mode must time out exactly 30000 ms after it was armed.
    const std::uint64_t t = *at->as_u64();
    EXPECT_EQ(json::dump(armed), R"({"armed_at_ms":)" + std::to_string(t) +
                                     R"(,"filter_noise":true,"profile_id":null,"protocol":"midi","state":"armed",)"
                                     R"("timeout_at_ms":)" +
                                     std::to_string(t + 30000) + "}");
    // Protocol names are case-sensitive: "osc" is accepted further down, "OSC" is not. An unknown
    // name and a missing one get the same error.
    EXPECT_EQ(engine.request(2, "trigger_inputs.learn.start", R"({"protocol":"OSC"})"),
              error(2, -32602, "Invalid protocol"));
    EXPECT_EQ(engine.request(3, "trigger_inputs.learn.start", R"({"protocol":"dmx"})"),
              error(3, -32602, "Invalid protocol"));
    EXPECT_EQ(engine.request(4, "trigger_inputs.learn.start"), error(4, -32602, "Invalid protocol"));
    // No cancel comes between this and the first start, so starting again while armed is allowed.
    const json::Value profiled =
        result_of(engine.request(5, "trigger_inputs.learn.start", R"({"protocol":"osc","profile_id":"x"})"));
    EXPECT_EQ(json::dump(*profiled.find("profile_id")), R"("x")");

    // A mapping without an id is stored under a fresh one; learn mode stays.
    const json::Value confirmed = result_of(
        engine.request(6, "trigger_inputs.learn.confirm",
                       R"({"mapping":{"enabled":true,"source":{"family":"osc","profile_id":"","address":"/fader"}}})"));
    const json::Value* id = confirmed.find("id");
    ASSERT_TRUE(id && id->as_string()) << json::dump(confirmed);
    EXPECT_TRUE(util::is_uuid_v4_text(*id->as_string())) << *id->as_string();
    // The list holds exactly the object that confirm returned, so the generated id was stored and
    // not just put in the reply.
    EXPECT_EQ(json::dump(result_of(engine.request(7, "control_mappings.list"))), "[" + json::dump(confirmed) + "]");
    const json::Value state = result_of(engine.request(8, "engine.get_state"));
    EXPECT_EQ(json::dump(*state.find("trigger_input_learn_state")->find("state")), R"("armed")");

    // An empty id is not the same as an absent one here. Confirm refuses it, whereas
    // control_mappings.create replaces an empty id with a fresh one.
    EXPECT_EQ(engine.request(9, "trigger_inputs.learn.confirm", R"({"mapping":{"id":""}})"),
              error(9, -32000, "Mapping ID is required"));
    EXPECT_EQ(engine.request(10, "trigger_inputs.learn.confirm", R"({"mapping":[]})"),
              error(10, -32602, "Missing mapping parameter"));
    EXPECT_EQ(engine.request(11, "trigger_inputs.learn.confirm"), error(11, -32602, "Missing mapping parameter"));

    ASSERT_EQ(engine.request(12, "engine.set_show_lock", R"({"locked":true})"), reply(12, "null"));
    EXPECT_EQ(engine.request(13, "trigger_inputs.learn.start", R"({"protocol":"osc"})"),
              error(13, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(14, "trigger_inputs.learn.confirm", R"({"mapping":{}})"),
              error(14, -32001, "Show is locked"));
    // Cancel works under the show lock although start and confirm do not, so an armed learn mode
    // can still be ended.
    EXPECT_EQ(engine.request(15, "trigger_inputs.learn.cancel"), reply(15, R"({"state":"idle"})"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(TriggerMethods, ControlMappingsAreReadStrictlyAndEachEditIsOneUndoStep) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "control_mappings.create", R"({"mapping":{"id":"a","retrigger_policy":"Allow"}})"),
              error(1, -32602,
                    "Invalid mapping: unknown variant `Allow`, expected one of `allow`, `ignore_while_active`, "
                    "`restart`, `queue_once`"));
    EXPECT_EQ(engine.request(2, "control_mappings.create"), error(2, -32602, "Missing mapping parameter"));
    // The full form of a mapping created from an id alone, with the defaults written out. A
    // changed default or an added key breaks this text.
    const std::string m1 =
        R"({"control_mode":"momentary","delay_ms":0,"enabled":false,"feedback_enabled":false,"feedback_mode":"none",)"
        R"("id":"m1","notes":"","retrigger_policy":"allow","target":null})";
    // The two counts further down expect zero cue_list_updated events for the whole run of edits,
    // so the counting has to start clean here.
    engine.clear_events();
    EXPECT_EQ(engine.request(3, "control_mappings.create", R"({"mapping":{"id":"m1"}})"), reply(3, m1));
    EXPECT_EQ(engine.request(4, "control_mappings.create", R"({"mapping":{"id":"m1"}})"),
              error(4, -32000, "Mapping ID already exists: m1"));
    const json::Value unnamed = result_of(engine.request(5, "control_mappings.create", R"({"mapping":{"id":""}})"));
    ASSERT_TRUE(unnamed.find("id") && unnamed.find("id")->as_string());
    EXPECT_TRUE(util::is_uuid_v4_text(*unnamed.find("id")->as_string()));
    EXPECT_EQ(events_named(engine, "cue_list_updated"), 0u);

    EXPECT_EQ(engine.request(6, "control_mappings.update", R"({"id":"x","mapping":{"id":"x"}})"),
              error(6, -32000, "Mapping not found: x"));
    EXPECT_EQ(engine.request(7, "control_mappings.update", R"({"id":"m1"})"),
              error(7, -32602, "Missing id or mapping parameter"));
    // Renaming onto an id that another mapping holds is refused, which keeps ids unique through
    // updates as well as creates.
    EXPECT_EQ(engine.request(8, "control_mappings.update",
                             R"({"id":"m1","mapping":{"id":")" + *unnamed.find("id")->as_string() + R"("}})"),
              error(8, -32000, "Mapping ID already exists: " + *unnamed.find("id")->as_string()));
    // The id in the parameters selects the mapping and the one inside it replaces the old id, so
    // m1 is gone afterwards and the delete of m1 below is not found.
    EXPECT_EQ(
        result_text(engine.request(9, "control_mappings.update", R"({"id":"m1","mapping":{"id":"m2","notes":"n"}})")),
        R"({"control_mode":"momentary","delay_ms":0,"enabled":false,"feedback_enabled":false,)"
        R"("feedback_mode":"none","id":"m2","notes":"n","retrigger_policy":"allow","target":null})");
    EXPECT_EQ(engine.request(10, "control_mappings.delete"), error(10, -32602, "Missing id parameter"));
    EXPECT_EQ(engine.request(11, "control_mappings.delete", R"({"id":"m1"})"),
              error(11, -32000, "Mapping not found: m1"));
    EXPECT_EQ(engine.request(12, "control_mappings.delete", R"({"id":"m2"})"), reply(12, "null"));
    EXPECT_EQ(events_named(engine, "cue_list_updated"), 0u);

    // Four edits succeeded, so four undos empty the list, newest first. The refused requests in
    // between must leave no step, or the labels would shift. The update is labelled with the old
    // id, m1.
    EXPECT_EQ(undone_label(engine, 13), "Delete m2 mapping");
    EXPECT_EQ(undone_label(engine, 14), "Update m1 mapping");
    EXPECT_EQ(undone_label(engine, 15), "Create " + *unnamed.find("id")->as_string() + " mapping");
    EXPECT_EQ(undone_label(engine, 16), "Create m1 mapping");
    EXPECT_EQ(engine.request(17, "control_mappings.list"), reply(17, "[]"));

    ASSERT_EQ(engine.request(18, "engine.set_show_lock", R"({"locked":true})"), reply(18, "null"));
    EXPECT_EQ(engine.request(19, "control_mappings.create", R"({"mapping":{"id":"m1"}})"),
              error(19, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(20, "control_mappings.delete", R"({"id":"m1"})"), error(20, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(21, "control_mappings.list"), reply(21, "[]"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(TriggerMethods, MarkerMappingsAreMadeSavedConvertedAndDeletedWithOneEventEach) {
    EngineProcess engine;
    const json::Value created = result_of(engine.request(1, "cue.create", R"({"name":"A","cue_type":"audio"})"));
    const std::string cue = *created.find("id")->as_string();
    // M starts with no trigger. L has the older single trigger fields, aimed at its own cue, and
    // is what the conversion further down works on.
    ASSERT_EQ(engine.request(2, "cue.update",
                             R"({"id":")" + cue +
                                 R"(","markers":[{"id":"M","name":"M","time_ms":5},)"
                                 R"({"id":"L","name":"L","time_ms":9,"trigger_enabled":true,"trigger_cue_id":")" +
                                 cue + R"("}]})"),
              reply(2, "null"));
    // A fragment without braces, so that each request can add its own members after it.
    const std::string at_m = R"("cue_id":")" + cue + R"(","marker_id":"M")";
    engine.clear_events();

    EXPECT_EQ(
        engine.request(3, "trigger_mapping.create", "{" + at_m + R"(,"family":"osc","mode":"append_new_mapping"})"),
        reply(3, R"({"mapping_id":"created:osc:M:0"})"));
    EXPECT_EQ(events_named(engine, "cue_list_updated"), 1u);
    EXPECT_EQ(
        engine.request(4, "trigger_mapping.create", "{" + at_m + R"(,"family":"osc","mode":"append_new_mapping"})"),
        reply(4, R"({"mapping_id":"created:osc:M:1"})"));
    // The last number continues across families: two osc mappings took 0 and 1, so the internal
    // cue mapping on the same marker gets 2.
    EXPECT_EQ(engine.request(5, "trigger_mapping.create_internal_cue", "{" + at_m + "}"),
              reply(5, R"({"mapping_id":"created:internal:M:2"})"));
    EXPECT_EQ(events_named(engine, "cue_list_updated"), 3u);

    struct Case {
        std::string method, params, reply_line;
    };
    // Malformed or unsupported parameters give -32602, while a cue, marker or mapping that cannot
    // be found gives -32000. The last row fails because M never had an older trigger and by now
    // has explicit mappings too.
    const std::vector<Case> refusals = {
        {"trigger_mapping.create", "{" + at_m + R"(,"family":"video","mode":"replace"})",
         error(6, -32602, "Unsupported mode")},
        {"trigger_mapping.create", "{" + at_m + R"(,"family":"flow_action","mode":"append_new_mapping"})",
         error(6, -32602, "Unsupported family")},
        {"trigger_mapping.create", "{" + at_m + R"(,"family":"osc"})",
         error(6, -32602, "Missing cue_id, marker_id, family, or mode")},
        {"trigger_mapping.create", R"({"cue_id":"nope","marker_id":"M","family":"osc","mode":"append_new_mapping"})",
         error(6, -32000, "Cue not found")},
        {"trigger_mapping.create",
         R"({"cue_id":")" + cue + R"(","marker_id":"Q","family":"osc","mode":"append_new_mapping"})",
         error(6, -32000, "Marker not found")},
        {"trigger_mapping.save", "{" + at_m + "}", error(6, -32602, "Missing cue_id, marker_id, or mapping")},
        {"trigger_mapping.save", "{" + at_m + R"(,"mapping":{"id":"z","retrigger_policy":"Allow"}})",
         error(6, -32602,
               "Invalid mapping: unknown variant `Allow`, expected one of `allow`, `ignore_while_active`, `restart`, "
               "`queue_once`")},
        {"trigger_mapping.save", "{" + at_m + R"(,"mapping":{"id":"z"}})", error(6, -32000, "Mapping not found")},
        {"trigger_mapping.delete", "{" + at_m + "}", error(6, -32602, "Missing cue_id, marker_id, or mapping_id")},
        {"trigger_mapping.delete", "{" + at_m + R"(,"mapping_id":"z"})", error(6, -32000, "Mapping not found")},
        {"trigger_mapping.convert_legacy", R"({"cue_id":")" + cue + R"("})",
         error(6, -32602, "Missing cue_id or marker_id")},
        {"trigger_mapping.create_internal_cue", R"({"marker_id":"M"})",
         error(6, -32602, "Missing cue_id or marker_id")},
        {"trigger_mapping.convert_legacy", "{" + at_m + "}",
         error(6, -32000, "Marker does not have a valid legacy trigger to convert, or already has explicit mappings")},
    };
    // Every row is sent with id 6 because the expected errors were built with that id when the
    // table was filled.
    for (const Case& c : refusals) EXPECT_EQ(engine.request(6, c.method, c.params), c.reply_line) << c.params;
    EXPECT_EQ(events_named(engine, "cue_list_updated"), 3u);

    // Saving what is stored changes nothing; a real change is one step.
    const json::Value state = result_of(engine.request(7, "engine.get_state"));
    std::string stored;
    // Finds the cue by id and takes the first mapping of its first marker, which is M. If the cue
    // were not listed, the text would stay empty and the assertion after the loop would stop the
    // test.
    for (const json::Value& row : *state.find("cue_list")->find("cues")->as_array()) {
        if (*row.find("id") != json::Value(cue)) continue;
        stored = json::dump((*(*row.find("markers")->as_array())[0].find("trigger_mappings")->as_array())[0]);
    }
    ASSERT_NE(stored.find(R"("id":"created:osc:M:0")"), std::string::npos) << stored;
    EXPECT_EQ(engine.request(8, "trigger_mapping.save", "{" + at_m + R"(,"mapping":)" + stored + "}"),
              reply(8, "null"));
    EXPECT_EQ(events_named(engine, "cue_list_updated"), 3u);
    // The newest step is still the creation of the internal cue mapping, so saving an unchanged
    // mapping added no undo step. The redo that follows puts that mapping back.
    EXPECT_EQ(undone_label(engine, 9), "Create InternalCue trigger mapping");
    ASSERT_EQ(result_of(engine.request(10, "engine.redo")).find("redo") != nullptr, true);

    const std::string at_l = R"("cue_id":")" + cue + R"(","marker_id":"L")";
    EXPECT_EQ(engine.request(11, "trigger_mapping.convert_legacy", "{" + at_l + "}"), reply(11, "null"));
    // The first conversion gave L an explicit mapping, so a second one is refused instead of
    // adding a duplicate.
    EXPECT_EQ(
        engine.request(12, "trigger_mapping.convert_legacy", "{" + at_l + "}"),
        error(12, -32000, "Marker does not have a valid legacy trigger to convert, or already has explicit mappings"));
    EXPECT_EQ(undone_label(engine, 13), "Convert legacy trigger mapping");
    ASSERT_EQ(result_of(engine.request(14, "engine.redo")).find("redo") != nullptr, true);
    EXPECT_EQ(engine.request(15, "trigger_mapping.delete", "{" + at_m + R"(,"mapping_id":"created:osc:M:1"})"),
              reply(15, "null"));
    EXPECT_EQ(undone_label(engine, 16), "Delete trigger mapping");

    ASSERT_EQ(engine.request(17, "engine.set_show_lock", R"({"locked":true})"), reply(17, "null"));
    // The empty parameters would be refused on an unlocked show as well, so the error code shows
    // that the lock comes first.
    EXPECT_EQ(engine.request(18, "trigger_mapping.create", "{}"), error(18, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(19, "trigger_mapping.save", "{}"), error(19, -32001, "Show is locked"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// An OSC message on the real listener reaches the engine's queue, is matched
// to a control mapping and fires its cue.
TEST(TriggerMethods, AnOscMessageOnTheListenerFiresItsMappedCue) {
    EngineProcess engine;
    const json::Value created = result_of(engine.request(1, "cue.create", R"({"name":"A","cue_type":"wait"})"));
    ASSERT_TRUE(created.find("id") && created.find("id")->as_string());
    const std::string cue_id = *created.find("id")->as_string();
    // Sixty seconds is well beyond the ten-second wait below, so the cue cannot run out while the
    // test is still looking for its events.
    ASSERT_EQ(engine.request(2, "cue.update", R"({"id":")" + cue_id + R"(","duration_ms":60000})"), reply(2, "null"));
    const std::string mapping =
        R"({"mapping":{"id":"go_a","enabled":true,"source":{"family":"osc","profile_id":"","address":"/go/a"},)"
        R"("target":{"family":"internal_cue","cue_id":")" +
        cue_id + R"(","action":"go"}}})";
    ASSERT_TRUE(result_of(engine.request(3, "control_mappings.create", mapping)).is_object()) << engine.stderr_text();
    const std::uint16_t osc_port = free_loopback_port(SOCK_DGRAM);
    const std::string osc = R"({"enabled":true,"bind_address":"127.0.0.1","port":)" + std::to_string(osc_port) + "}";
    ASSERT_EQ(engine.request(4, "trigger_inputs.set_config", set_config_params(osc)), reply(4, "null"));
    engine.clear_events();

    // "/go/a" with no arguments: the address and the type tag, each padded
    // to four bytes.
    const std::string datagram("/go/a\0\0\0,\0\0\0", 12);
    // The datagram above is built with an explicit length because it contains null bytes; without
    // it the string would end after "/go/a". The address takes 5 bytes plus 3 of padding and the
    // type tag 1 plus 3, which makes 12.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(osc_port);
    // A full count means only that the system took the datagram. UDP confirms no delivery, so
    // arrival is judged by the events below.
    ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    ::close(fd);

    // Starts from the events already collected, since some may have arrived before this point. The
    // lambda refers to this vector, so it also sees lines added later.
    std::vector<std::string> lines = engine.events();
    const auto seen = [&](const std::string& type) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(R"("type":")" + type + R"(")") != std::string::npos;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for both events without assuming which comes first. Each read gives up after 200 ms,
    // so the deadline is checked even when the engine stays silent.
    while ((seen("cue_started") == 0 || seen("trigger_monitor") == 0) && std::chrono::steady_clock::now() < deadline) {
        if (auto line = engine.read_line(std::chrono::milliseconds(200))) lines.push_back(*line);
    }
    EXPECT_GE(seen("trigger_monitor"), 1) << engine.stderr_text();
    // One datagram must start the cue exactly once, whereas the monitor may report more than one
    // event for it.
    EXPECT_EQ(seen("cue_started"), 1);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
