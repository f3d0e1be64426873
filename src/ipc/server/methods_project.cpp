// The project family: files, profiles and audio buses of the show. Each
// method reads its parameters, calls one engine operation and answers with
// its outcome; a refused request changes nothing.

#include <filesystem>
#include <optional>
#include <utility>

#include "audio/bus.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/project_load.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/snapshot_restore.hpp"
#include "ipc/server/cue_member_readers.hpp"
#include "ipc/server/methods.hpp"
#include "ipc/server/show_file_requests.hpp"
#include "json/json.hpp"
#include "project/autosave/autosave_file.hpp"
#include "util/result.hpp"

namespace tiberlin::ipc::server {

namespace {

Outcome project_new(MethodCall& call) {
    core::ReplacedShow replaced;  // freed once the lock is let go
    return call.run(Staged{.taken = call.engine().project_new(call.params().text("name"), &replaced),
                           .release = [](Result<project::ProjectMetadata>& created) {
                               // Its one refusal is the show lock, answered as the gate would.
                               if (!created) return Outcome::error(error_code::show_locked, std::move(created.error()));
                               return Outcome::value(json::to_value(*created));
                           }});
}

Outcome get_metadata(MethodCall& call) {
    const auto& metadata = call.engine().show().project_metadata();
    return Outcome::value(metadata ? json::to_value(*metadata) : json::Value());
}

// One kind of the show's profiles.
template <auto Profiles>
Outcome get_profiles(MethodCall& call) {
    return Outcome::value(json::to_value((call.engine().show().*Profiles)()));
}

constexpr const char* kMissingProfiles = "Missing profiles array";

// Every element must read, or nothing changes.
Outcome update_osc_target_profiles(MethodCall& call) {
    auto profiles = call.params().record<std::vector<cue::OscTargetProfile>>("profiles");
    if (!profiles) return Outcome::engine_error(kMissingProfiles);
    if (!*profiles) return Outcome::engine_error("Invalid OSC target profiles: " + profiles->error());
    return Outcome::from(call.engine().update_osc_target_profiles(std::move(**profiles)));
}

// The elements of `profiles` that qualify, in order. A missing or non-array
// `profiles` is refused rather than taken for an empty list, which would
// drop every profile of the show.
template <class T, class Qualify>
Outcome update_profiles_leniently(MethodCall& call, Qualify qualify,
                                  Result<void> (core::Engine::*update)(std::vector<T>)) {
    const json::Value* profiles = call.params().get("profiles");
    if (!profiles || !profiles->is_array()) return Outcome::engine_error(kMissingProfiles);
    std::vector<T> list;
    for (const json::Value& element : *profiles->as_array()) {
        if (std::optional<T> profile = qualify(Params(element))) list.push_back(std::move(*profile));
    }
    return Outcome::from((call.engine().*update)(std::move(list)));
}

Outcome update_midi_output_profiles(MethodCall& call) {
    auto qualify = [](const Params& element) -> std::optional<cue::MidiOutputProfile> {
        auto id = element.text("id");
        auto name = element.text("name");
        auto output_id = element.text("output_id");
        if (!id || !name || !output_id) return std::nullopt;
        return cue::MidiOutputProfile{std::move(*id), std::move(*name), std::move(*output_id),
                                      element.text("output_name")};
    };
    return update_profiles_leniently<cue::MidiOutputProfile>(call, qualify, &core::Engine::update_midi_output_profiles);
}

Outcome update_http_endpoint_profiles(MethodCall& call) {
    auto qualify = [](const Params& element) -> std::optional<cue::HttpEndpointProfile> {
        auto id = element.text("id");
        auto name = element.text("name");
        auto base_url = element.text("base_url");
        if (!id || !name || !base_url) return std::nullopt;
        std::vector<cue::HttpHeader> headers;
        if (const json::Value* list = element.get("headers")) headers = read_http_headers(*list);
        return cue::HttpEndpointProfile{std::move(*id), std::move(*name), std::move(*base_url), std::move(headers)};
    };
    return update_profiles_leniently<cue::HttpEndpointProfile>(call, qualify,
                                                               &core::Engine::update_http_endpoint_profiles);
}

// A list that does not read is refused with the reader's text; taking it
// for no buses would silently drop every bus of the show.
Outcome update_audio_buses(MethodCall& call) {
    const json::Value* buses = call.params().get("buses");
    auto read = json::from_value<std::vector<audio::AudioBus>>(buses ? *buses : json::Value());
    if (!read) return Outcome::invalid_params(std::move(read.error()));
    return Outcome::from(call.engine().update_audio_buses(std::move(*read)));
}

// The autosave files hold whole shows: they are read, and deleted, with the
// engine lock let go. Only requests change the folder: the request loop is
// here, and the autosaves asked for before are written (kAfterFileWork).
Outcome recovery_get_status(MethodCall& call) {
    return call.run(
        Staged{.taken = call.engine().environment().autosave_dir,
               .work = [](const std::optional<std::filesystem::path>& dir) { return core::recovery_status_in(dir); },
               .release = [](json::Value status) { return Outcome::value(std::move(status)); }});
}

Outcome recovery_discard(MethodCall& call) {
    return call.run(Staged{.taken = call.engine().environment().autosave_dir,
                           .work =
                               [](const std::optional<std::filesystem::path>& dir) {
                                   core::discard_autosave_files(dir);
                                   return core::previous_autosave_in(dir);
                               },
                           .commit =
                               [&call](std::optional<std::string> previous) {
                                   return Outcome::value(
                                       core::autosave_files_discarded(call.engine(), std::move(previous)));
                               }});
}

// The file is read and parsed, the media files its cues name looked at, and
// its list, index and rows, LTC counts and control cues' health rows built,
// without the engine lock; the show is replaced under it, and the old one
// freed once it is let go.
template <core::AutosaveGeneration Generation>
Outcome recovery_restore(MethodCall& call) {
    const std::optional<std::filesystem::path> dir = call.engine().environment().autosave_dir;
    core::ReplacedShow replaced;
    return call.run(Staged{.taken = core::take_whole_show_preparation(call.engine()),
                           .work =
                               [&dir](core::SnapshotPreparation& prepared) {
                                   Result<project::AutosaveFile> read = core::read_autosave_generation(dir, Generation);
                                   if (read) {
                                       prepared.records = read->project.cue_list.records();
                                       core::prepare_snapshot(prepared, &read->project);
                                   }
                                   return read;
                               },
                           .commit =
                               [&](core::SnapshotPreparation& prepared, Result<project::AutosaveFile>&& file) {
                                   if (!file) return Outcome::engine_error(std::move(file.error()));
                                   const core::FilesProbedScope scope(prepared.probed);
                                   return Outcome::value(core::restore_autosave_generation(
                                       call.engine(), std::move(*file), Generation, &replaced, &prepared));
                               },
                           // The old show and the preparation are freed with the engine let go.
                           .release = std::identity{}});
}

constexpr Method kProjectMethods[] = {
    {"project.get_http_endpoint_profiles", Gate::open, kUncorrelated,
     get_profiles<&core::ShowDocument::http_endpoint_profiles>},
    {"project.get_metadata", Gate::open, kUncorrelated, get_metadata},
    {"project.get_midi_output_profiles", Gate::open, kUncorrelated,
     get_profiles<&core::ShowDocument::midi_output_profiles>},
    {"project.get_osc_target_profiles", Gate::open, kUncorrelated,
     get_profiles<&core::ShowDocument::osc_target_profiles>},
    {"project.load", Gate::open, kUncorrelated, load_project_file, read_project_before_load, kAfterFileWork},
    {"project.new", Gate::open, kUncorrelated, project_new, nullptr, kAfterFileWork},
    {"project.save", Gate::open, kUncorrelated, save_project_file},
    {"project.update_audio_buses", Gate::show_lock, kUncorrelated, update_audio_buses},
    {"project.update_http_endpoint_profiles", Gate::show_lock, kUncorrelated, update_http_endpoint_profiles},
    {"project.update_midi_output_profiles", Gate::show_lock, kUncorrelated, update_midi_output_profiles},
    {"project.update_osc_target_profiles", Gate::show_lock, kUncorrelated, update_osc_target_profiles},
    {"recovery.discard", Gate::open, kUncorrelated, recovery_discard, nullptr, kAfterFileWork},
    {"recovery.get_status", Gate::open, kUncorrelated, recovery_get_status, nullptr, kAfterFileWork},
    {"recovery.restore_latest", Gate::open, kUncorrelated, recovery_restore<core::AutosaveGeneration::latest>, nullptr,
     kAfterFileWork},
    {"recovery.restore_previous", Gate::open, kUncorrelated, recovery_restore<core::AutosaveGeneration::previous>,
     nullptr, kAfterFileWork},
};

}  // namespace

MethodFamily project_methods() { return kProjectMethods; }

}  // namespace tiberlin::ipc::server
