// The output family: the main program output's blackout, safe area and
// quick test pattern, and the commissioning patterns of any output. None is
// refused by the show lock; each answers null once its members are read.

#include <expected>
#include <string>

#include "core/engine/engine.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "output/program_output_state.hpp"

namespace tiberlin::ipc::server {

namespace {

// The main output's own flags are set here; the synchronisation publishes them.
Outcome blackout(MethodCall& call) {
    call.engine().main_program_output_mut().blacked_out = true;
    call.engine().sync_state();
    return Outcome::null();
}

Outcome clear_blackout(MethodCall& call) {
    call.engine().main_program_output_mut().blacked_out = false;
    call.engine().sync_state();
    return Outcome::null();
}

// Anything but a boolean turns the safe area on.
Outcome set_safe_area_enabled(MethodCall& call) {
    call.engine().main_program_output_mut().safe_area_enabled = call.params().boolean("enabled").value_or(true);
    call.engine().sync_state();
    return Outcome::null();
}

Outcome test_pattern(MethodCall& call) {
    call.engine().output_test_pattern();
    return Outcome::null();
}

Outcome stop_test_pattern(MethodCall& call) {
    call.engine().output_stop_test_pattern();
    return Outcome::null();
}

struct CommissioningRequest {
    std::string output_id;
    output::CommissioningPattern pattern;
};

// The members of a commissioning start or pattern change, or the -32602
// message that refuses them.
std::expected<CommissioningRequest, std::string> read_commissioning_request(const Params& params) {
    auto output_id = params.text("output_id");
    if (!output_id) return std::unexpected("Missing output_id");
    const json::Value* pattern = params.get("pattern");
    if (!pattern) return std::unexpected("Missing pattern");
    auto read = json::from_value<output::CommissioningPattern>(*pattern);
    if (!read) return std::unexpected("Invalid commissioning pattern: " + read.error());
    return CommissioningRequest{std::move(*output_id), *read};
}

Outcome commissioning_start(MethodCall& call) {
    auto request = read_commissioning_request(call.params());
    if (!request) return Outcome::invalid_params(std::move(request.error()));
    call.engine().output_commissioning_start(request->output_id, request->pattern);
    return Outcome::null();
}

Outcome commissioning_set_pattern(MethodCall& call) {
    auto request = read_commissioning_request(call.params());
    if (!request) return Outcome::invalid_params(std::move(request.error()));
    call.engine().output_commissioning_set_pattern(request->output_id, request->pattern);
    return Outcome::null();
}

Outcome commissioning_stop(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    if (!output_id) return Outcome::invalid_params("Missing output_id");
    call.engine().output_commissioning_stop(*output_id);
    return Outcome::null();
}

constexpr Method kProgramOutputMethods[] = {
    {"output.blackout", Gate::open, kUncorrelated, blackout},
    {"output.clear_blackout", Gate::open, kUncorrelated, clear_blackout},
    {"output.set_safe_area_enabled", Gate::open, kUncorrelated, set_safe_area_enabled},
    {"output.test_pattern", Gate::open, kUncorrelated, test_pattern},
    {"output.stop_test_pattern", Gate::open, kUncorrelated, stop_test_pattern},
    {"output.commissioning.start", Gate::open, kUncorrelated, commissioning_start},
    {"output.commissioning.set_pattern", Gate::open, kUncorrelated, commissioning_set_pattern},
    {"output.commissioning.stop", Gate::open, kUncorrelated, commissioning_stop},
};

}  // namespace

MethodFamily output_methods() { return kProgramOutputMethods; }

}  // namespace tiberlin::ipc::server
