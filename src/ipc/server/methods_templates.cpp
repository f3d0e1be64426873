// The template family: the user's template library, applying templates to
// the show and previewing what an apply would do.

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/templates/template_media.hpp"
#include "cue/id.hpp"
#include "ipc/server/media_looks.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "template/dependencies.hpp"
#include "template/preview.hpp"
#include "template/template_record.hpp"

namespace tiberlin::ipc::server {

namespace {

// `cue_ids` only has to be there: an array gives its texts, any other value
// no cues at all.
std::optional<std::vector<cue::CueId>> template_cue_id_list(const Params& params) {
    if (!params.get("cue_ids")) return std::nullopt;
    return params.lenient_list<cue::CueId>("cue_ids");
}

// What the three capture methods read besides the cue.
struct TemplateDescription {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> category;
    std::vector<std::string> tags;
};

TemplateDescription template_description_of(const Params& params, std::string_view default_name) {
    return TemplateDescription{params.text("name").value_or(std::string(default_name)), params.text("description"),
                               params.text("category"), params.lenient_list<std::string>("tags")};
}

// The media files a template method looks at are known under the lock (in
// the library, or in the show for a capture): they are copied out, looked at
// with the lock let go once (the tick may run meanwhile, no other request),
// and the lock taken again. A path no longer named by then is left to the
// engine's own look, under the lock as before.
template <class Files, class Look>
void look_with_lock_let_go(MethodCall& call, const Files& files, Look&& look) {
    call.run(Staged{.taken = maybe_work(!files.empty(), &files), .work = [&](const Files* all) {
                        for (const auto& file : *all) look(file);
                    }});
}

// An apply checks the readiness of the cues it makes: the file each takes it
// from is looked at first, an audio file's version too.
MediaLooks template_readiness_looks(MethodCall& call, std::string_view template_id) {
    std::vector<core::TemplateMediaFile> files = call.engine().template_media_files(template_id);
    std::erase_if(files, [](const core::TemplateMediaFile& file) { return !file.readiness; });
    MediaLooks looks;
    look_with_lock_let_go(call, files,
                          [&](const core::TemplateMediaFile& file) { looks.look_at(file.path, file.audio); });
    return looks;
}

// A dependency summary classifies each media path by whether it is there.
templates::MediaPathsFound paths_found(MethodCall& call, const std::vector<std::string>& paths) {
    templates::MediaPathsFound found;
    look_with_lock_let_go(call, paths, [&](const std::string& path) {
        if (auto [seen, fresh] = found.try_emplace(path); fresh) seen->second = templates::media_path_found(path);
    });
    return found;
}

// What a preview classifies: every media path the template names but an
// empty one.
templates::MediaPathsFound template_paths_found(MethodCall& call, std::string_view template_id) {
    std::vector<std::string> paths;
    for (core::TemplateMediaFile& file : call.engine().template_media_files(template_id)) {
        if (!file.path.empty()) paths.push_back(std::move(file.path));
    }
    return paths_found(call, paths);
}

Outcome template_create_default(MethodCall& call) {
    return Outcome::from(call.engine().create_default_templates(), as_json);
}

// A cue template, or a group template with the cue's subtree, captured
// with the media it names looked at first.
template <bool Group>
Outcome template_capture(MethodCall& call) {
    auto id = call.params().cue_id("cue_id");
    if (!id) return Outcome::invalid_params("Missing cue_id");
    TemplateDescription d = template_description_of(call.params(), Group ? "New Group Template" : "New Template");
    const templates::MediaPathsFound found = paths_found(call, call.engine().capture_media_paths(*id, Group));
    const templates::MediaPathsFoundScope looked(found);
    core::Engine& engine = call.engine();
    const auto capture =
        Group ? &core::Engine::create_group_template_from_cue : &core::Engine::create_cue_template_from_cue;
    return Outcome::from(
        (engine.*capture)(*id, std::move(d.name), std::move(d.description), std::move(d.category), std::move(d.tags)),
        as_json);
}

Outcome template_create_preset_from_cue(MethodCall& call) {
    auto cue_id = call.params().cue_id("cue_id");
    if (!cue_id) return Outcome::invalid_params("Missing cue_id");
    const std::vector<std::string> field_names = call.params().lenient_list<std::string>("field_names");
    TemplateDescription d = template_description_of(call.params(), "New Preset");
    return Outcome::from(call.engine().create_property_preset_from_cue(std::move(*cue_id), field_names,
                                                                       std::move(d.name), std::move(d.description),
                                                                       std::move(d.category), std::move(d.tags)),
                         as_json);
}

Outcome template_rename(MethodCall& call) {
    auto id = call.params().text("id");
    auto name = call.params().text("name");
    if (!id || !name) return Outcome::invalid_params("Missing id or name");
    return Outcome::from(call.engine().rename_template(*id, std::move(*name)), as_json);
}

// The template and target cue of the cue and group methods.
struct TemplatePlacement {
    std::string template_id;
    cue::CueId cue_id;
};

std::optional<TemplatePlacement> template_placement_of(const Params& params) {
    auto template_id = params.text("template_id");
    auto cue_id = params.cue_id("cue_id");
    if (!template_id || !cue_id) return std::nullopt;
    return TemplatePlacement{std::move(*template_id), std::move(*cue_id)};
}

constexpr const char* kMissingTemplateOrCue = "Missing template_id or cue_id";
constexpr const char* kMissingTemplateOrCueIds = "Missing template_id or cue_ids";

// A cue template, or a group template, applied at the cue.
template <auto Apply>
Outcome template_apply(MethodCall& call) {
    auto p = template_placement_of(call.params());
    if (!p) return Outcome::invalid_params(kMissingTemplateOrCue);
    const MediaLooks looks = template_readiness_looks(call, p->template_id);
    const core::FilesProbedScope looked(looks.probed, &looks.versions);
    return Outcome::from((call.engine().*Apply)(p->template_id, p->cue_id), as_json);
}

Outcome template_apply_preset(MethodCall& call) {
    auto template_id = call.params().text("template_id");
    auto cue_ids = template_cue_id_list(call.params());
    if (!template_id || !cue_ids) return Outcome::invalid_params(kMissingTemplateOrCueIds);
    return Outcome::from(call.engine().apply_property_preset(*template_id, *cue_ids));
}

// What applying a cue template, or a group template, at the cue would do,
// with the media paths the template names looked at first.
template <bool Group>
Outcome template_preview(MethodCall& call) {
    auto p = template_placement_of(call.params());
    if (!p) return Outcome::invalid_params(kMissingTemplateOrCue);
    const templates::MediaPathsFound found = template_paths_found(call, p->template_id);
    const templates::MediaPathsFoundScope looked(found);
    const auto preview =
        Group ? &core::Engine::preview_apply_group_template : &core::Engine::preview_apply_cue_template;
    return Outcome::from((call.engine().*preview)(p->template_id, p->cue_id), as_json);
}

Outcome template_preview_preset(MethodCall& call) {
    auto template_id = call.params().text("template_id");
    auto cue_ids = template_cue_id_list(call.params());
    if (!template_id || !cue_ids) return Outcome::invalid_params(kMissingTemplateOrCueIds);
    return Outcome::from(call.engine().preview_apply_property_preset(*template_id, *cue_ids), as_json);
}

// A library edit's file is written once the engine lock is let go.
constexpr Method kTemplateMethods[] = {
    {"template.list", Gate::open, kUncorrelated, engine_answers<&core::Engine::template_library>},
    {"template.create_default", Gate::show_lock, kUncorrelated, written_after_unlock<template_create_default>},
    {"template.create_cue_from_cue", Gate::show_lock, kUncorrelated, written_after_unlock<template_capture<false>>},
    {"template.create_group_from_cue", Gate::show_lock, kUncorrelated, written_after_unlock<template_capture<true>>},
    {"template.create_property_preset_from_cue", Gate::show_lock, kUncorrelated,
     written_after_unlock<template_create_preset_from_cue>},
    {"template.rename", Gate::show_lock, kUncorrelated, written_after_unlock<template_rename>},
    {"template.delete", Gate::show_lock, kUncorrelated,
     written_after_unlock<engine_does_to<&core::Engine::delete_template>>},
    {"template.apply_cue", Gate::show_lock, kUncorrelated, template_apply<&core::Engine::apply_cue_template>},
    {"template.apply_group", Gate::show_lock, kUncorrelated, template_apply<&core::Engine::apply_group_template>},
    {"template.apply_property_preset", Gate::show_lock, kUncorrelated, template_apply_preset},
    {"template.preview_apply_cue", Gate::open, kUncorrelated, template_preview<false>},
    {"template.preview_apply_group", Gate::open, kUncorrelated, template_preview<true>},
    {"template.preview_apply_property_preset", Gate::open, kUncorrelated, template_preview_preset},
};

}  // namespace

MethodFamily template_methods() { return kTemplateMethods; }

}  // namespace tiberlin::ipc::server
