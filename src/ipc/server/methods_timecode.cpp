// The timecode family: the show's timecode settings, the internal clock's
// transport, the arming of timecode triggers, the LTC test output, the MTC
// input and the LTC input. Each method reads its parameters and calls one
// engine operation.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/engine.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "platform/devio/devio.hpp"
#include "timecode/ltc_input/binding.hpp"
#include "timecode/ltc_input/capture.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/ltc_output_policy.hpp"
#include "timecode/ltc_test_output_request.hpp"
#include "timecode/ltc_test_output_status.hpp"
#include "timecode/ltc_timecode.hpp"
#include "timecode/mtc_input.hpp"
#include "timecode/mtc_input_summary.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_runtime_policy.hpp"
#include "util/result.hpp"

namespace tiberlin::ipc::server {

namespace {

using timecode::TimecodeMode;
using timecode::TimecodeRate;

// The front end's rate names; anything else is 25 fps.
TimecodeRate configured_rate(std::string_view text) {
    if (text == "24") return TimecodeRate::fps24;
    if (text == "29.97df") return TimecodeRate::fps2997_drop;
    if (text == "29.97ndf") return TimecodeRate::fps2997_non_drop;
    if (text == "30") return TimecodeRate::fps30;
    return TimecodeRate::fps25;
}

Outcome timecode_configure(MethodCall& call) {
    const Params& params = call.params();
    timecode::TimecodeConfig config;
    config.rate = configured_rate(params.text("rate").value_or("25"));
    config.start_timecode = params.text("start_timecode").value_or(std::string(timecode::kZeroTimecode));
    // Missing or not text: internal; unknown text: disabled.
    config.mode = params.spelled("mode", TimecodeMode::disabled).value_or(TimecodeMode::internal);
    config.offset_ms = params.signed_integer("offset_ms").value_or(0);
    // A policy member that does not read as the record gives the whole default
    // policy, never a partial one.
    config.runtime_policy =
        params.readable<timecode::TimecodeRuntimePolicy>("runtime_policy").value_or(timecode::TimecodeRuntimePolicy{});
    config.ltc_output_policy =
        params.readable<timecode::LtcOutputPolicy>("ltc_output_policy").value_or(timecode::LtcOutputPolicy{});
    return Outcome::from(call.engine().timecode_configure_full(std::move(config)));
}

// Refusals reach the front end as events; the reply is always null. When
// arming needs a passing preflight, the checks run on a view with the engine
// lock let go, as preflight.check's do.
Outcome timecode_triggers_set_enabled(MethodCall& call) {
    const bool enabled = call.params().boolean("enabled").value_or(true);
    std::optional<bool> preflight_passing;
    if (enabled && call.engine().timecode_triggers_need_preflight()) {
        preflight_passing = check_preflight(call);
    }
    call.engine().timecode_triggers_set_enabled(enabled, preflight_passing);
    return Outcome::null();
}

// The test output's rate names; anything else is 25 fps.
timecode::LtcFrameRate test_output_rate(std::string_view text) {
    if (text == "24") return timecode::LtcFrameRate::fps24;
    if (text == "29.97df") return timecode::LtcFrameRate::fps2997_df;
    if (text == "29.97ndf") return timecode::LtcFrameRate::fps2997_ndf;
    if (text == "30") return timecode::LtcFrameRate::fps30;
    return timecode::LtcFrameRate::fps25;
}

Outcome ltc_test_output_start(MethodCall& call) {
    const Params& params = call.params();
    timecode::LtcTestOutputRequest request;
    request.frame_rate = test_output_rate(params.text("frame_rate").value_or("25"));
    auto start =
        timecode::LtcTimecode::parse(params.text("start_timecode").value_or("01:00:00:00"), request.frame_rate);
    if (!start) return Outcome::invalid_params(fmt::format("Invalid start timecode: {}", start.error()));
    request.start_timecode = *start;
    request.duration_ms = params.unsigned_integer("duration_ms").value_or(5000);
    if (params.real("level_dbfs")) {
        // A level beyond the 32-bit range is no level at all: the engine
        // refuses it like any level out of bounds.
        request.level_dbfs = params.real32("level_dbfs").value_or(std::numeric_limits<float>::quiet_NaN());
    }
    request.use_planned_route = params.boolean("use_planned_route").value_or(false);
    auto status = call.engine().start_ltc_test_output(request);
    if (!status) return Outcome::error(error_code::internal_error, std::move(status.error()));
    return Outcome::value(json::to_value(*status));
}

Outcome ltc_test_output_stop(MethodCall& call) {
    call.engine().stop_ltc_test_output_internal();
    return Outcome::value(json::to_value(call.engine().ltc_test_output_status()));
}

// The listing asks the MIDI server, which may keep it waiting: it runs
// without the engine lock, off the request loop.
Outcome mtc_input_list_ports(MethodCall& call) {
    std::shared_ptr<timecode::MtcInputBackend> lister = call.engine().mtc_input_port_lister();
    return Outcome::later([lister = std::move(lister)](const EngineHandle&, const std::stop_token&) {
        json::Value::Array ports;
        if (auto listed = lister->list_ports()) {
            for (const timecode::MtcInputPortInfo& port : *listed) {
                ports.push_back(json::Value(json::Value::Array{json::Value(port.id), json::Value(port.name)}));
            }
        }
        return Outcome::value(json::Value(std::move(ports)));
    });
}

Outcome mtc_input_bound_reply(Result<std::optional<std::string>> bound) {
    if (!bound) return Outcome::engine_error(std::move(bound.error()));
    if (!*bound) return Outcome::null();
    return Outcome::value(json::Value(std::move(**bound)));
}

// The listener keeps the shared engine: the request's lock is let go once
// the parameter is read and taken again for the selection. Opening the port
// can wait on the MIDI server, so the listener starts without the lock and
// the reply comes once its outcome is applied.
Outcome mtc_input_set_device(MethodCall& call) {
    std::optional<std::string> device_id = call.params().text("device_id");
    call.let_tick_run();
    auto begun = call.engine().mtc_input_begin_selection(std::move(device_id), call.handle());
    if (auto* answered = std::get_if<Result<std::optional<std::string>>>(&begun)) {
        return mtc_input_bound_reply(std::move(*answered));
    }
    return Outcome::later([start = std::get<timecode::MtcInputStart>(std::move(begun))](const EngineHandle& handle,
                                                                                        const std::stop_token&) {
        auto started = start.run();
        EngineGuard engine = lock_engine(handle);
        return mtc_input_bound_reply(engine->mtc_input_finish_selection(start, std::move(started)));
    });
}

Outcome mtc_input_inject_test(MethodCall& call) {
    const Params& params = call.params();
    auto timecode_text = params.text("timecode");
    if (!timecode_text) return Outcome::invalid_params("timecode is required");
    auto rate = params.text("rate");
    if (!rate) return Outcome::invalid_params("rate is required");
    auto kind = params.text("kind");
    if (!kind) return Outcome::invalid_params("kind is required");
    if (*kind != "full" && *kind != "quarter") return Outcome::invalid_params("kind must be 'full' or 'quarter'");
    return Outcome::from(call.engine().mtc_input_inject_test_timecode(*timecode_text, *rate, *kind), as_json);
}

// Every element is checked before anything is fed.
Outcome mtc_input_process_bytes(MethodCall& call) {
    const json::Value* member = call.params().get("bytes");
    const json::Value::Array* elements = member ? member->as_array() : nullptr;
    if (!elements) return Outcome::invalid_params("bytes array is required");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(elements->size());
    for (const json::Value& element : *elements) {
        const std::uint64_t* value = element.as_u64();
        const std::int64_t* signed_value = element.as_i64();
        std::uint64_t byte = 256;
        if (value) byte = *value;
        if (signed_value && *signed_value >= 0) byte = static_cast<std::uint64_t>(*signed_value);
        if (byte > 255) return Outcome::invalid_params("bytes must be an array of unsigned 8-bit values");
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    call.engine().mtc_input_process_bytes_internal(bytes, true);
    return Outcome::null();
}

// The binding file is synced to disk: it is written with the engine lock
// let go. Only requests change it, one at a time, so the binding checked is
// the one applied.
Outcome ltc_input_configure(MethodCall& call) {
    auto config = call.params().whole<timecode::LtcInputConfig>();
    if (!config) return Outcome::invalid_params(std::move(config.error()));
    auto file = call.engine().ltc_input_binding_file(*config);
    if (!file) return Outcome::engine_error(std::move(file.error()));
    return call.run(
        Staged{.taken = std::move(*file),
               .work = [&config](const std::string& at) { return timecode::ltc_input::save_config_at(at, *config); },
               .commit =
                   [&](Result<void> saved) {
                       if (!saved) return Outcome::engine_error(std::move(saved.error()));
                       return Outcome::value(json::to_value(call.engine().ltc_input_binding_written(*config)));
                   }});
}

// Listing asks the platform, which can take its time: not under the lock.
Outcome ltc_input_devices(MethodCall& call) {
    return call.run(Staged{.taken = call.engine().ltc_input_host(),
                           .work =
                               [](const auto& host_source) {
                                   auto host = host_source();
                                   if (!host) return Outcome::engine_error(std::move(host.error()));
                                   return Outcome::from(timecode::ltc_input::devices(**host), as_json);
                               },
                           .release = std::identity{}});
}

constexpr Method kTimecodeMethods[] = {
    {"ltc.input.configure", Gate::open, kUncorrelated, ltc_input_configure},
    {"ltc.input.devices", Gate::open, kUncorrelated, ltc_input_devices},
    {"ltc.input.status", Gate::open, kUncorrelated, engine_answers<&core::Engine::ltc_input_status>},
    {"timecode.configure", Gate::show_lock, kUncorrelated, timecode_configure},
    {"timecode.ltc_test_output_start", Gate::show_lock, kUncorrelated, ltc_test_output_start},
    {"timecode.ltc_test_output_stop", Gate::open, kUncorrelated, ltc_test_output_stop},
    {"timecode.pause", Gate::open, kUncorrelated, engine_does<&core::Engine::timecode_pause>},
    {"timecode.reset", Gate::open, kUncorrelated, engine_does<&core::Engine::timecode_reset>},
    {"timecode.resume", Gate::open, kUncorrelated, engine_does<&core::Engine::timecode_resume>},
    {"timecode.seek", Gate::open, kUncorrelated,
     engine_does_to<&core::Engine::timecode_seek, &Params::text, kTimecode>},
    {"timecode.start", Gate::open, kUncorrelated, engine_does<&core::Engine::timecode_start>},
    {"timecode.stop", Gate::open, kUncorrelated, engine_does<&core::Engine::timecode_stop>},
    {"timecode.triggers.set_enabled", Gate::open, kUncorrelated, timecode_triggers_set_enabled},
    {"mtc.input.list_ports", Gate::open, kUncorrelated, mtc_input_list_ports},
    {"mtc.input.set_device", Gate::show_lock, kUncorrelated, mtc_input_set_device},
    {"mtc.input.clear", Gate::show_lock, kUncorrelated, engine_does<&core::Engine::mtc_input_clear_monitor>},
    {"mtc.input.inject_test", Gate::show_lock, kUncorrelated, mtc_input_inject_test},
    {"mtc.input.process_bytes", Gate::show_lock, kUncorrelated, mtc_input_process_bytes},
};

}  // namespace

MethodFamily timecode_methods() { return kTimecodeMethods; }

}  // namespace tiberlin::ipc::server
