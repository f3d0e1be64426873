// The media family: the folders searched for missing files, recovery plans,
// and relinking media paths, alone, by file, in batches or all that can be
// found. Each method reads its parameters, calls one engine operation and
// answers with its outcome; a refused request changes nothing.

#include <fmt/format.h>

#include <filesystem>
#include <unordered_map>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/media_relink.hpp"
#include "core/engine/show/show_document.hpp"
#include "ipc/server/dispatcher.hpp"
#include "ipc/server/media_looks.hpp"
#include "ipc/server/methods.hpp"
#include "ipc/server/relink_updates.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "media/recovery/path_resolution.hpp"
#include "media/recovery/recovery_plan.hpp"

namespace tiberlin::ipc::server {

namespace {

json::Value relink_count(const std::vector<cue::CueId>& affected) {
    return json::Value::object({{"affected", affected.size()}});
}

Outcome set_search_roots(MethodCall& call) {
    const json::Value* paths = call.params().get("paths");
    if (!paths || !paths->is_array()) return Outcome::invalid_params("Missing or invalid paths");
    core::set_media_search_roots(call.engine(), call.params().lenient_list<std::string>("paths"));
    return Outcome::value(json::Value::object({{"roots", json::to_value(core::media_search_roots(call.engine()))}}));
}

// What a recovery plan needs of the show, taken under the engine lock: the
// cues (a shared copy, one pointer) and where to search. The plan itself
// reads the disk, without the lock and without holding up the requests
// behind it.
struct RecoveryPlanView {
    cue::CueRecords cues;
    media::MediaSearchContext context;
};

RecoveryPlanView recovery_plan_view(const core::Engine& engine) {
    return {engine.show().cue_list().cues(), core::media_search_context(engine)};
}

// Whether the path named by the parameter is an existing file (or folder),
// looked at before the engine lock is taken; none without the parameter.
template <bool (*Exists)(const std::filesystem::path&)>
std::any look_at_path(const Params& params, std::string_view name) {
    auto path = params.text(name);
    if (!path) return {};
    return Exists(std::filesystem::path(*path));
}

std::any look_at_anchor(const Params& params) { return look_at_path<media::is_existing_file>(params, "path"); }
std::any look_at_folder(const Params& params) { return look_at_path<media::is_existing_folder>(params, "folder"); }

Outcome compute_recovery_plan(MethodCall& call) {
    auto cue_id = call.params().text("cue_id");
    auto path = call.params().text("path");
    if (!cue_id) return Outcome::invalid_params("Missing cue_id");
    if (!path) return Outcome::invalid_params("Missing path");
    const auto* exists = std::any_cast<bool>(&call.prepared());
    if (!exists || !*exists) return Outcome::engine_error(fmt::format("Anchor file does not exist: {}", *path));
    return Outcome::later([anchor_cue_id = std::move(*cue_id), anchor = std::filesystem::path(std::move(*path)),
                           view = recovery_plan_view(call.engine())](const EngineHandle&, const std::stop_token&) {
        return Outcome::value(media::media_recovery_plan_value(
            media::build_media_recovery_plan(anchor_cue_id, anchor, view.cues, view.context)));
    });
}

Outcome compute_recovery_plan_from_folder(MethodCall& call) {
    auto folder = call.params().text("folder");
    if (!folder) return Outcome::invalid_params("Missing folder");
    const auto* exists = std::any_cast<bool>(&call.prepared());
    if (!exists || !*exists) return Outcome::engine_error(fmt::format("Selected folder does not exist: {}", *folder));
    return Outcome::later(
        [chosen = std::filesystem::path(std::move(*folder)), view = recovery_plan_view(call.engine()),
         anchor_id = call.engine().environment().ids->new_id()](const EngineHandle&, const std::stop_token&) {
            return Outcome::value(media::media_recovery_plan_value(
                media::build_media_recovery_plan_from_folder(chosen, view.cues, view.context, anchor_id)));
        });
}

std::optional<media::MediaPathField> field_of(const Params& params) {
    auto text = params.text("field");
    return text ? media::media_path_field_from_text(*text) : std::nullopt;
}

// Relink updates as read before the engine lock is taken, or the text that
// refuses them, with the new files looked at.
struct RelinkOrders {
    Result<std::vector<core::MediaRelinkUpdate>> updates;
    MediaLooks looks;
};

// The update's new file, as the cue's readiness will look at it.
void look_at_new_file(MediaLooks& looks, const core::MediaRelinkUpdate& update) {
    if (update.path) looks.look_at(*update.path, update.field == media::MediaPathField::file_path);
}

// The new files' facts and looks, taken before the engine lock, once per
// path however many updates name it.
void probe_new_files(RelinkOrders& orders) {
    if (!orders.updates) return;
    std::unordered_map<std::string, core::MediaFileFacts> seen;
    for (core::MediaRelinkUpdate& update : *orders.updates) {
        if (!update.path) continue;
        auto [facts, fresh] = seen.try_emplace(*update.path);
        if (fresh) facts->second = core::probe_media_file_facts(*update.path);
        update.probed = facts->second;
        look_at_new_file(orders.looks, update);
    }
}

// media.apply_recovery_plan's updates, applied as cue.relink_media_many's are.
std::any read_recovery_plan(const Params& params) {
    const json::Value* updates = params.get("updates");
    if (!updates || !updates->is_array()) return RelinkOrders{fail("Missing or invalid updates"), {}};
    std::vector<core::MediaRelinkUpdate> list;
    const json::Value::Array& elements = *updates->as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Params element(elements[i]);
        auto cue_id = element.text("cue_id");
        auto field = field_of(element);
        if (!cue_id || !field) {
            return RelinkOrders{fail(fmt::format("Invalid update at index {}: cue_id and field are required", i)), {}};
        }
        list.push_back({cue::CueId(std::move(*cue_id)), element.text("path"), *field});
    }
    RelinkOrders orders{std::move(list), {}};
    probe_new_files(orders);
    return orders;
}

// The updates applied a slice at a time, letting whoever waits for the
// engine lock (the tick) have it in between; one journal entry. The cues'
// readiness takes the looks made before the lock.
Outcome relinks_in_slices(MethodCall& call, std::vector<core::MediaRelinkUpdate> updates, const MediaLooks& looks,
                          std::string_view command, std::string_view label) {
    const core::FilesProbedScope looked(looks.probed, &looks.versions);
    Result<core::MediaRelinkBatch> batch =
        core::MediaRelinkBatch::begin(call.engine(), std::move(updates), command, label);
    if (!batch) return Outcome::engine_error(std::move(batch.error()));
    apply_in_slices(call, *batch, core::kBatchSliceItems);
    return Outcome::value(relink_count(batch->finish(call.engine())));
}

// The new file, looked at once before the engine lock is taken, however
// many cues name the old one.
struct IntelligentRead {
    std::optional<core::MediaFileFacts> facts;
    MediaLooks looks;
};

std::any probe_intelligent_path(const Params& params) {
    IntelligentRead read;
    if (auto path = params.text("path")) {
        read.facts = core::probe_media_file_facts(*path);
        read.looks.look_at(*path, field_of(params) == media::MediaPathField::file_path);
    }
    return read;
}

Outcome relink_intelligent(MethodCall& call) {
    auto cue_id = call.params().cue_id("cue_id");
    if (!cue_id) return Outcome::invalid_params("Missing cue_id");
    auto field = field_of(call.params());
    if (!field) return Outcome::invalid_params("Missing or invalid field");
    const auto& read = *std::any_cast<IntelligentRead>(&call.prepared());
    Result<std::vector<core::MediaRelinkUpdate>> updates = core::intelligent_relink_updates(
        call.engine(), std::move(*cue_id), *field, call.params().text("path"), read.facts);
    if (!updates) return Outcome::engine_error(std::move(updates.error()));
    return relinks_in_slices(call, std::move(*updates), read.looks, "cue.relink_media_many", "Relink media");
}

// The folders are searched without the engine lock and without holding up
// the requests behind this one; what was found is applied under the lock.
Outcome resolve_missing_media(MethodCall& call) {
    Result<core::MissingMediaSearch> search = core::begin_missing_media_search(call.engine());
    if (!search) return Outcome::engine_error(std::move(search.error()));
    return Outcome::later([search = std::move(*search)](const EngineHandle& handle, const std::stop_token& stop) {
        const core::MissingMediaFound found = core::search_missing_media(search, stop);
        MediaLooks looks;
        for (const auto& relink : found.relinks) look_at_new_file(looks, relink.update);
        const std::unique_lock turn = between_requests();
        // The relinked cues' readiness takes the looks, through every slice.
        const core::FilesProbedScope looked(looks.probed, &looks.versions);
        std::optional<EngineGuard> engine(lock_engine(handle));
        Result<core::MissingMediaRelinks> relinks = core::missing_media_relinks(**engine, found);
        if (!relinks) return Outcome::engine_error(std::move(relinks.error()));
        if (!relinks->updates.empty()) {
            Result<core::MediaRelinkBatch> batch = core::MediaRelinkBatch::begin(
                **engine, std::move(relinks->updates), "cue.relink_media_many", "Relink media");
            if (!batch) return Outcome::engine_error(std::move(batch.error()));
            // A slice at a time: the tick has the lock in between, no
            // request does (the turn is held).
            for (;;) {
                batch->apply(**engine, core::kBatchSliceItems);
                if (batch->done()) break;
                engine.reset();
                engine.emplace(lock_engine(handle));
            }
            batch->finish(**engine);
        }
        return Outcome::value(json::Value::object({{"resolved", relinks->summary.resolved},
                                                   {"missing", relinks->summary.missing},
                                                   {"ambiguous", relinks->summary.ambiguous}}));
    });
}

std::any read_relink_many(const Params& params) {
    RelinkOrders orders{read_relink_updates(params.get("updates")), {}};
    probe_new_files(orders);
    return orders;
}

Outcome relink_many(MethodCall& call, std::string_view command, std::string_view label) {
    auto* orders = std::any_cast<RelinkOrders>(&call.prepared());
    if (!orders->updates) return Outcome::invalid_params(orders->updates.error());
    return relinks_in_slices(call, std::move(*orders->updates), orders->looks, command, label);
}

Outcome relink_media_many(MethodCall& call) { return relink_many(call, "cue.relink_media_many", "Relink media"); }
Outcome replace_media_many(MethodCall& call) { return relink_many(call, "cue.replace_media_many", "Replace media"); }

constexpr Method kMediaMethods[] = {
    {"cue.relink_media_many", Gate::show_lock, kUncorrelated, relink_media_many, read_relink_many},
    {"cue.replace_media_many", Gate::show_lock, kUncorrelated, replace_media_many, read_relink_many},
    {"media.apply_recovery_plan", Gate::open, kUncorrelated, relink_media_many, read_recovery_plan},
    {"media.compute_recovery_plan", Gate::open, kUncorrelated, compute_recovery_plan, look_at_anchor},
    {"media.compute_recovery_plan_from_folder", Gate::open, kUncorrelated, compute_recovery_plan_from_folder,
     look_at_folder},
    {"media.relink_intelligent", Gate::open, kUncorrelated, relink_intelligent, probe_intelligent_path},
    {"media.resolve_missing_media", Gate::open, kUncorrelated, resolve_missing_media},
    {"media.set_search_roots", Gate::open, kUncorrelated, set_search_roots},
};

}  // namespace

MethodFamily media_methods() { return kMediaMethods; }

}  // namespace tiberlin::ipc::server
