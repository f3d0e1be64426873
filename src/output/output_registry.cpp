#include "output/output_registry.hpp"

#include <cmath>

namespace tiberlin::output {

namespace {

double clamp_unit(double v) {
    if (!std::isfinite(v) || v < 0.0) return 0.0;
    return v > 1.0 ? 1.0 : v;
}

MappingPoint clamp_point(const MappingPoint& p) { return MappingPoint{clamp_unit(p.x), clamp_unit(p.y)}; }

}  // namespace

Output Output::default_output() {
    Output out;
    out.id = std::string(kMainOutputId);
    out.name = std::string(kMainOutputName);
    return out;
}

MappingQuad MappingQuad::normalized() const {
    return MappingQuad{clamp_point(top_left), clamp_point(top_right), clamp_point(bottom_right),
                       clamp_point(bottom_left)};
}

OutputRegistry OutputRegistry::with_default() {
    OutputRegistry registry;
    registry.outputs.push_back(Output::default_output());
    return registry;
}

OutputMapping& OutputRegistry::mapping_for(std::string_view output_id) {
    for (auto& mapping : output_mappings) {
        if (mapping.logical_output_id == output_id) return mapping;
    }
    OutputMapping& fresh = output_mappings.emplace_back();
    fresh.logical_output_id = std::string(output_id);
    return fresh;
}

}  // namespace tiberlin::output

namespace tiberlin::json {

// A pair is read as a two-element array, the way tuples are everywhere.
Read<output::CanvasSize> Codec<output::CanvasSize>::read(Input& in) {
    static constexpr std::string_view expectation = "a tuple of size 2";
    auto h = in.head();
    if (!h) return std::unexpected(h.error());
    if (h->type != Type::array) return std::unexpected(invalid_type(h->unexpected(), expectation));
    std::uint32_t parts[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        auto more = in.has_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(invalid_length(i, expectation));
        auto v = json::read<std::uint32_t>(in);
        if (!v) return std::unexpected(v.error());
        parts[i] = *v;
    }
    if (auto end = in.finish_array(2); !end) return std::unexpected(end.error());
    return output::CanvasSize{parts[0], parts[1]};
}

void Codec<output::CanvasSize>::write(Writer& w, const output::CanvasSize& size) {
    w.begin_array();
    w.u64(size.width);
    w.u64(size.height);
    w.end_array();
}

}  // namespace tiberlin::json

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::Output)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::MappingSourceRegion)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::MappingPoint)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::MappingQuad)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::MappingSurface)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::OutputMapping)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::OutputRegistry)
