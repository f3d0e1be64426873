// The output family: the main program output's blackout, safe area and
// quick test pattern, and the commissioning patterns of any output, none
// refused by the show lock; the video Next and its Take; and the undoable
// edits of the output registry and mappings, which the engine refuses while
// the show is locked. Each answers null once it succeeded.

#include <expected>
#include <string>

#include "core/engine/engine.hpp"
#include "cue/id.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "output/output_registry.hpp"
#include "output/program_output_state.hpp"
#include "video_transition/video_transition_type.hpp"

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

Outcome prepare_next(MethodCall& call) {
    auto cue_id = call.params().text("cue_id");
    if (!cue_id) return Outcome::invalid_params("Missing cue_id parameter");
    // Anything but "cut" or "dissolve", and anything but a non-negative
    // integer duration, means the cue's own default.
    std::optional<video_transition::VideoTransitionType> type;
    if (auto text = call.params().text("transition_type")) {
        if (*text == "cut") type = video_transition::VideoTransitionType::cut;
        if (*text == "dissolve") type = video_transition::VideoTransitionType::dissolve;
    }
    return Outcome::from(call.engine().prepare_video_next(cue::CueId(std::move(*cue_id)), type,
                                                          call.params().unsigned_integer("transition_duration_ms")));
}

Outcome take(MethodCall& call) { return Outcome::from(call.engine().take_video_next()); }

Outcome clear_next(MethodCall& call) {
    call.engine().clear_video_next();
    return Outcome::null();
}

Outcome update_registry(MethodCall& call) {
    const json::Value* outputs = call.params().get("outputs");
    if (!outputs) return Outcome::invalid_params("Missing outputs");
    auto read = json::from_value<std::vector<output::Output>>(*outputs);
    if (!read) return Outcome::invalid_params("Invalid outputs: " + read.error());
    return Outcome::from(call.engine().update_output_registry(std::move(*read)));
}

Outcome mapping_replace(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto mapping = call.params().record<output::OutputMapping>("mapping");
    if (!output_id || !mapping) return Outcome::invalid_params("Missing output_id or mapping");
    if (!*mapping) return Outcome::invalid_params("Invalid mapping: " + mapping->error());
    return Outcome::from(call.engine().output_mapping_replace(*output_id, std::move(**mapping)));
}

Outcome mapping_set_enabled(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto enabled = call.params().boolean("enabled");
    if (!output_id || !enabled) return Outcome::invalid_params("Missing output_id or enabled");
    return Outcome::from(call.engine().output_mapping_set_enabled(*output_id, *enabled));
}

Outcome mapping_add_surface(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto surface = call.params().record<output::MappingSurface>("surface");
    if (!output_id || !surface) return Outcome::invalid_params("Missing output_id or surface");
    if (!*surface) return Outcome::invalid_params("Invalid surface: " + surface->error());
    return Outcome::from(call.engine().output_mapping_add_surface(*output_id, std::move(**surface)));
}

Outcome mapping_delete_surface(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto surface_id = call.params().text("surface_id");
    if (!output_id || !surface_id) return Outcome::invalid_params("Missing output_id or surface_id");
    return Outcome::from(call.engine().output_mapping_delete_surface(*output_id, *surface_id));
}

Outcome mapping_reset_surface(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto surface_id = call.params().text("surface_id");
    if (!output_id || !surface_id) return Outcome::invalid_params("Missing output_id or surface_id");
    return Outcome::from(call.engine().output_mapping_reset_surface(*output_id, *surface_id));
}

Outcome mapping_reorder_surfaces(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto surface_ids = call.params().record<std::vector<std::string>>("surface_ids");
    if (!output_id || !surface_ids) return Outcome::invalid_params("Missing output_id or surface_ids");
    if (!*surface_ids) return Outcome::invalid_params("Invalid surface_ids: " + surface_ids->error());
    return Outcome::from(call.engine().output_mapping_reorder_surfaces(*output_id, **surface_ids));
}

// Up to five edits in a fixed order, each journaled on its own; the first
// failure ends the request and the edits before it stay.
Outcome mapping_update_surface(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto surface_id = call.params().text("surface_id");
    const json::Value* updates = call.params().get("updates");
    if (!output_id || !surface_id || !updates)
        return Outcome::invalid_params("Missing output_id, surface_id or updates");
    if (!updates->is_object()) return Outcome::null();
    const Params members(*updates);
    core::Engine& engine = call.engine();
    if (auto name = members.text("name")) {
        if (auto done = engine.output_mapping_rename_surface(*output_id, *surface_id, std::move(*name)); !done)
            return Outcome::from(std::move(done));
    }
    if (auto quad = members.record<output::MappingQuad>("destination_quad")) {
        if (!*quad) return Outcome::invalid_params("Invalid destination_quad: " + quad->error());
        if (auto done = engine.output_mapping_update_surface_geometry(*output_id, *surface_id, **quad); !done)
            return Outcome::from(std::move(done));
    }
    if (auto region = members.record<output::MappingSourceRegion>("source_region")) {
        if (!*region) return Outcome::invalid_params("Invalid source_region: " + region->error());
        if (auto done = engine.output_mapping_update_surface_source_region(*output_id, *surface_id, **region); !done)
            return Outcome::from(std::move(done));
    }
    if (auto opacity = members.real("opacity")) {
        if (auto done = engine.output_mapping_update_surface_opacity(*output_id, *surface_id, *opacity); !done)
            return Outcome::from(std::move(done));
    }
    if (auto enabled = members.boolean("enabled")) {
        if (auto done = engine.output_mapping_set_surface_enabled(*output_id, *surface_id, *enabled); !done)
            return Outcome::from(std::move(done));
    }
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
    {"video.prepare_next", Gate::open, kUncorrelated, prepare_next},
    {"video.take", Gate::open, kUncorrelated, take},
    {"video.clear_next", Gate::open, kUncorrelated, clear_next},
    {"output.update_registry", Gate::open, kUncorrelated, update_registry},
    {"output_mapping.replace", Gate::open, kUncorrelated, mapping_replace},
    {"output_mapping.set_enabled", Gate::open, kUncorrelated, mapping_set_enabled},
    {"output_mapping.add_surface", Gate::open, kUncorrelated, mapping_add_surface},
    {"output_mapping.delete_surface", Gate::open, kUncorrelated, mapping_delete_surface},
    {"output_mapping.reset_surface", Gate::open, kUncorrelated, mapping_reset_surface},
    {"output_mapping.reorder_surfaces", Gate::open, kUncorrelated, mapping_reorder_surfaces},
    {"output_mapping.update_surface", Gate::open, kUncorrelated, mapping_update_surface},
};

}  // namespace

MethodFamily output_methods() { return kProgramOutputMethods; }

}  // namespace tiberlin::ipc::server
