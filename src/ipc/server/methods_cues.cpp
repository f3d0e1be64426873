// The cue family: creating, editing, moving and reading cues. Each method
// reads its parameters leniently, calls one engine editing operation and
// answers with its outcome; cue.update adds the edits that have operations
// of their own after its main one.

#include <fmt/format.h>

#include <unordered_map>

#include "core/engine/engine.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/cue_media_duration.hpp"
#include "cue/list.hpp"
#include "cue/record.hpp"
#include "cue/types/cue.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/server/cue_update_request.hpp"
#include "ipc/server/media_looks.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "util/bulk_arena.hpp"
#include "util/path_text.hpp"

namespace tiberlin::ipc::server {

namespace {

using cue::CueId;

// The created cues as the list holds them, each its record's text, which
// the engine state reuses: the reply borrows the texts and holds the records.
// A batch made in an arena writes the texts there too.
Outcome created_cues_reply(MethodCall& call, Result<std::vector<cue::CueRecordPtr>> records,
                           const std::shared_ptr<util::BulkArena>& arena = nullptr) {
    return call.run(
        Staged{.taken = std::move(records), .release = [&arena](Result<std::vector<cue::CueRecordPtr>>& records) {
                   if (!records) return Outcome::engine_error(std::move(records.error()));
                   auto held = std::make_shared<const std::vector<cue::CueRecordPtr>>(std::move(*records));
                   json::SplicedText text;
                   text.append("[");
                   for (const cue::CueRecordPtr& record : *held) {
                       if (text.size() > 1) text.append(",");
                       text.append_borrowed(arena ? record->state_text(arena) : record->state_text());
                   }
                   text.append("]");
                   text.keep(std::move(held));
                   return Outcome::rendered(std::move(text));
               }});
}

// The text elements of `ids`, others skipped.
std::vector<CueId> id_list(const Params& params) { return params.lenient_list<CueId>("ids"); }

// A placement text; `otherwise` for any other text or none.
cue::MovePosition placement(const Params& params, cue::MovePosition otherwise) {
    const auto text = params.text("position");
    if (text == "after") return cue::MovePosition::after;
    if (text == "inside") return cue::MovePosition::inside;
    if (text == "before") return cue::MovePosition::before;
    return otherwise;
}

// A media path that no file call could be handed whole refuses the request
// before anything changes.
std::optional<Outcome> refuse_path_text(std::string_view path) {
    if (auto checked = util::path_from_text(path); !checked) return Outcome::invalid_params(std::move(checked.error()));
    return std::nullopt;
}

std::optional<Outcome> refuse_media_path(const std::optional<std::string>& path) {
    return path ? refuse_path_text(*path) : std::nullopt;
}

std::optional<Outcome> refuse_media_path(const core::FieldChange<std::string>& change) {
    return change.sets() ? refuse_path_text(change.value()) : std::nullopt;
}

std::optional<Outcome> refuse_media_paths(const cue::Cue& cue) {
    for (const auto* path : {&cue.file_path, &cue.image_path, &cue.video_path}) {
        if (auto refused = refuse_media_path(*path)) return refused;
    }
    return std::nullopt;
}

// One cue of cue.create or of a cue.create_many batch. A cue type text
// outside the list gives none, or a group where `unknown_type_is_group`.
std::optional<core::CueCreateItem> create_item(const Params& params, bool unknown_type_is_group) {
    core::CueCreateItem item;
    item.name = params.text("name").value_or("Untitled");
    if (params.text("cue_type")) {
        auto read = json::from_value<cue::CueType>(*params.get("cue_type"));
        if (!read && !unknown_type_is_group) return std::nullopt;
        item.cue_type = read.value_or(cue::CueType::group);
    }
    item.parent_id = params.cue_id("parent_id");
    item.insert_after_id = params.cue_id("insert_after_id");
    item.insert_before_id = params.cue_id("insert_before_id");
    // "scene" is scene, any other text sequential, no text the engine's default.
    item.group_mode = params.spelled("group_mode", cue::GroupMode::sequential);
    item.media_field = core::media_field_for(item.cue_type);
    // A path given for a kind without media is dropped.
    if (item.media_field) item.media_path = params.text("file_path");
    return item;
}

// Audio and video cues take their length from the file: looked at before the
// engine lock is taken, as a file can be slow or large.
void probe_media_length(core::CueCreateItem& item) {
    if (item.cue_type != cue::CueType::audio && item.cue_type != cue::CueType::video) return;
    item.media_length_ms = core::cue_edit::media_length_ms(*item.media_path);
    item.media_probed = true;
}

struct CreateRead {
    std::optional<core::CueCreateItem> item;
    MediaLooks looks;
};

std::any read_create(const Params& params) {
    CreateRead read{create_item(params, false), {}};
    std::optional<core::CueCreateItem>& item = read.item;
    if (item && item->media_path && !refuse_media_path(item->media_path)) {
        probe_media_length(*item);
        read.looks.look_at(*item->media_path, item->cue_type == cue::CueType::audio);
    }
    return read;
}

Outcome create(MethodCall& call) {
    auto& read = *std::any_cast<CreateRead>(&call.prepared());
    auto& item = read.item;
    if (!item) return Outcome::invalid_params(fmt::format("Invalid cue_type: {}", *call.params().text("cue_type")));
    if (auto refused = refuse_media_path(item->media_path)) return std::move(*refused);
    const core::FilesProbedScope looked(read.looks.probed, &read.looks.versions);
    if (item->media_path) return Outcome::from(call.engine().cue_create_with_media(*item), as_json);
    return Outcome::value(json::to_value(call.engine().cue_create_advanced_with_group_mode(*item)));
}

// cue.create_many's items as read before the engine lock is taken, with
// their media files already looked at.
struct CreateManyItems {
    std::vector<core::CueCreateItem> items;
    MediaLooks looks;
    std::optional<std::string> invalid;  // the text of a -32602 refusal
    // For a large batch: where its records will be made, touched already.
    std::shared_ptr<util::BulkArena> arena;
};

std::any read_create_many(const Params& params) {
    CreateManyItems read;
    const json::Value* items = params.get("items");
    if (!items || !items->is_array()) {
        read.invalid = "items array required";
        return read;
    }
    read.items.reserve(items->as_array()->size());
    // One look per file, however many items name it.
    std::unordered_map<std::string, std::optional<std::uint64_t>> lengths;
    // In a batch an unknown kind makes a group, without error.
    for (const json::Value& element : *items->as_array()) {
        core::CueCreateItem item = *create_item(Params(element), true);
        if (item.media_path) {
            if (auto checked = util::path_from_text(*item.media_path); !checked) {
                read.invalid = std::move(checked.error());
                return read;
            }
            if (item.cue_type == cue::CueType::audio || item.cue_type == cue::CueType::video) {
                auto [known, fresh] = lengths.try_emplace(*item.media_path);
                if (fresh) known->second = core::cue_edit::media_length_ms(*item.media_path);
                item.media_probed = true;
                item.media_length_ms = known->second;
            }
            read.looks.look_at(*item.media_path, item.cue_type == cue::CueType::audio);
        }
        read.items.push_back(std::move(item));
    }
    if (read.items.size() >= core::kBatchArenaItems) {
        // The records' room, touched here, where the engine lock is not
        // held: making them under it then takes no page fault.
        read.arena = std::make_shared<util::BulkArena>(read.items.size() * (sizeof(cue::CueRecord) + 64));
        read.arena->touch();
    }
    return read;
}

Outcome create_many(MethodCall& call) {
    auto* read = std::any_cast<CreateManyItems>(&call.prepared());
    if (read->invalid) return Outcome::invalid_params(std::move(*read->invalid));
    // Through every slice: the lock is let go between them, never the thread.
    const core::FilesProbedScope looked(read->looks.probed, &read->looks.versions);
    Result<core::CueCreateBatch> batch =
        core::CueCreateBatch::begin(call.engine(), std::move(read->items), read->arena);
    if (!batch) return Outcome::engine_error(std::move(batch.error()));
    apply_in_slices(call, *batch, core::kBatchSliceItems);
    return created_cues_reply(call, batch->finish(call.engine()), read->arena);
}

std::any read_delete_many(const Params& params) { return id_list(params); }

Outcome delete_many(MethodCall& call) {
    auto* ids = std::any_cast<std::vector<CueId>>(&call.prepared());
    Result<core::CueDeleteBatch> batch = core::CueDeleteBatch::begin_many(call.engine(), *ids);
    if (!batch) return Outcome::engine_error(std::move(batch.error()));
    apply_in_slices(call, *batch, core::kBatchSliceItems);
    batch->finish(call.engine());
    return Outcome::null();
}

Outcome duplicate_subtree(MethodCall& call) {
    auto id = call.params().cue_id("id");
    if (!id) return Outcome::invalid_params("Missing id");
    // The copies are the reply's own: writing a large subtree out must not
    // hold up the tick and the cues it runs.
    return call.run(Staged{
        .taken = call.engine().duplicate_cue_subtree(*id),
        .release = [](Result<std::vector<cue::Cue>>& copies) { return Outcome::from(std::move(copies), as_json); }});
}

// The copies are made without the engine lock and put in the list a slice
// at a time; the reply is written once the lock is let go.
Outcome copies_reply(MethodCall& call, Result<core::CueCopyBatch> batch) {
    if (!batch) return Outcome::engine_error(std::move(batch.error()));
    call.run(Staged{.taken = &*batch, .work = [](core::CueCopyBatch* copies) { copies->build(); }});
    apply_in_slices(call, *batch, core::kBatchSliceItems);
    return created_cues_reply(call, batch->finish(call.engine()));
}

Outcome duplicate_many(MethodCall& call) {
    std::vector<CueId> ids = id_list(call.params());
    if (ids.empty()) return Outcome::invalid_params("Missing ids");
    return copies_reply(call, core::CueCopyBatch::begin_duplicate(call.engine(), ids));
}

Outcome group_from_selection(MethodCall& call) {
    return Outcome::from(
        call.engine().group_from_selection(id_list(call.params()), call.params().text("name").value_or("Group")),
        as_json);
}

Outcome ungroup(MethodCall& call) {
    auto id = call.params().cue_id("id");
    if (!id) return Outcome::invalid_params("Missing id");
    return Outcome::from(call.engine().ungroup_cue(*id), as_json);
}

Outcome move(MethodCall& call) {
    const Params& params = call.params();
    auto cue_id = params.cue_id("cue_id");
    auto target_id = params.cue_id("target_id");
    if (!cue_id || !target_id) return Outcome::invalid_params("Missing cue_id or target_id");
    return Outcome::from(
        call.engine().cue_move_structural(*cue_id, *target_id, placement(params, cue::MovePosition::before)));
}

Outcome move_many(MethodCall& call) {
    const std::string direction = call.params().text("direction").value_or("up");
    return Outcome::from(call.engine().move_many_cues(id_list(call.params()), direction));
}

Outcome move_many_to_target(MethodCall& call) {
    const Params& params = call.params();
    std::vector<CueId> ids = id_list(params);
    auto target_id = params.cue_id("target_id");
    if (ids.empty() || !target_id) return Outcome::invalid_params("Missing target_id or ids");
    return Outcome::from(
        call.engine().move_many_cues_to_target(ids, *target_id, placement(params, cue::MovePosition::before)));
}

// cue.paste's clipboard, read before the engine lock is taken.
struct PastedCues {
    std::vector<cue::Cue> cues;
    std::optional<Outcome> refusal;
};

std::any read_paste(const Params& params) {
    PastedCues read;
    read.cues = params.lenient_list<cue::Cue>("cues");
    if (read.cues.empty()) {
        read.refusal = Outcome::invalid_params("Missing cues");
        return read;
    }
    for (const cue::Cue& cue : read.cues) {
        if (auto refused = refuse_media_paths(cue)) {
            read.refusal = std::move(*refused);
            break;
        }
    }
    return read;
}

Outcome paste(MethodCall& call) {
    const Params& params = call.params();
    auto* read = std::any_cast<PastedCues>(&call.prepared());
    if (read->refusal) return std::move(*read->refusal);
    return copies_reply(
        call, core::CueCopyBatch::begin_paste(call.engine(), std::move(read->cues), params.cue_id("target_id"),
                                              placement(params, cue::MovePosition::after)));
}

// The quick patch: every property left alone when missing or mistyped.
core::CuePropertyPatch property_patch(const Params& params) {
    core::CuePropertyPatch patch;
    if (auto volume = params.real32("volume")) patch.volume = *volume;
    patch.fade_in_ms = params.unsigned_integer("fade_in_ms");
    patch.fade_out_ms = params.unsigned_integer("fade_out_ms");
    patch.pre_wait_ms = params.unsigned_integer("pre_wait_ms");
    patch.post_wait_ms = params.unsigned_integer("post_wait_ms");
    patch.continue_mode = params.spelled("continue_mode", cue::ContinueMode::manual);
    patch.notes = params.text("notes");
    patch.collapsed = params.boolean("collapsed");
    // Absent leaves the bus; a text sets it; anything else clears it.
    if (params.get("audio_bus_id")) {
        auto bus = params.text("audio_bus_id");
        patch.audio_bus_id =
            bus ? core::FieldChange<std::string>::set(std::move(*bus)) : core::FieldChange<std::string>::clear();
    }
    return patch;
}

Outcome apply_properties(MethodCall& call) {
    auto id = call.params().cue_id("id");
    if (!id) return Outcome::invalid_params("Missing id");
    return Outcome::from(call.engine().apply_properties_to_cue(*id, property_patch(call.params())));
}

Outcome apply_properties_many(MethodCall& call) {
    std::vector<CueId> ids = id_list(call.params());
    if (ids.empty()) return Outcome::invalid_params("Missing ids");
    return Outcome::from(call.engine().apply_properties_to_cues(ids, property_patch(call.params())));
}

// A follow-up edit's failure does not change the answer; it is logged.
void follow_up(std::string_view what, const Result<void>& outcome) {
    if (outcome) return;
    diagnostics::logger("tiberlin::ipc::server")->warn("cue.update follow-up {} failed: {}", what, outcome.error());
}

struct UpdateRead {
    core::CueUpdateMediaLengths lengths;
    MediaLooks looks;
};

// The media files a cue.update names, measured and looked at before the
// engine lock is taken. The cue's kind is known only under the lock: every
// usable path is looked at, and the edit takes what its cue has use for.
std::any read_update(const Params& params) {
    UpdateRead read;
    core::CueUpdateMediaLengths& lengths = read.lengths;
    if (auto path = params.text("file_path"); path && !refuse_path_text(*path)) {
        lengths.file_length_ms = core::cue_edit::media_length_ms(*path);
        lengths.file_probed = true;
        read.looks.look_at(*path, true);
    }
    if (auto path = params.text("video_path"); path && !refuse_path_text(*path)) {
        lengths.video_length_ms = core::cue_edit::media_length_ms(*path);
        lengths.video_probed = true;
        read.looks.look_at(*path, false);
    }
    if (auto path = params.text("image_path"); path && !refuse_path_text(*path)) read.looks.look_at(*path, false);
    return read;
}

// Every update checks the readiness its cue's files give it. The files the
// update does not name are known only under the lock: they are looked at
// with the lock let go once (the tick may run meanwhile, no other request),
// and a path the cue no longer has by then is simply looked at again.
void look_at_own_files(MethodCall& call, const CueId& id, MediaLooks& looks) {
    std::vector<std::pair<std::string, bool>> own;  // path, whether an audio cue's
    if (const cue::Cue* cue = call.engine().get_cue(id)) {
        const bool audio = cue->cue_type == cue::CueType::audio;
        for (const auto& [path, of_audio] : {std::pair{&cue->file_path, audio}, std::pair{&cue->video_path, false},
                                             std::pair{&cue->image_path, false}}) {
            if (*path && !(*path)->empty() && !looks.probed.contains(**path)) own.emplace_back(**path, of_audio);
        }
    }
    if (own.empty()) return;
    call.run(Staged{.taken = std::move(own), .work = [&looks](const std::vector<std::pair<std::string, bool>>& own) {
                        for (const auto& [path, of_audio] : own) looks.look_at(path, of_audio);
                    }});
}

Outcome update(MethodCall& call) {
    const Params& params = call.params();
    auto id = params.cue_id("id");
    if (!id) return Outcome::invalid_params("Missing id");
    auto& read = *std::any_cast<UpdateRead>(&call.prepared());
    look_at_own_files(call, *id, read.looks);
    core::Engine& engine = call.engine();

    // A new beat grid is merged into the one the cue has now.
    std::optional<cue::BeatGrid> current_grid;
    if (const cue::Cue* cue = engine.get_cue(*id)) current_grid = cue->beat_grid;
    CueUpdateRequest request = read_cue_update(params, current_grid ? &*current_grid : nullptr);
    // Both read the same members: a path the update sets is one looked at.
    request.update.media_lengths = read.lengths;
    for (const auto* change : {&request.update.file_path, &request.update.image_path, &request.update.video_path}) {
        if (auto refused = refuse_media_path(*change)) return std::move(*refused);
    }
    const core::FilesProbedScope looked(read.looks.probed, &read.looks.versions);

    if (auto main = engine.cue_update_full_with_conditions(*id, request.update); !main) {
        return Outcome::engine_error(std::move(main.error()));
    }
    if (request.timecode_metadata) {
        follow_up("timecode_metadata", engine.cue_update_timecode_metadata(*id, std::move(*request.timecode_metadata)));
    }
    if (request.ltc_output) follow_up("ltc_output", engine.cue_update_ltc_output(*id, std::move(*request.ltc_output)));
    if (request.phrases) follow_up("phrases", engine.cue_update_phrases(*id, std::move(*request.phrases)));
    if (request.audio_channel_map) {
        follow_up("audio_channel_map", engine.cue_update_audio_channel_map(*id, std::move(*request.audio_channel_map)));
    }
    return Outcome::null();
}

// Every failure here, the engine's refusals too, is an invalid-params error.
Outcome audio_channels_set(MethodCall& call) {
    const Params& params = call.params();
    auto id = params.cue_id("id");
    if (!id) return Outcome::invalid_params("Missing cue id");
    std::optional<std::vector<cue::AudioChannelRoute>> routing;
    if (const json::Value* given = params.get("audio_channel_map"); given && !given->is_null()) {
        auto read = json::from_value<std::vector<cue::AudioChannelRoute>>(*given);
        if (!read) return Outcome::invalid_params(fmt::format("Invalid channel controls: {}", read.error()));
        routing = std::move(*read);
    }
    if (auto set = call.engine().cue_update_audio_channel_map(*id, std::move(routing)); !set)
        return Outcome::invalid_params(std::move(set.error()));
    return Outcome::value(json::Value::object({{"ok", true}}));
}

constexpr Method kCueMethods[] = {
    {"cue.apply_properties", Gate::show_lock, kUncorrelated, apply_properties},
    {"cue.apply_properties_many", Gate::show_lock, kUncorrelated, apply_properties_many},
    {"cue.audio_channels.set", Gate::open, kUncorrelated, audio_channels_set},
    {"cue.create", Gate::show_lock, kUncorrelated, create, read_create},
    {"cue.create_many", Gate::show_lock, kUncorrelated, create_many, read_create_many},
    {"cue.delete", Gate::show_lock, kUncorrelated, engine_does_to<&core::Engine::cue_delete, &Params::cue_id>},
    {"cue.delete_many", Gate::show_lock, kUncorrelated, delete_many, read_delete_many},
    {"cue.duplicate_many", Gate::show_lock, kUncorrelated, duplicate_many},
    {"cue.duplicate_subtree", Gate::show_lock, kUncorrelated, duplicate_subtree},
    {"cue.group_from_selection", Gate::show_lock, kUncorrelated, group_from_selection},
    {"cue.move", Gate::show_lock, kUncorrelated, move},
    {"cue.move_many", Gate::show_lock, kUncorrelated, move_many},
    {"cue.move_many_to_target", Gate::show_lock, kUncorrelated, move_many_to_target},
    {"cue.paste", Gate::show_lock, kUncorrelated, paste, read_paste},
    {"cue.ungroup", Gate::show_lock, kUncorrelated, ungroup},
    {"cue.update", Gate::show_lock, kUncorrelated, update, read_update},
};

}  // namespace

MethodFamily cue_methods() { return kCueMethods; }

}  // namespace tiberlin::ipc::server
