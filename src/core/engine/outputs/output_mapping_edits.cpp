// Edits of the output registry and of each output's mapping surfaces. Each
// is an undoable project edit: refused while the show is locked, journaled
// only when the project changed, and followed by a refresh either way.

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/engine/engine.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "output/output_registry.hpp"
#include "project/schema/project_file.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

using output::MappingSurface;
using output::OutputMapping;

// The before-image is taken after the output's mapping was made sure of,
// so a mapping created here is part of it and no journal entry records it
// alone. Only the registry can change below, so comparing the registries
// tells whether the project changed without a second snapshot.
Result<void> edit_mapping(Engine& engine, const std::string& output_id, std::string_view command,
                          std::string_view label, const std::function<Result<void>(OutputMapping&)>& change) {
    // The lock is checked before the output's mapping is made sure of, so a locked show does not
    // gain a mapping from a refused edit.
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    const output::OutputRegistry& registry = engine.show().output_registry();
    // The id has to be in the registry before the empty edit below, which would otherwise ask for
    // the mapping of an output the show does not list.
    const bool known = std::ranges::any_of(registry.outputs, [&](const auto& o) { return o.id == output_id; });
    if (!known) return fail("Output not found");
    engine.show().edit_output_mapping(output_id, [](OutputMapping&) {});
    // Both edits of the mapping work on the show itself, so the whole project is copied between
    // them; taken any later, the copy would already hold the change and undo would have nothing to
    // go back to.
    project::ProjectFile before = ShowEdits::snapshot(engine);
    // The project snapshot holds its own copy of the registry.
    if (auto changed = engine.show().edit_output_mapping(output_id, change); !changed) return changed;
    // An edit that stores what was there already, such as enabling an enabled mapping, compares
    // equal and leaves no undo step.
    if (engine.show().output_registry() != before.output_registry)
        ShowEdits::record(engine, command, label, {}, std::move(before));
    // A change that fails has left by the return above with nothing journaled, so the changes
    // passed in here refuse before they alter the mapping, not halfway through.
    engine.sync_state();
    return {};
}

// Runs a change on one surface as an edit of its output's mapping, with the same lock, journal and
// refresh. The change returns nothing and so cannot refuse: callers bring their values into range
// before or while storing them.
Result<void> edit_surface(Engine& engine, const std::string& output_id, const std::string& surface_id,
                          std::string_view command, std::string_view label,
                          const std::function<void(MappingSurface&)>& change) {
    return edit_mapping(engine, output_id, command, label, [&](OutputMapping& mapping) -> Result<void> {
        // The first surface with the id.
        auto found = std::ranges::find(mapping.surfaces, surface_id, &MappingSurface::id);
        if (found == mapping.surfaces.end()) return fail("Surface not found");
        change(*found);
        return {};
    });
}

// A coordinate into 0..1, a non-finite one to 0.
double clamp_position(double value) {
    // Infinity goes to 0 like NaN, not to the upper edge; a finite 1.7 becomes 1.
    if (!std::isfinite(value) || value < 0.0) return 0.0;
    return std::min(value, 1.0);
}

// A size that keeps the region inside the picture from its position.
double clamp_extent(double value, double position) {
    // A non-finite size means as much as fits: it starts as the full 1 and is then cut to the room
    // left. At position 0.25 both infinity and 0.9 give 0.75, and a negative size gives 0. The
    // position must already be in 0..1, or the room left would be negative or more than the
    // picture.
    const double extent = std::isfinite(value) ? std::max(value, 0.0) : 1.0;
    return std::min(extent, 1.0 - position);
}

}  // namespace

// Replaces the whole list of outputs in one undoable step. It does not go through edit_mapping, as
// it concerns no single output, but keeps the same order: lock, before-image, change, journal,
// refresh.
Result<void> Engine::update_output_registry(std::vector<output::Output> outputs) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    project::ProjectFile before = project_snapshot();
    show().set_outputs(std::move(outputs));
    // What the show holds afterwards is compared, not the list that was passed in, so a list that
    // leaves the registry as it was adds no undo step.
    if (show().output_registry() != before.output_registry)
        record_mutation("output.update_registry", "Update output registry", {}, std::move(before));
    sync_state();
    return {};
}

Result<void> Engine::output_mapping_replace(const std::string& output_id, output::OutputMapping mapping) {
    return edit_mapping(*this, output_id, "output_mapping.replace", "Update output mapping",
                        [&](OutputMapping& current) -> Result<void> {
                            // The mapping is moved out of the argument, so this change can serve
                            // only one run; the edit that makes sure of the mapping has an empty
                            // change of its own.
                            current = std::move(mapping);
                            return {};
                        });
}

Result<void> Engine::output_mapping_set_enabled(const std::string& output_id, bool enabled) {
    return edit_mapping(*this, output_id, "output_mapping.set_enabled", "Enable/disable output mapping",
                        [&](OutputMapping& mapping) -> Result<void> {
                            mapping.enabled = enabled;
                            return {};
                        });
}

Result<void> Engine::output_mapping_add_surface(const std::string& output_id, output::MappingSurface surface) {
    return edit_mapping(
        *this, output_id, "output_mapping.add_surface", "Add mapping surface",
        [&](OutputMapping& mapping) -> Result<void> {
            // New ids are kept unique within a mapping because the edits of a single surface act
            // on the first one that has the id. The check also has to read the id before the
            // surface is moved into the list.
            if (std::ranges::find(mapping.surfaces, surface.id, &MappingSurface::id) != mapping.surfaces.end())
                return fail("Surface id already exists");
            mapping.surfaces.push_back(std::move(surface));
            return {};
        });
}

Result<void> Engine::output_mapping_delete_surface(const std::string& output_id, const std::string& surface_id) {
    return edit_mapping(*this, output_id, "output_mapping.delete_surface", "Delete mapping surface",
                        [&](OutputMapping& mapping) -> Result<void> {
                            // Takes away every surface with the id, should several share it; a
                            // count of 0 means none had it.
                            if (std::erase_if(mapping.surfaces, [&](const auto& s) { return s.id == surface_id; }) == 0)
                                return fail("Surface not found");
                            return {};
                        });
}

Result<void> Engine::output_mapping_rename_surface(const std::string& output_id, const std::string& surface_id,
                                                   std::string name) {
    return edit_surface(*this, output_id, surface_id, "output_mapping.rename_surface", "Rename mapping surface",
                        [&](MappingSurface& surface) { surface.name = std::move(name); });
}

Result<void> Engine::output_mapping_reorder_surfaces(const std::string& output_id,
                                                     const std::vector<std::string>& surface_ids) {
    return edit_mapping(*this, output_id, "output_mapping.reorder_surfaces", "Reorder mapping surfaces",
                        [&](OutputMapping& mapping) -> Result<void> {
                            // Equal lengths, together with each surface being taken at most once
                            // below, make the list a full reordering: no surface can be lost or
                            // doubled.
                            if (surface_ids.size() != mapping.surfaces.size())
                                return fail("Surface id list does not match current surfaces");
                            std::vector<bool> taken(mapping.surfaces.size(), false);
                            std::vector<std::size_t> order;
                            order.reserve(surface_ids.size());
                            for (const std::string& id : surface_ids) {
                                // Finds the first surface with this id that is not taken yet, so
                                // surfaces sharing an id keep their order among themselves. With
                                // surfaces a, b, a and the ids a, a, b the order becomes 0, 2, 1;
                                // with the ids a, b, b the second b runs to the end and is
                                // refused.
                                std::size_t i = 0;
                                while (i < mapping.surfaces.size() && (taken[i] || mapping.surfaces[i].id != id)) ++i;
                                if (i == mapping.surfaces.size()) return fail("Surface id not found");
                                taken[i] = true;
                                order.push_back(i);
                            }
                            // Surfaces are moved only once the whole order is known, so a refused
                            // list leaves the mapping as it was. Each index occurs once, so none
                            // is read after it was moved from.
                            std::vector<MappingSurface> reordered;
                            reordered.reserve(order.size());
                            for (std::size_t i : order) reordered.push_back(std::move(mapping.surfaces[i]));
                            mapping.surfaces = std::move(reordered);
                            return {};
                        });
}

Result<void> Engine::output_mapping_reset_surface(const std::string& output_id, const std::string& surface_id) {
    // Only the picture's placement and opacity go back to their defaults; the surface keeps its
    // id, its name and whether it is enabled.
    return edit_surface(*this, output_id, surface_id, "output_mapping.reset_surface", "Reset mapping surface",
                        [](MappingSurface& surface) {
                            surface.source_region = output::MappingSourceRegion{};
                            surface.destination_quad = output::MappingQuad{};
                            surface.opacity = 1.0;
                        });
}

Result<void> Engine::output_mapping_set_surface_enabled(const std::string& output_id, const std::string& surface_id,
                                                        bool enabled) {
    return edit_surface(*this, output_id, surface_id, "output_mapping.set_surface_enabled",
                        "Enable/disable mapping surface", [&](MappingSurface& surface) { surface.enabled = enabled; });
}

Result<void> Engine::output_mapping_update_surface_opacity(const std::string& output_id, const std::string& surface_id,
                                                           double opacity) {
    // NaN compares false both ways and would be stored as given; it counts as 0.
    const double clamped = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    // Infinities need no case of their own, as the clamp takes them to 0 or 1 like other values
    // out of range: 1.4 is stored as 1 and -0.2 as 0.
    return edit_surface(*this, output_id, surface_id, "output_mapping.update_opacity", "Update mapping opacity",
                        [&](MappingSurface& surface) { surface.opacity = clamped; });
}

Result<void> Engine::output_mapping_update_surface_geometry(const std::string& output_id, const std::string& surface_id,
                                                            const output::MappingQuad& quad) {
    // The normalized quad is what is stored and compared, so a quad that normalizes to the stored
    // one adds no undo step.
    return edit_surface(*this, output_id, surface_id, "output_mapping.update_geometry", "Update mapping geometry",
                        [&](MappingSurface& surface) { surface.destination_quad = quad.normalized(); });
}

Result<void> Engine::output_mapping_update_surface_source_region(const std::string& output_id,
                                                                 const std::string& surface_id,
                                                                 const output::MappingSourceRegion& region) {
    output::MappingSourceRegion clamped;
    // The positions come first because each size is limited by its clamped position, not by the
    // one given: x 2 becomes 1 and leaves a width of 0, while x 0.75 with width 0.5 leaves 0.25.
    clamped.x = clamp_position(region.x);
    clamped.y = clamp_position(region.y);
    clamped.width = clamp_extent(region.width, clamped.x);
    clamped.height = clamp_extent(region.height, clamped.y);
    return edit_surface(*this, output_id, surface_id, "output_mapping.update_source_region",
                        "Update mapping source region",
                        [&](MappingSurface& surface) { surface.source_region = clamped; });
}

}  // namespace tiberlin::core
