#pragma once
// The project document: a show as it is saved to disk, and the same value as
// the whole-project snapshot the undo journal keeps before and after every
// edit. Members are in declaration order, which is the order they are
// written in and the order of the array form.
//
// Copies behave as deep copies: the cues are immutable shared records (see
// SharedCueList) and every other member is copied by value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/bus.hpp"
#include "cue/id.hpp"
#include "cue/types/target_profiles.hpp"
#include "json/describe.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "output/output_registry.hpp"
#include "project/schema/project_metadata.hpp"
#include "project/schema/shared_cue_list.hpp"
#include "timecode/timecode_config.hpp"
#include "triggers/mapping.hpp"
#include "util/file_read.hpp"
#include "util/result.hpp"
#include "variables/variable.hpp"

namespace tiberlin::project {

// The format this system writes; the newest it reads.
inline constexpr std::string_view kProjectFormatVersion = "0.11.0";

// The size of project file a save writes and a load reads, at most.
inline constexpr util::FileReadLimits kProjectFileLimits{.max_bytes = util::kMaxReadFileBytes,
                                                         .too_large_text = "Project file is too large"};

struct ProjectFile {
    // Empty for a file written before versions were recorded.
    std::string format_version;
    ProjectMetadata metadata;
    SharedCueList cue_list;
    std::optional<cue::CueId> selected_cue_id;
    std::vector<audio::AudioBus> audio_buses;
    std::vector<cue::OscTargetProfile> osc_target_profiles;
    std::vector<cue::MidiOutputProfile> midi_output_profiles;
    std::vector<cue::HttpEndpointProfile> http_endpoint_profiles;
    // None for a file without settings; the engine's snapshots always carry them.
    std::optional<timecode::TimecodeConfig> timecode;
    // In the engine's table order, which means nothing; it still counts for equality.
    std::vector<variables::RuntimeVariable> runtime_variables;
    output::OutputRegistry output_registry = output::OutputRegistry::with_default();
    std::vector<triggers::TriggerMapping> control_mappings;

    bool operator==(const ProjectFile&) const;

    // Defined once in the record's .cpp, not in every unit that copies one.
    ProjectFile();
    ProjectFile(const ProjectFile&);
    ProjectFile(ProjectFile&&) noexcept;
    ProjectFile& operator=(const ProjectFile&);
    ProjectFile& operator=(ProjectFile&&) noexcept;
    ~ProjectFile();
};

// A whole document from JSON text (object or array form); nothing but white
// space may follow it.
Result<ProjectFile> read_project_file(std::string_view text);
// The text of a project file: pretty-printed, two spaces per level, no line
// break after the closing brace.
std::string write_project_file(const ProjectFile& project);

// The twelve members embedded at the top level of an enclosing object (an
// autosave file): the object's other members are ignored, and the array
// form is refused.
Result<ProjectFile> read_embedded_project(const json::Content& object);
// Writes the twelve members into an object the caller has opened.
void write_project_members(json::Writer& w, const ProjectFile& project);

}  // namespace tiberlin::project

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(project::ProjectFile, "ProjectFile",
                       member("format_version", &T::format_version).defaulted(),
                       member("metadata", &T::metadata),
                       member("cue_list", &T::cue_list),
                       member("selected_cue_id", &T::selected_cue_id),
                       member("audio_buses", &T::audio_buses).defaulted(),
                       member("osc_target_profiles", &T::osc_target_profiles).defaulted(),
                       member("midi_output_profiles", &T::midi_output_profiles).defaulted(),
                       member("http_endpoint_profiles", &T::http_endpoint_profiles).defaulted(),
                       member("timecode", &T::timecode).defaulted().omit_when_none(),
                       member("runtime_variables", &T::runtime_variables).defaulted(),
                       member("output_registry", &T::output_registry).default_to(output::OutputRegistry::with_default()),
                       member("control_mappings", &T::control_mappings).defaulted());

}  // namespace tiberlin::json

// Compiled once, in project_file.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::project::ProjectFile)
