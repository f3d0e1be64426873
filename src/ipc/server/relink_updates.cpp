/*
 * Turns a JSON array into typed relink updates, checking each element in turn and returning either
 * the full vector or one error text. Nothing is applied here, so a failure at a late element
 * discards those already read.
 */
#include "ipc/server/relink_updates.hpp"

#include <fmt/format.h>

#include "json/value.hpp"

namespace tiberlin::ipc::server {

Result<std::vector<core::MediaRelinkUpdate>> read_relink_updates(const json::Value* updates) {
    // A missing member and one that is no array both end as a null list, and share one error with
    // the empty array.
    const json::Value::Array* list = updates ? updates->as_array() : nullptr;
    if (!list || list->empty()) return fail("Missing updates");
    std::vector<core::MediaRelinkUpdate> read;
    read.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json::Value& element = (*list)[i];
        // Positions in the error texts count from 0, so a fault in the second element reads
        // "Update 1".
        if (!element.is_object()) return fail(fmt::format("Update {} is not an object", i));
        const json::Value* cue_id = element.find("cue_id");
        if (!cue_id || !cue_id->is_string()) return fail(fmt::format("Update {} missing cue_id", i));
        const json::Value* field_text = element.find("field");
        if (!field_text || !field_text->is_string()) return fail(fmt::format("Update {} missing field", i));
        const std::optional<media::MediaPathField> field = media::media_path_field_from_text(*field_text->as_string());
        if (!field) return fail(fmt::format("Update {} has unsupported field '{}'", i, *field_text->as_string()));
        const json::Value* path = element.find("path");
        if (!path) return fail(fmt::format("Update {} path must be a string or null", i));
        core::MediaRelinkUpdate update;
        // The dereference relies on the is_string check above.
        update.cue_id = cue::CueId(*cue_id->as_string());
        update.field = *field;
        if (path->is_string()) update.path = *path->as_string();
        read.push_back(std::move(update));
    }
    return read;
}

}  // namespace tiberlin::ipc::server
