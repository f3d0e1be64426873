#pragma once
// Where an image or video cue is shown and how its picture is placed there.
// The records only store, copy and publish the values: the front end renders
// them and preflight reports values outside their meaningful ranges.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::cue {

// Id of the main program output.
inline constexpr std::string_view kMainOutputId = "00000000-0000-0000-0000-000000000001";

enum class VisualFitMode { fit, fill, stretch };

// How much of each edge of the picture is cut away, 0.0 to 1.0.
struct VisualCrop {
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    double left = 0.0;
    bool operator==(const VisualCrop&) const = default;
};

// The defaults are the geometry of a new image or video cue and of a visual
// whose cue carries none.
struct VisualGeometry {
    VisualFitMode fit_mode = VisualFitMode::fit;
    double position_x = 0.5;
    double position_y = 0.5;
    double scale = 1.0;
    double rotation_degrees = 0.0;
    VisualCrop crop;
    double opacity = 1.0;
    bool operator==(const VisualGeometry&) const = default;
};

// The program output a visual cue is shown on: the main output, no output,
// or a logical output named by id. Written as one JSON string; "main" and
// "none" are keywords, so an output whose id is one of them cannot be named.
class VisualOutputTarget {
public:
    enum class Kind { main, none, output_id };

    VisualOutputTarget() = default;
    static VisualOutputTarget main() { return VisualOutputTarget(Kind::main, {}); }
    static VisualOutputTarget none() { return VisualOutputTarget(Kind::none, {}); }
    static VisualOutputTarget output(std::string id) { return VisualOutputTarget(Kind::output_id, std::move(id)); }
    // "main" and "none" (exactly) are the keywords; any other text is an id.
    static VisualOutputTarget from_text(std::string_view text);

    Kind kind() const { return kind_; }
    bool is_none() const { return kind_ == Kind::none; }
    // The id of an output-id target; empty for the other two.
    const std::string& output_id() const { return id_; }
    // The JSON string form: "main", "none" or the id.
    std::string_view text() const;

    // The output id the target shows on: the main output's id for main,
    // nothing for none, a copy of the id otherwise. Never looks the id up.
    std::optional<std::string> resolve_output_id() const;

    bool operator==(const VisualOutputTarget&) const = default;

private:
    VisualOutputTarget(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

    Kind kind_ = Kind::main;
    std::string id_;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::VisualFitMode, "VisualFitMode", "fit", "fill", "stretch");

TIBERLIN_JSON_DESCRIBE(cue::VisualCrop, "VisualCrop",
                       member("top", &T::top).defaulted(),
                       member("right", &T::right).defaulted(),
                       member("bottom", &T::bottom).defaulted(),
                       member("left", &T::left).defaulted());

TIBERLIN_JSON_DESCRIBE(cue::VisualGeometry, "VisualGeometry",
                       member("fit_mode", &T::fit_mode).default_to(cue::VisualFitMode::fit),
                       member("position_x", &T::position_x).default_to(0.5),
                       member("position_y", &T::position_y).default_to(0.5),
                       member("scale", &T::scale).default_to(1.0),
                       member("rotation_degrees", &T::rotation_degrees).default_to(0.0),
                       member("crop", &T::crop).defaulted(),
                       member("opacity", &T::opacity).default_to(1.0));

// A single string with a reader of its own: only a JSON string is a target.
template <>
struct Codec<cue::VisualOutputTarget> {
    static Read<cue::VisualOutputTarget> read(Input& in);
    static void write(Writer& w, const cue::VisualOutputTarget& value);
};

}  // namespace tiberlin::json

// Compiled once, in visual_placement.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::VisualCrop)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::VisualGeometry)
