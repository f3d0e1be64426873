#pragma once
// The show's logical visual outputs and, for each, its mapping: an ordered
// list of surfaces that place a region of the program picture on a
// four-cornered area of the output's canvas. Stored in the project; the
// engine draws nothing and publishes the lists to the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::output {

// Id of the main output, to which the cue target "main" resolves.
inline constexpr std::string_view kMainOutputId = "00000000-0000-0000-0000-000000000001";
inline constexpr std::string_view kMainOutputName = "Main Output";

// Written as a JSON array of two unsigned 32-bit integers.
struct CanvasSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CanvasSize&) const = default;
};

struct Output {
    std::string id;
    std::string name;
    bool enabled = true;
    std::optional<CanvasSize> canvas_size;

    // The main output: its fixed id, "Main Output", enabled, no canvas size.
    static Output default_output();

    bool operator==(const Output&) const = default;
};

// Fractions of the program picture; (x, y) is the top-left corner.
struct MappingSourceRegion {
    double x = 0.0;
    double y = 0.0;
    double width = 1.0;
    double height = 1.0;
    bool operator==(const MappingSourceRegion&) const = default;
};

struct MappingPoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const MappingPoint&) const = default;
};

// Fractions of the output's canvas, clockwise from the top-left corner.
struct MappingQuad {
    MappingPoint top_left{0.0, 0.0};
    MappingPoint top_right{1.0, 0.0};
    MappingPoint bottom_right{1.0, 1.0};
    MappingPoint bottom_left{0.0, 1.0};

    // Each coordinate clamped to 0..1, a non-finite one taken as 0.
    MappingQuad normalized() const;

    bool operator==(const MappingQuad&) const = default;
};

struct MappingSurface {
    std::string id;
    std::string name;
    bool enabled = true;
    MappingSourceRegion source_region;
    MappingQuad destination_quad;
    double opacity = 1.0;
    bool operator==(const MappingSurface&) const = default;
};

struct OutputMapping {
    std::string logical_output_id;
    bool enabled = true;
    std::vector<MappingSurface> surfaces;
    bool operator==(const OutputMapping&) const = default;
};

struct OutputRegistry {
    std::vector<Output> outputs;
    std::vector<OutputMapping> output_mappings;

    // The main output alone, no mappings.
    static OutputRegistry with_default();

    // The first mapping of the output, appended (enabled, no surfaces) when
    // there is none. Does not check that the output exists.
    OutputMapping& mapping_for(std::string_view output_id);

    bool operator==(const OutputRegistry&) const = default;
};

}  // namespace tiberlin::output

namespace tiberlin::json {

template <>
struct Codec<output::CanvasSize> {
    static Read<output::CanvasSize> read(Input& in);
    static void write(Writer& w, const output::CanvasSize& size);
};

TIBERLIN_JSON_DESCRIBE(output::Output, "Output",
                       member("id", &T::id),
                       member("name", &T::name),
                       member("enabled", &T::enabled),
                       member("canvas_size", &T::canvas_size).defaulted().omit_when_none());

TIBERLIN_JSON_DESCRIBE(output::MappingSourceRegion, "MappingSourceRegion",
                       member("x", &T::x),
                       member("y", &T::y),
                       member("width", &T::width),
                       member("height", &T::height));

TIBERLIN_JSON_DESCRIBE(output::MappingPoint, "MappingPoint", member("x", &T::x), member("y", &T::y));

TIBERLIN_JSON_DESCRIBE(output::MappingQuad, "MappingQuad",
                       member("top_left", &T::top_left),
                       member("top_right", &T::top_right),
                       member("bottom_right", &T::bottom_right),
                       member("bottom_left", &T::bottom_left));

TIBERLIN_JSON_DESCRIBE(output::MappingSurface, "MappingSurface",
                       member("id", &T::id),
                       member("name", &T::name),
                       member("enabled", &T::enabled),
                       member("source_region", &T::source_region).defaulted(),
                       member("destination_quad", &T::destination_quad).defaulted(),
                       member("opacity", &T::opacity).default_to(1.0));

TIBERLIN_JSON_DESCRIBE(output::OutputMapping, "OutputMapping",
                       member("logical_output_id", &T::logical_output_id),
                       member("enabled", &T::enabled),
                       member("surfaces", &T::surfaces).defaulted());

TIBERLIN_JSON_DESCRIBE(output::OutputRegistry, "OutputRegistry",
                       member("outputs", &T::outputs),
                       member("output_mappings", &T::output_mappings).defaulted().omit_when_empty());

}  // namespace tiberlin::json

// Compiled once, in output_registry.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::Output)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::MappingSourceRegion)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::MappingPoint)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::MappingQuad)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::MappingSurface)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::OutputMapping)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::OutputRegistry)
