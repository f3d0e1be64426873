#include "ipc/server/show_file_requests.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/show/project_load.hpp"
#include "core/engine/show/show_file_writes.hpp"
#include "project/schema/format_version.hpp"
#include "util/time_text.hpp"

namespace tiberlin::ipc::server {

namespace {

// The show's file-writing mutex, taken before the engine lock as its order
// asks. Nobody takes it under the engine lock, so a try while holding the
// lock cannot deadlock; only when another writer has it is the engine let go
// while waiting.
std::unique_lock<std::mutex> take_file_writes(MethodCall& call) {
    std::mutex& writes = core::show_file_writes(call.engine());
    std::unique_lock files(writes, std::try_to_lock);
    if (files.owns_lock()) return files;
    call.release_lock();
    files.lock();
    call.lock_again();
    return files;
}

}  // namespace

Outcome save_project_file(MethodCall& call) {
    auto path = call.params().text("path");
    if (!path) return Outcome::invalid_params("Missing path");
    const std::unique_lock files = take_file_writes(call);
    auto view = core::take_project_save_view(call.engine(), *path);
    if (!view) return Outcome::engine_error(std::move(view.error()));
    call.release_lock();
    core::ProjectSaveWritten written = core::write_project_save(*view);
    call.lock_again();
    return Outcome::from(core::finish_project_save(call.engine(), *view, std::move(written)));
}

Outcome write_autosave_file(MethodCall& call) {
    const std::unique_lock files = take_file_writes(call);
    auto view = core::take_autosave_view(call.engine());
    if (!view) return Outcome::engine_error(std::move(view.error()));
    if (!*view) return Outcome::value(json::Value::object({{"saved", false}, {"reason", "not_dirty"}}));
    call.release_lock();
    auto written = core::write_autosave(**view);
    call.lock_again();
    auto path = core::finish_autosave(call.engine(), std::move(written));
    if (!path) return Outcome::engine_error(std::move(path.error()));
    return Outcome::value(json::Value::object({{"saved", true}, {"path", std::move(*path)}}));
}

std::any read_project_before_load(const Params& params) {
    auto path = params.text("path");
    if (!path) return {};
    return core::read_project_for_load(*path);
}

Outcome load_project_file(MethodCall& call) {
    auto path = call.params().text("path");
    if (!path) return Outcome::invalid_params("Missing path");
    auto* read = std::any_cast<core::ProjectFileForLoad>(&call.prepared());
    std::expected<void, project::ProjectLoadError> loaded;
    if (!read) {
        loaded = call.engine().load_project_with_error(*path);
    } else {
        // The media that moved with the show folder are looked for, and the
        // media files probed, with the engine let go (the tick runs
        // meanwhile, no request does); a show lock or a failed read is
        // answered by the load without looking.
        if (*read && !call.engine().show_locked()) {
            const core::LoadPreparation preparation = core::take_load_preparation(call.engine());
            call.release_lock();
            core::prepare_project_for_load(**read, *path, preparation);
            call.lock_again();
        }
        core::ReplacedShow replaced;
        loaded = core::finish_project_load(call.engine(), *path, std::move(*read), &replaced);
        // The old show is freed with the engine let go.
        call.release_lock();
    }
    if (loaded) return Outcome::null();
    auto [code, message] = project::load_error_reply(loaded.error());
    return Outcome::error(code, std::move(message));
}

}  // namespace tiberlin::ipc::server
