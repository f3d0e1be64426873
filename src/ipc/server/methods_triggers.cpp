// The trigger families: the mappings on timeline markers
// (trigger_mapping.*), the project's control mappings (control_mappings.*)
// and the trigger input listeners with their learn mode (trigger_inputs.*).
// Each method reads its parameters and calls one engine operation; the
// control mapping and trigger input edits let a waiting tick run between
// their parameters and the operation.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/listener_start_wait.hpp"
#include "cue/id.hpp"
#include "inputs/midi.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "triggers/mapping.hpp"
#include "triggers/trigger_input_config.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "triggers/trigger_input_protocol.hpp"
#include "triggers/trigger_input_status.hpp"
#include "util/uuid.hpp"

namespace tiberlin::ipc::server {

namespace {

using triggers::TriggerMapping;

// Both methods that create a marker mapping reply through here: the new id goes out wrapped as an
// object, so an id of "m1" becomes {"mapping_id": "m1"}, and a failed result is left to
// Outcome::from.
Outcome mapping_id_reply(Result<std::string> created) {
    return Outcome::from(std::move(created), [](std::string id) {
        return json::Value::object({{"mapping_id", std::move(id)}});
    });
}

// The checks run in a fixed order: all four texts present, then the mode, then the family. A
// request wrong in several ways gets only the first message, and the engine is reached once every
// check has passed.
Outcome trigger_mapping_create(MethodCall& call) {
    const Params& params = call.params();
    auto cue_id = params.cue_id("cue_id");
    auto marker_id = params.text("marker_id");
    auto family = params.text("family");
    auto mode = params.text("mode");
    if (!cue_id || !marker_id || !family || !mode) {
        return Outcome::invalid_params("Missing cue_id, marker_id, family, or mode");
    }
    // The mode must be sent, but only this one value is accepted. It is not passed on, so a second
    // mode would need its own path to the engine.
    if (*mode != "append_new_mapping") return Outcome::invalid_params("Unsupported mode");
    auto parsed = triggers::parse_trigger_target_family(*family);
    if (!parsed) return Outcome::invalid_params(std::move(parsed.error()));
    return mapping_id_reply(call.engine().create_trigger_mapping(std::move(*cue_id), *marker_id, *parsed));
}

// Takes no family or mode: if a client sends them they are not looked at.
Outcome trigger_mapping_create_internal_cue(MethodCall& call) {
    auto cue_id = call.params().cue_id("cue_id");
    auto marker_id = call.params().text("marker_id");
    if (!cue_id || !marker_id) return Outcome::invalid_params("Missing cue_id or marker_id");
    return mapping_id_reply(call.engine().create_internal_cue_trigger_mapping(std::move(*cue_id), *marker_id));
}

Outcome trigger_mapping_save(MethodCall& call) {
    const Params& params = call.params();
    auto cue_id = params.cue_id("cue_id");
    auto marker_id = params.text("marker_id");
    // The result has two layers: the outer one is empty when there is no mapping to read, the
    // inner one holds the error when it does not read as a record. Both must be tested, outer
    // first, before the double dereference below.
    auto mapping = params.record<TriggerMapping>("mapping");
    if (!cue_id || !marker_id || !mapping) return Outcome::invalid_params("Missing cue_id, marker_id, or mapping");
    if (!*mapping) return Outcome::invalid_params("Invalid mapping: " + mapping->error());
    return Outcome::from(call.engine().save_trigger_mapping(std::move(*cue_id), *marker_id, std::move(**mapping)));
}

Outcome trigger_mapping_delete(MethodCall& call) {
    const Params& params = call.params();
    auto cue_id = params.cue_id("cue_id");
    auto marker_id = params.text("marker_id");
    auto mapping_id = params.text("mapping_id");
    if (!cue_id || !marker_id || !mapping_id)
        return Outcome::invalid_params("Missing cue_id, marker_id, or mapping_id");
    return Outcome::from(call.engine().delete_trigger_mapping(std::move(*cue_id), *marker_id, *mapping_id));
}

// Names only the cue and the marker, since no mapping id is asked for.
Outcome trigger_mapping_convert_legacy(MethodCall& call) {
    auto cue_id = call.params().cue_id("cue_id");
    auto marker_id = call.params().text("marker_id");
    if (!cue_id || !marker_id) return Outcome::invalid_params("Missing cue_id or marker_id");
    return Outcome::from(call.engine().convert_legacy_trigger_mapping(std::move(*cue_id), *marker_id));
}

// Reads the show directly and has no failure path: a show without mappings gives an empty list,
// not an error.
Outcome control_mappings_list(MethodCall& call) {
    return Outcome::value(json::to_value(call.engine().show().control_mappings()));
}

Outcome control_mappings_create(MethodCall& call) {
    auto mapping = call.params().record<TriggerMapping>("mapping");
    if (!mapping) return Outcome::invalid_params("Missing mapping parameter");
    if (!*mapping) return Outcome::invalid_params("Invalid mapping: " + mapping->error());
    // The id is filled in before the mapping is moved into the engine. A mapping that reads with
    // an empty id is accepted here and given a fresh one, whereas learn.confirm fills in only an
    // absent id.
    if ((*mapping)->id.empty()) (*mapping)->id = util::new_uuid_v4();
    // By now the parameters are held in locals and nothing has been read from the engine, so a
    // tick running here cannot make a value used below stale. Refused requests have already
    // returned.
    call.let_tick_run();
    return Outcome::from(call.engine().create_control_mapping(std::move(**mapping)), as_json);
}

// The id parameter and the id inside the mapping are separate values. Both are handed over as they
// came: they are not compared here, and no id is made up as it is on create.
Outcome control_mappings_update(MethodCall& call) {
    auto id = call.params().text("id");
    auto mapping = call.params().record<TriggerMapping>("mapping");
    if (!id || !mapping) return Outcome::invalid_params("Missing id or mapping parameter");
    if (!*mapping) return Outcome::invalid_params("Invalid mapping: " + mapping->error());
    call.let_tick_run();
    return Outcome::from(call.engine().update_control_mapping(*id, std::move(**mapping)), as_json);
}

Outcome control_mappings_delete(MethodCall& call) {
    auto id = call.params().text("id");
    if (!id) return Outcome::invalid_params("Missing id parameter");
    call.let_tick_run();
    return Outcome::from(call.engine().delete_control_mapping(*id));
}

Outcome trigger_inputs_get_config(MethodCall& call) {
    return Outcome::value(json::to_value(call.engine().show().trigger_input_config()));
}

// A port of the configuration: absent, or a number that may still be out
// of range (checked after every member is present, as the messages go).
struct PortRead {
    // Kept at 64 bits until the range check: cast straight to 16 bits, 70000 would turn into port
    // 4464 and look valid.
    std::optional<std::uint64_t> value;
    // An absent port fits, which lets the optional remote port pass the same check. 65535 fits,
    // 65536 does not.
    bool fits() const { return !value || *value <= std::numeric_limits<std::uint16_t>::max(); }
};

// Reads the whole configuration from the params; the first failure is the
// message. A member given with the wrong JSON type, or as a negative or
// fractional number, counts as absent; a number too large for its member
// is refused, never cut down to its low bits.
Result<triggers::TriggerInputConfig> read_trigger_input_config(const Params& params) {
    // All three sections must be there before any member is read, so empty params give "Missing
    // osc" and never a message about a member.
    const json::Value* osc_value = params.get("osc");
    const json::Value* midi_value = params.get("midi");
    const json::Value* http_value = params.get("http");
    if (!osc_value) return fail("Missing osc");
    if (!midi_value) return fail("Missing midi");
    if (!http_value) return fail("Missing http");
    const Params osc(*osc_value), midi(*midi_value), http(*http_value);

    triggers::TriggerInputConfig config;
    auto osc_enabled = osc.boolean("enabled");
    if (!osc_enabled) return fail("Missing osc.enabled");
    config.osc.enabled = *osc_enabled;
    // Without an address OSC listens on all IPv4 interfaces, while HTTP, set at the end, falls
    // back to loopback and is reached only from this machine.
    config.osc.bind_address = osc.text("bind_address").value_or("0.0.0.0");
    const PortRead osc_port{osc.unsigned_integer("port")};
    // The port is required even when enabled is false; the HTTP port follows the same rule.
    if (!osc_port.value) return fail("Missing osc.port");
    config.osc.profile_id = osc.text("profile_id");
    config.osc.profile_name = osc.text("profile_name");
    config.osc.remote_host = osc.text("remote_host");
    // No presence check follows, as the remote port is optional.
    const PortRead remote_port{osc.unsigned_integer("remote_port")};

    auto midi_enabled = midi.boolean("enabled");
    if (!midi_enabled) return fail("Missing midi.enabled");
    config.midi.enabled = *midi_enabled;
    config.midi.input_id = midi.text("input_id");
    config.midi.profile_id = midi.text("profile_id");
    config.midi.input_name = midi.text("input_name");

    auto http_enabled = http.boolean("enabled");
    if (!http_enabled) return fail("Missing http.enabled");
    config.http.enabled = *http_enabled;
    const PortRead http_port{http.unsigned_integer("port")};
    if (!http_port.value) return fail("Missing http.port");

    // Ranges come after presence: an osc.port of 70000 together with no http.port is answered with
    // "Missing http.port", not with the range message.
    if (!osc_port.fits()) return fail("osc.port out of range");
    if (!remote_port.fits()) return fail("osc.remote_port out of range");
    if (!http_port.fits()) return fail("http.port out of range");
    // The dereferences and narrowing casts here rely on the presence and range checks above;
    // moving them earlier would read an empty optional or cut a number.
    config.osc.port = static_cast<std::uint16_t>(*osc_port.value);
    if (remote_port.value) config.osc.remote_port = static_cast<std::uint16_t>(*remote_port.value);
    config.http.port = static_cast<std::uint16_t>(*http_port.value);

    config.runtime_execution_enabled = params.boolean("runtime_execution_enabled").value_or(true);
    // When absent, the record's own default stays. The largest value taken is 4294967295.
    if (auto rate = params.unsigned_integer("max_triggers_per_second")) {
        if (*rate > std::numeric_limits<std::uint32_t>::max()) return fail("max_triggers_per_second out of range");
        config.max_triggers_per_second = static_cast<std::uint32_t>(*rate);
    }
    config.trigger_queue_capacity = params.unsigned_integer("trigger_queue_capacity").value_or(256);
    config.http.bind_address = http.text("bind_address").value_or("127.0.0.1");
    return config;
}

Outcome trigger_inputs_set_config(MethodCall& call) {
    auto config = read_trigger_input_config(call.params());
    if (!config) return Outcome::invalid_params(std::move(config.error()));
    call.let_tick_run();
    // The outcome is kept rather than returned because the call may have left a listener start
    // pending. Only the pending check decides whether the reply waits; the outcome itself, success
    // or failure, is sent unchanged either way.
    Outcome outcome = Outcome::from(call.engine().set_trigger_input_config(std::move(*config)));
    if (!call.engine().trigger_listener_start_pending()) return outcome;
    // A MIDI listener opening its port can wait on the MIDI server: the reply
    // waits for its outcome without the engine lock, and comes once the
    // health shows it.
    return Outcome::later([wait = call.engine().trigger_listener_start_wait().wait, outcome = std::move(outcome)](
                              const EngineHandle& handle, const std::stop_token& stop) mutable {
        wait(stop);
        // The job runs after the request has let the engine go, so it takes the lock again through
        // the handle, and only after the wait: holding it while waiting would block the ticks.
        EngineGuard engine = lock_engine(handle);
        engine->settle_trigger_listener_starts();
        return std::move(outcome);
    });
}

// Listed without the engine lock: a MIDI server can take long to answer.
Outcome trigger_inputs_list_midi_ports(MethodCall& call) {
    // The shared pointer is copied while the engine is still held, and the job owns that copy, so
    // the MIDI system outlives the listing even if the engine drops its own.
    std::shared_ptr<platform::midi::MidiSystem> system = call.engine().environment().midi_system;
    return Outcome::later([system = std::move(system)](const EngineHandle&, const std::stop_token&) {
        json::Value::Array ports;
        for (auto& [id, name] : inputs::MidiInputListener::list_input_endpoints(system.get())) {
            // Each port goes out as a pair of id and name, such as ["in-1", "Keyboard"]; no ports
            // give an empty array.
            ports.push_back(json::Value::array({json::Value(std::move(id)), json::Value(std::move(name))}));
        }
        return Outcome::value(json::Value(std::move(ports)));
    });
}

Outcome trigger_inputs_learn_start(MethodCall& call) {
    // A missing protocol and an unknown one get the same message. The profile id is optional and
    // is passed on empty when not given.
    const auto protocol = call.params().spelling<triggers::TriggerInputProtocol>("protocol");
    if (!protocol) return Outcome::invalid_params("Invalid protocol");
    auto profile_id = call.params().text("profile_id");
    call.let_tick_run();
    return Outcome::from(call.engine().start_trigger_input_learn(*protocol, std::move(profile_id)), as_json);
}

Outcome trigger_inputs_learn_confirm(MethodCall& call) {
    // The member is fetched raw instead of through record, because the id has to be in place
    // before the mapping is read.
    const json::Value* value = call.params().get("mapping");
    if (!value || !value->is_object()) return Outcome::invalid_params("Missing mapping parameter");
    // The request's value is const, so the id is added to a copy. The object check above is what
    // makes the as_object dereferences below valid.
    json::Value object = *value;
    // Only an absent id gets a fresh one; an empty one is refused by the
    // operation like any other.
    if (!object.as_object()->contains("id")) object.as_object()->emplace("id", util::new_uuid_v4());
    auto mapping = json::from_value<TriggerMapping>(object);
    if (!mapping) return Outcome::invalid_params("Invalid mapping: " + mapping.error());
    call.let_tick_run();
    // A confirmed learn ends in the same engine operation as control_mappings.create, so it is
    // stored as an ordinary control mapping.
    return Outcome::from(call.engine().create_control_mapping(std::move(*mapping)), as_json);
}

// Needs no parameters and cannot be refused here: the reply is whatever the engine returns from
// the cancel.
Outcome trigger_inputs_learn_cancel(MethodCall& call) {
    call.let_tick_run();
    return Outcome::value(json::to_value(call.engine().cancel_trigger_input_learn()));
}

// Each row ties a method name to its gate and handler. Edits of mappings and configuration, and
// learn start and confirm, use Gate::show_lock; the reads, the port listing and learn.cancel are
// open. A new method is not reachable through this family until it has a row.
constexpr Method kTriggerMethods[] = {
    {"control_mappings.create", Gate::show_lock, kUncorrelated, control_mappings_create},
    {"control_mappings.delete", Gate::show_lock, kUncorrelated, control_mappings_delete},
    {"control_mappings.list", Gate::open, kUncorrelated, control_mappings_list},
    {"control_mappings.update", Gate::show_lock, kUncorrelated, control_mappings_update},
    {"trigger_inputs.get_config", Gate::open, kUncorrelated, trigger_inputs_get_config},
    {"trigger_inputs.get_health", Gate::open, kUncorrelated, engine_answers<&core::Engine::get_trigger_input_status>},
    {"trigger_inputs.learn.cancel", Gate::open, kUncorrelated, trigger_inputs_learn_cancel},
    {"trigger_inputs.learn.confirm", Gate::show_lock, kUncorrelated, trigger_inputs_learn_confirm},
    {"trigger_inputs.learn.start", Gate::show_lock, kUncorrelated, trigger_inputs_learn_start},
    {"trigger_inputs.list_midi_ports", Gate::open, kUncorrelated, trigger_inputs_list_midi_ports},
    {"trigger_inputs.set_config", Gate::show_lock, kUncorrelated, trigger_inputs_set_config},
    {"trigger_mapping.convert_legacy", Gate::show_lock, kUncorrelated, trigger_mapping_convert_legacy},
    {"trigger_mapping.create", Gate::show_lock, kUncorrelated, trigger_mapping_create},
    {"trigger_mapping.create_internal_cue", Gate::show_lock, kUncorrelated, trigger_mapping_create_internal_cue},
    {"trigger_mapping.delete", Gate::show_lock, kUncorrelated, trigger_mapping_delete},
    {"trigger_mapping.save", Gate::show_lock, kUncorrelated, trigger_mapping_save},
};

}  // namespace

// The table has static storage, so the family returned can refer to it for as long as the program
// runs.
MethodFamily trigger_methods() { return kTriggerMethods; }

}  // namespace tiberlin::ipc::server
