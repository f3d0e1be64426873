/*
 * Checks the JSON written for the trigger input records and the ids made from MIDI port names.
 * Each record is turned into a value tree, dumped and compared with the whole expected text, whose
 * members stand in alphabetical order. A new member or a changed default can therefore break a
 * case here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "outputs/midi/midi_ports.hpp"
#include "triggers/midi_endpoint_info.hpp"
#include "triggers/trigger_inbox_candidate.hpp"
#include "triggers/trigger_input_config.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "triggers/trigger_input_status.hpp"

namespace tiberlin::triggers {
namespace {

template <class T>
std::string written(const T& record) {
    return json::dump(json::to_value(record));
}

// Absent values follow two rules, depending on the member: remote_host and last_error vanish from
// the output, while input_id, profile_id and the candidate's channel or note are written as null.
TEST(TriggerInputRecords, WritersLeaveOutOrWriteNullAsEachMemberSays) {
    OscInputConfig remote_port_only;
    remote_port_only.remote_port = 53000;

    TriggerInputHealth failed_twice;
    failed_twice.enabled = true;
    failed_twice.last_error = "Address already in use";
    failed_twice.error_count = 2;

    // Protocol, risk and proposed_action are not set, so the output shows their defaults: osc, low
    // and go.
    TriggerInboxCandidate bare;
    bare.candidate_id = "inbox-0000000000000001";
    bare.received_at = "2026-01-01T00:00:00Z";
    bare.display_name = "/go";
    bare.reason = "r";

    TriggerInputLearnState armed;
    // The values are protocol, profile, arming time, timeout and noise filter, in that order. They
    // are written beside the state tag, not in a nested object.
    armed.state = TriggerInputLearnState::Armed{TriggerInputProtocol::midi, std::nullopt, 10, 30010, true};

    struct Case {
        std::string what;
        std::string json;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"default configuration", written(TriggerInputConfig{}),
         R"({"http":{"bind_address":"127.0.0.1","enabled":false,"port":8080},"max_triggers_per_second":100,)"
         R"("midi":{"enabled":false,"input_id":null},"osc":{"bind_address":"0.0.0.0","enabled":false,"port":9000},)"
         R"("runtime_execution_enabled":true,"trigger_queue_capacity":256})"},
        {"remote_port without remote_host", written(remote_port_only),
         R"({"bind_address":"0.0.0.0","enabled":false,"port":9000,"remote_port":53000})"},
        {"health that failed twice", written(failed_twice),
         R"({"active":false,"enabled":true,"error_count":2,"last_error":"Address already in use"})"},
        {"untouched status", written(TriggerInputStatus{}),
         R"({"any_active":false,"http":{"active":false,"enabled":false,"error_count":0},)"
         R"("midi":{"active":false,"enabled":false,"error_count":0},)"
         R"("osc":{"active":false,"enabled":false,"error_count":0}})"},
        {"candidate without channel or message type", written(bare),
         R"({"candidate_id":"inbox-0000000000000001","channel":null,"display_name":"/go","note":null,)"
         R"("payload_summary":null,"proposed_action":"go","proposed_target_cue_id":null,)"
         R"("proposed_target_cue_name":null,"protocol":"osc","reason":"r","received_at":"2026-01-01T00:00:00Z",)"
         R"("risk":"low","source_address":null,"source_detail":null,"value_summary":null})"},
        {"armed without profile", written(armed),
         R"({"armed_at_ms":10,"filter_noise":true,"profile_id":null,"protocol":"midi","state":"armed",)"
         R"("timeout_at_ms":30010})"},
        {"idle", written(TriggerInputLearnState{}), R"({"state":"idle"})"},
        {"endpoint", written(MidiEndpointInfo{"iac_driver_bus_1_0", "IAC Driver Bus 1"}),
         R"({"id":"iac_driver_bus_1_0","name":"IAC Driver Bus 1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json, c.expected) << c.what;
}

// Letters are lowercased, each run of other characters except digits becomes one underscore, and
// none is kept at either end. The position is then appended, so equal names at different positions
// get different ids. Ü is not ASCII and counts as a separator, so Ümlaut-Port at 3 gives
// mlaut_port_3, and an empty name leaves just _0.
TEST(MidiEndpointInfo, SanitizedIdSharesTheOutputSidesWordFilter) {
    struct Case {
        std::string name;
        std::size_t position;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"IAC Driver Bus 1", 0, "iac_driver_bus_1_0"},
        {"APC mini mk2 (Control)", 2, "apc_mini_mk2_control_2"},
        {"", 0, "_0"},
        {"Ümlaut-Port", 3, "mlaut_port_3"},
        {" A ", 1, "a_1"},
        {"port-12", 12, "port_12_12"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MidiEndpointInfo::sanitized_id(c.name, c.position), c.id) << c.name;
        // The output side puts a prefix before the same id, so the word rules of both sides must
        // change together.
        EXPECT_EQ(outputs::midi::MidiOutputEndpointInfo::sanitized_id(c.name, c.position), "midiout_" + c.id) << c.name;
    }
}

}  // namespace
}  // namespace tiberlin::triggers
