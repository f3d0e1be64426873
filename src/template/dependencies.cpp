#include "template/dependencies.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cue/types/cue.hpp"
#include "util/utf8.hpp"
#include "project/schema/project_file.hpp"
#include "template/preset_fields.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::templates {

namespace {

using Kind = DependencyKind;
using Class = DependencyClassification;

template <class Range>
bool has_id(const Range& items, std::string_view id) {
    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
}

Class found_or_unresolved(bool found) { return found ? Class::referenced : Class::unresolved; }

// The looks of the scope living on this thread, if any.
thread_local const MediaPathsFound* media_paths_found_before = nullptr;

bool path_exists(const std::string& path) {
    if (media_paths_found_before) {
        if (auto found = media_paths_found_before->find(path); found != media_paths_found_before->end())
            return found->second;
    }
    return media_path_found(path);
}

// The path's last component, or the whole text when it has none (a root, a
// "..") or the component is not UTF-8.
std::string media_name(const std::string& path) {
    std::string_view rest = path;
    std::string_view last;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty() && part != ".") last = part;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (last.empty() || last == ".." || util::first_invalid_utf8(last) != std::string_view::npos) return path;
    return std::string(last);
}

class Collector {
public:
    Collector(const project::ProjectFile& project, std::vector<DependencyItem>& out) : project_(project), out_(out) {}

    void add(std::string id, Kind kind, Class classification) {
        std::string name = id;
        out_.push_back(DependencyItem{std::move(id), kind, std::move(name), classification});
    }
    void media(const std::optional<std::string>& path) {
        if (!path || path->empty()) return;
        out_.push_back(DependencyItem{*path, Kind::media, media_name(*path), found_or_unresolved(path_exists(*path))});
    }
    void bus(const std::string& id) { add(id, Kind::audio_bus, found_or_unresolved(has_id(project_.audio_buses, id))); }
    void osc(const std::string& id) {
        add(id, Kind::osc_profile, found_or_unresolved(has_id(project_.osc_target_profiles, id)));
    }
    void midi(const std::string& id) {
        add(id, Kind::midi_profile, found_or_unresolved(has_id(project_.midi_output_profiles, id)));
    }
    void http(const std::string& id) {
        add(id, Kind::http_profile, found_or_unresolved(has_id(project_.http_endpoint_profiles, id)));
    }
    void internal_cue(std::string id, bool embedded) {
        out_.push_back(
            DependencyItem{std::move(id), Kind::internal_cue, std::string(), embedded ? Class::embedded : Class::referenced});
    }
    void variable(const std::string& id) {
        out_.push_back(DependencyItem{id, Kind::variable, std::string(),
                                      found_or_unresolved(has_id(project_.runtime_variables, id))});
    }

private:
    const project::ProjectFile& project_;
    std::vector<DependencyItem>& out_;
};

void marker_profiles(Collector& collect, const cue::TimelineMarker& marker) {
    for (const triggers::TriggerMapping& mapping : marker.trigger_mappings) {
        if (!mapping.target) continue;
        const auto& family = mapping.target->family;
        if (const auto* osc = std::get_if<triggers::OscTarget>(&family)) {
            collect.osc(osc->profile_id);
        } else if (const auto* midi = std::get_if<triggers::MidiTarget>(&family)) {
            collect.midi(midi->profile_id);
        } else if (const auto* http = std::get_if<triggers::HttpTarget>(&family)) {
            collect.http(http->profile_id);
        } else if (const auto* ma3 = std::get_if<triggers::Ma3Target>(&family)) {
            collect.add(ma3->profile_id, Kind::ma3_profile, Class::unresolved);
        } else if (const auto* qlab = std::get_if<triggers::QlabTarget>(&family)) {
            collect.add(qlab->profile_id, Kind::qlab_profile, Class::unresolved);
        } else if (const auto* resolume = std::get_if<triggers::ResolumeTarget>(&family)) {
            collect.add(resolume->profile_id, Kind::resolume_profile, Class::unresolved);
        }
    }
}

void condition_variables(std::vector<std::string>& ids, const std::optional<variables::CueCondition>& condition) {
    if (!condition) return;
    for (const auto& atomic : condition->conditions) ids.push_back(atomic.variable_id);
}

}  // namespace

bool media_path_found(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

MediaPathsFoundScope::MediaPathsFoundScope(const MediaPathsFound& found) : outer_(media_paths_found_before) {
    media_paths_found_before = &found;
}

MediaPathsFoundScope::~MediaPathsFoundScope() { media_paths_found_before = outer_; }

std::vector<DependencyItem> extract_dependencies_from_cue(const cue::Cue& cue, const project::ProjectFile& project,
                                                          bool embedded) {
    std::vector<DependencyItem> out;
    Collector collect(project, out);
    collect.media(cue.file_path);
    collect.media(cue.image_path);
    collect.media(cue.video_path);
    if (cue.audio_bus_id && !cue.audio_bus_id->empty()) collect.bus(*cue.audio_bus_id);
    if (cue.osc_target_profile_id && !cue.osc_target_profile_id->empty()) collect.osc(*cue.osc_target_profile_id);
    if (cue.midi_output_profile_id && !cue.midi_output_profile_id->empty()) collect.midi(*cue.midi_output_profile_id);
    if (cue.http_endpoint_profile_id && !cue.http_endpoint_profile_id->empty()) {
        collect.http(*cue.http_endpoint_profile_id);
    }
    for (const cue::TimelineMarker& marker : cue.markers) marker_profiles(collect, marker);

    std::vector<std::string> cue_ids;
    if (cue.target_cue_id) cue_ids.push_back(cue.target_cue_id->text);
    if (cue.call_target_cue_id) cue_ids.push_back(cue.call_target_cue_id->text);
    if (cue.flow_control) {
        if (const cue::CueId* jump = cue.flow_control->target_cue_id()) cue_ids.push_back(jump->text);
    }
    for (const cue::TimelineMarker& marker : cue.markers) {
        if (marker.trigger_cue_id && !marker.trigger_cue_id->text.empty()) cue_ids.push_back(marker.trigger_cue_id->text);
        for (const triggers::TriggerMapping& mapping : marker.resolved_trigger_mappings()) {
            if (!mapping.target) continue;
            if (const auto* internal = std::get_if<triggers::InternalCueTarget>(&mapping.target->family)) {
                cue_ids.push_back(internal->cue_id.text);
            }
        }
    }
    for (std::string& id : cue_ids) collect.internal_cue(std::move(id), embedded);

    std::vector<std::string> variable_ids;
    condition_variables(variable_ids, cue.start_condition);
    condition_variables(variable_ids, cue.continue_condition);
    condition_variables(variable_ids, cue.wait_until_condition);
    for (const variables::RuntimeAction& action : cue.runtime_actions) {
        if (const variables::RuntimeVariableId* id = action.variable_id()) variable_ids.push_back(*id);
    }
    for (const std::string& id : variable_ids) collect.variable(id);
    return out;
}

std::vector<DependencyItem> extract_dependencies_from_subtree(
    std::span<const std::reference_wrapper<const cue::Cue>> cues, const project::ProjectFile& project) {
    std::unordered_set<std::string_view> members;
    members.reserve(cues.size());
    for (const cue::Cue& cue : cues) members.insert(cue.id.text);
    std::vector<DependencyItem> out;
    for (const cue::Cue& cue : cues) {
        for (DependencyItem& item : extract_dependencies_from_cue(cue, project, true)) {
            if (item.kind == Kind::internal_cue && !members.contains(item.id)) item.classification = Class::referenced;
            out.push_back(std::move(item));
        }
    }
    return out;
}

std::vector<DependencyItem> extract_dependencies_from_preset_fields(const PropertyPresetFields& fields,
                                                                    const project::ProjectFile& project) {
    std::vector<DependencyItem> out;
    if (fields.audio_bus_id && *fields.audio_bus_id) Collector(project, out).bus(**fields.audio_bus_id);
    return out;
}

}  // namespace tiberlin::templates
