/*
 * Checks the JSON form of outputs and mapping surfaces, and the two operations that work on them
 * in memory. Optional parts may be missing when read and are left out again when written. Numbers
 * of the right type are taken as they stand, even outside the useful range; bringing them into
 * range is left to a separate call on the quad.
 */
#include "output/output_registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.hpp"
#include "support/record_io.hpp"

namespace tiberlin::output {
namespace {

TEST(OutputRegistryRecord, RegistryWithoutMappingsWritesOnlyItsOutputs) {
    const auto registry = testing::read_everywhere<OutputRegistry>(R"({"outputs":[]})");
    EXPECT_TRUE(registry.outputs.empty());
    // The empty list of mappings is left out, while the empty list of outputs is still written.
    EXPECT_EQ(json::dump(json::to_value(registry)), R"({"outputs":[]})");
    EXPECT_EQ(json::dump(json::to_value(OutputRegistry::with_default())),
              R"({"outputs":[{"enabled":true,"id":"00000000-0000-0000-0000-000000000001","name":"Main Output"}]})");
}

TEST(OutputRegistryRecord, CanvasSizeIsAPairOfIntegers) {
    const auto sized =
        testing::read_everywhere<Output>(R"({"id":"o","name":"O","enabled":true,"canvas_size":[1920,1080]})");
    EXPECT_EQ(sized.canvas_size, (CanvasSize{1920, 1080}));
    EXPECT_EQ(json::dump(json::to_value(sized)), R"({"canvas_size":[1920,1080],"enabled":true,"id":"o","name":"O"})");
    // An explicit null reads the same as a missing field.
    EXPECT_FALSE(
        testing::read_everywhere<Output>(R"({"id":"o","name":"O","enabled":true,"canvas_size":null})").canvas_size);
    // A record may also be an array in field order. The canvas size comes last and can be dropped,
    // but the three fields before it are required.
    EXPECT_FALSE(testing::read_everywhere<Output>(R"(["o","O",true])").canvas_size);
    EXPECT_NE(testing::text_error<Output>(R"(["o","O"])").find("struct Output with 4 elements"), std::string::npos);
    // A size needs exactly two numbers and neither may be negative.
    EXPECT_FALSE(json::from_text<Output>(R"({"id":"o","name":"O","enabled":true,"canvas_size":[1,-2]})"));
    EXPECT_FALSE(json::from_text<Output>(R"({"id":"o","name":"O","enabled":true,"canvas_size":[1]})"));
    EXPECT_FALSE(json::from_text<Output>(R"({"id":"o","name":"O","enabled":true,"canvas_size":[1,2,3]})"));
}

TEST(OutputRegistryRecord, SurfaceGeometryDefaultsToTheFullFrame) {
    const auto surface = testing::read_everywhere<MappingSurface>(R"({"id":"s","name":"S","enabled":false,"x":1})");
    EXPECT_EQ(surface.source_region, MappingSourceRegion{});
    EXPECT_EQ(surface.destination_quad, MappingQuad{});
    EXPECT_EQ(surface.opacity, 1.0);
    // Column 21 is the closing brace, the first point at which the field is known to be missing.
    EXPECT_EQ(testing::text_error<MappingSurface>(R"({"id":"s","name":"S"})"),
              "missing field `enabled` at line 1 column 21");
    // Read as given: nothing is clamped on reading.
    const auto odd = testing::read_everywhere<MappingSurface>(
        R"({"id":"s","name":"S","enabled":true,"opacity":3,"destination_quad":{"top_left":{"x":-0.5,"y":2},)"
        R"("top_right":{"x":1,"y":0},"bottom_right":{"x":1,"y":1},"bottom_left":{"x":0,"y":1}}})");
    EXPECT_EQ(odd.opacity, 3.0);
    EXPECT_EQ(odd.destination_quad.top_left.x, -0.5);
}

TEST(OutputRegistryRecord, NormalizedQuadClampsEveryCoordinate) {
    MappingQuad q;
    q.top_left = {-0.2, 1.7};
    // Infinity becomes 0 and not 1: values that are not finite are replaced, and only finite ones
    // are clamped to the nearer end, as 1.7 is to 1.
    q.top_right = {std::nan(""), std::numeric_limits<double>::infinity()};
    q.bottom_right = {0.25, 1.0};
    const MappingQuad n = q.normalized();
    EXPECT_EQ(n.top_left, (MappingPoint{0.0, 1.0}));
    EXPECT_EQ(n.top_right, (MappingPoint{0.0, 0.0}));
    EXPECT_EQ(n.bottom_right, (MappingPoint{0.25, 1.0}));
}

TEST(OutputRegistryRecord, MappingForAppendsOnce) {
    OutputRegistry registry = OutputRegistry::with_default();
    // The call returns a reference into the registry, so the surface is added to the stored
    // mapping. The second call must find that entry by its id; a new one would make the count 2.
    registry.mapping_for("x").surfaces.push_back(MappingSurface{"s", "S", true, {}, {}, 1.0});
    registry.mapping_for("x");
    ASSERT_EQ(registry.output_mappings.size(), 1u);
    EXPECT_TRUE(registry.output_mappings[0].enabled);
    EXPECT_EQ(registry.output_mappings[0].surfaces.size(), 1u);
}

}  // namespace
}  // namespace tiberlin::output
