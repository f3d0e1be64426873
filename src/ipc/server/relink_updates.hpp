#pragma once
// Reading the `updates` of cue.relink_media_many and cue.replace_media_many:
// strictly, stopping at the first element that does not read, so that a
// batch is applied whole or not at all.

#include <vector>

#include "core/engine/show/media_relink.hpp"
#include "util/result.hpp"

namespace tiberlin::json {
class Value;
}

namespace tiberlin::ipc::server {

// A non-empty array of objects with `cue_id` (text), `field` (one of the
// three media path texts) and `path` (text sets it, any other value clears
// it, but it must be there); else the first element's error text.
Result<std::vector<core::MediaRelinkUpdate>> read_relink_updates(const json::Value* updates);

}  // namespace tiberlin::ipc::server
