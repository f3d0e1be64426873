#include "preflight/media_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "audio/bus.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "output/output_registry.hpp"
#include "preflight/cue_type_checks.hpp"
#include "util/unicode.hpp"

namespace tiberlin::preflight {

namespace {

constexpr std::uint64_t kLongestDissolveMs = 30000;
constexpr double kSmallestDestinationArea = 1e-9;
constexpr double kNearZeroScale = 1e-6;

bool auto_advances(const cue::Cue& cue) { return cue.continue_mode != cue::ContinueMode::manual; }

const output::Output* find_output(const output::OutputRegistry& registry, std::string_view id) {
    const auto it = std::ranges::find(registry.outputs, id, &output::Output::id);
    return it == registry.outputs.end() ? nullptr : &*it;
}

struct MediaCodes {
    std::string_view kind;  // "Audio", "Image", "Video"
    std::string_view empty_code;
    std::string_view missing_code;
    std::string_view not_file_code;
    std::string_view missing_title;
    std::string_view invalid_title;
};

constexpr MediaCodes kAudioCodes{"Audio", "media.audio_path_empty", "media.audio_file_missing",
                                 "media.audio_file_not_file", "Missing audio file", "Invalid audio file"};
constexpr MediaCodes kImageCodes{"Image", "media.image_path_empty", "media.image_file_missing",
                                 "media.image_file_not_file", "Missing image file", "Invalid image file"};
constexpr MediaCodes kVideoCodes{"Video", "media.video_path_empty", "media.video_file_missing",
                                 "media.video_file_not_file", "Missing video file", "Invalid video file"};

// At most one error: no path, nothing readable there, or not a file.
void check_media_file(const cue::Cue& cue, const std::optional<std::string>& path,
                      const std::optional<std::filesystem::path>& project_folder, const MediaCodes& codes,
                      PreflightResult& out) {
    if (!path || util::trim_white_space(*path).empty()) {
        out.add_error(cue.id.text, codes.empty_code, codes.missing_title,
                      fmt::format("{} cue '{}' has no media file selected.", codes.kind, cue.name));
        return;
    }
    std::error_code ec;
    // Follows links: a dangling link has no metadata and counts as missing.
    const std::filesystem::file_status status = std::filesystem::status(resolve_media_path(*path, project_folder), ec);
    if (ec || !std::filesystem::exists(status)) {
        out.add_error(cue.id.text, codes.missing_code, codes.missing_title,
                      fmt::format("{} cue '{}' references a file that does not exist: {}", codes.kind, cue.name, *path));
    } else if (!std::filesystem::is_regular_file(status)) {
        out.add_error(cue.id.text, codes.not_file_code, codes.invalid_title,
                      fmt::format("{} cue '{}' references a path that is not a file: {}", codes.kind, cue.name, *path));
    }
}

bool finite_unit(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

// Limited to 0..1, a non-finite value taken as 0.
double unit_position(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }
// Not below 0, a non-finite size taken as the whole frame.
double unit_size(double value) { return std::isfinite(value) ? std::max(value, 0.0) : 1.0; }

bool zero_source_region(const output::MappingSourceRegion& region) {
    const double x = unit_position(region.x);
    const double y = unit_position(region.y);
    return std::min(unit_size(region.width), 1.0 - x) <= 0.0 || std::min(unit_size(region.height), 1.0 - y) <= 0.0;
}

double quad_area(const output::MappingQuad& quad) {
    const output::MappingQuad q = quad.normalized();
    const output::MappingPoint corners[] = {q.top_left, q.top_right, q.bottom_right, q.bottom_left};
    double sum = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        const output::MappingPoint& a = corners[i];
        const output::MappingPoint& b = corners[(i + 1) % 4];
        sum += a.x * b.y - b.x * a.y;
    }
    return std::abs(sum) / 2.0;
}

}  // namespace

std::filesystem::path resolve_media_path(const std::string& stored,
                                         const std::optional<std::filesystem::path>& project_folder) {
    std::filesystem::path path(stored);
    if (path.is_absolute() || !project_folder) return path;
    return *project_folder / path;
}

void check_visual_output_targets(const cue::CueRecords& cues, const output::OutputRegistry& registry,
                                 PreflightResult& out) {
    for (const cue::Cue& cue : cues) {
        if (cue.cue_type != cue::CueType::image && cue.cue_type != cue::CueType::video) continue;
        if (!cue.visual_output_target) continue;
        const std::optional<std::string> target = cue.visual_output_target->resolve_output_id();
        // The main output is always there, whatever the registry says.
        if (!target || *target == cue::kMainOutputId) continue;
        const output::Output* found = find_output(registry, *target);
        if (!found) {
            out.add_error(cue.id.text, "output.target_missing", "Visual output does not exist",
                          fmt::format("Cue '{}' targets a logical output that no longer exists. Choose an existing "
                                      "output.",
                                      cue.name));
        } else if (!found->enabled) {
            out.add_warning(cue.id.text, "output.target_disabled", "Visual output is disabled",
                            fmt::format("Cue '{}' targets '{}' which is currently disabled.", cue.name, found->name));
        }
    }
}

void check_output_mappings(const output::OutputRegistry& registry, PreflightResult& out) {
    for (const output::OutputMapping& mapping : registry.output_mappings) {
        if (!mapping.enabled) continue;
        const output::Output* output = find_output(registry, mapping.logical_output_id);
        if (!output) {
            out.add_error(std::nullopt, "mapping.missing_output", "Mapping references missing output",
                          fmt::format("Mapping '{}' targets a logical output that does not exist.",
                                      mapping.logical_output_id));
            continue;
        }
        if (mapping.surfaces.empty()) {
            out.add_warning(std::nullopt, "mapping.no_surfaces", "Mapping enabled but has no surfaces",
                            fmt::format("Mapping for '{}' is enabled but has no surfaces.", output->name));
            continue;
        }
        for (const output::MappingSurface& surface : mapping.surfaces) {
            if (!surface.enabled) continue;
            if (zero_source_region(surface.source_region)) {
                out.add_error(std::nullopt, "mapping.invalid_source_region", "Invalid mapping source region",
                              fmt::format("Surface '{}' on '{}' has a zero-size source region.", surface.name,
                                          output->name));
            }
            // A NaN area fails the comparison and is reported too.
            if (!(quad_area(surface.destination_quad) > kSmallestDestinationArea)) {
                out.add_error(std::nullopt, "mapping.invalid_destination_quad", "Invalid mapping destination quad",
                              fmt::format("Surface '{}' on '{}' has a zero-area or collapsed destination quad.",
                                          surface.name, output->name));
            }
        }
    }
}

void check_audio_cue(const cue::Cue& cue, const CueCheckContext& context, PreflightResult& out) {
    const std::span<const audio::AudioBus> buses = context.buses;
    check_media_file(cue, cue.file_path, context.project_folder, kAudioCodes, out);
    if (cue.audio_output_route == cue::AudioOutputRoute::preview) {
        out.add_warning(cue.id.text, "route.preview", "Preview audio route",
                        fmt::format("Audio cue '{}' routes to Preview. Preview currently aliases Master and may be "
                                    "misleading.",
                                    cue.name));
    }
    if (cue.audio_loop && auto_advances(cue)) {
        out.add_warning(cue.id.text, "timing.looping_audio_auto_advance", "Looping audio cannot auto-advance",
                        fmt::format("Audio cue '{}' is set to loop and auto-advance. A looping cue has no natural end, "
                                    "so it will never continue automatically.",
                                    cue.name));
    }
    if (cue.audio_bus_id && *cue.audio_bus_id != audio::kMasterBusId &&
        std::ranges::find(buses, *cue.audio_bus_id, &audio::AudioBus::id) == buses.end()) {
        out.add_warning(cue.id.text, "route.audio_bus_unknown", "Unknown audio bus",
                        fmt::format("Audio cue '{}' references bus '{}', which does not exist. It will fall back to "
                                    "Master volume.",
                                    cue.name, *cue.audio_bus_id));
    }
}

void check_image_cue(const cue::Cue& cue, const CueCheckContext& context, PreflightResult& out) {
    check_media_file(cue, cue.image_path, context.project_folder, kImageCodes, out);
    check_visual_geometry(cue, out);
    if (cue.duration_ms == 0 && auto_advances(cue)) {
        out.add_warning(cue.id.text, "timing.indefinite_image_auto_advance", "Image with no duration cannot auto-advance",
                        fmt::format("Image cue '{}' has no display duration and is set to auto-advance. It will stay "
                                    "visible until stopped and never continue automatically.",
                                    cue.name));
    }
}

void check_video_cue(const cue::Cue& cue, const CueCheckContext& context, PreflightResult& out) {
    check_media_file(cue, cue.video_path, context.project_folder, kVideoCodes, out);
    if (cue.visual_output_target && cue.visual_output_target->is_none()) {
        out.add_warning(cue.id.text, "video.output_target_none", "Video not routed to output",
                        fmt::format("Video cue '{}' is set to No Output; it will not appear on Program when taken.",
                                    cue.name));
    }
    if (cue.video_default_transition_type == video_transition::VideoTransitionType::dissolve) {
        const std::uint64_t ms = cue.video_default_transition_duration_ms;
        if (ms == 0 || ms > kLongestDissolveMs) {
            out.add_error(cue.id.text, "video.invalid_dissolve_duration", "Invalid dissolve duration",
                          fmt::format("Video cue '{}' has a dissolve duration of {} ms; must be between 1 and {} ms.",
                                      cue.name, ms, kLongestDissolveMs));
        }
        out.add_warning(cue.id.text, "video.dissolve_not_supported", "Dissolve not supported by runtime",
                        fmt::format("Video cue '{}' is set to Dissolve, but the current output architecture does not "
                                    "support a synchronised two-source crossfade. Take will fail with a clear "
                                    "diagnostic.",
                                    cue.name));
    }
    if (cue.audio_output_route == cue::AudioOutputRoute::preview) {
        out.add_warning(cue.id.text, "video.audio_preview_alias", "Video audio route aliases Master",
                        fmt::format("Video cue '{}' routes audio to Preview, which currently aliases Master. There is "
                                    "no separate preview output in this slice.",
                                    cue.name));
    }
    check_visual_geometry(cue, out);
    if (cue.video_loop && auto_advances(cue)) {
        out.add_warning(cue.id.text, "timing.looping_video_auto_advance", "Looping video cannot auto-advance",
                        fmt::format("Video cue '{}' is set to loop and auto-advance. A looping cue has no natural end, "
                                    "so it will never continue automatically.",
                                    cue.name));
    }
}

void check_visual_geometry(const cue::Cue& cue, PreflightResult& out) {
    if (!cue.visual_geometry) return;
    const cue::VisualGeometry& g = *cue.visual_geometry;
    const bool valid = std::isfinite(g.scale) && g.scale > 0.0 && finite_unit(g.opacity) &&
                       std::isfinite(g.position_x) && std::isfinite(g.position_y) &&
                       std::isfinite(g.rotation_degrees) && finite_unit(g.crop.top) && finite_unit(g.crop.right) &&
                       finite_unit(g.crop.bottom) && finite_unit(g.crop.left);
    if (!valid) {
        out.add_error(cue.id.text, "geometry.invalid", "Invalid visual geometry",
                      fmt::format("Cue '{}' has invalid visual geometry. Scale must be > 0 and finite, opacity must be "
                                  "0.0\u20131.0, and crop values must be 0.0\u20131.0.",
                                  cue.name));
    } else if (g.scale < kNearZeroScale) {
        out.add_warning(cue.id.text, "geometry.zero_scale", "Visual scale is near zero",
                        fmt::format("Cue '{}' has a visual scale very close to zero; the cue may be invisible on "
                                    "output.",
                                    cue.name));
    }
}

}  // namespace tiberlin::preflight
