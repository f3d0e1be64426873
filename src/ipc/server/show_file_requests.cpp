#include "ipc/server/show_file_requests.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/show/project_load.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/show_file_writes.hpp"
#include "ipc/server/dispatcher.hpp"
#include "project/schema/format_version.hpp"

namespace tiberlin::ipc::server {

namespace {

// The file work of a save or an autosave: written while holding the show's
// file-writing mutex (nobody takes it under the engine lock), its outcome
// applied between two requests, as an edit's.
template <class Write, class Finish>
Outcome write_then_finish(std::mutex& files, const EngineHandle& engine, Write&& write, Finish&& finish) {
    const std::lock_guard writes(files);
    auto written = write();
    const std::unique_lock turn = between_requests();
    EngineGuard guard = lock_engine(engine);
    return finish(*guard, std::move(written));
}

// An autosave with nothing to keep: the show is saved, or was saved after
// the autosave's view was taken.
Outcome not_written() { return Outcome::value(json::Value::object({{"saved", false}, {"reason", "not_dirty"}})); }

}  // namespace

Outcome save_project_file(MethodCall& call) {
    auto path = call.params().text("path");
    if (!path) return Outcome::invalid_params("Missing path");
    auto view = core::take_project_save_view(call.engine(), *path);
    if (!view) return Outcome::engine_error(std::move(view.error()));
    std::mutex& files = core::show_file_writes(call.engine());
    return Outcome::file_work([view = std::move(*view), &files](const EngineHandle& engine, std::stop_token) mutable {
        return write_then_finish(
            files, engine, [&] { return core::write_project_save(view); },
            [&](core::Engine& locked, core::ProjectSaveWritten written) {
                return Outcome::from(core::finish_project_save(locked, view, std::move(written)));
            });
    });
}

Outcome write_autosave_file(MethodCall& call) {
    auto view = core::take_autosave_view(call.engine());
    if (!view) return Outcome::engine_error(std::move(view.error()));
    if (!*view) return not_written();
    std::mutex& files = core::show_file_writes(call.engine());
    return Outcome::file_work([view = std::move(**view), &files](const EngineHandle& engine, std::stop_token) {
        return write_then_finish(
            files, engine,
            [&] {
                // A save of the show as this view saw it finished first:
                // the file holds all this would, and an autosave written
                // now would outlive the save.
                if (lock_engine(engine)->show().saved_since(view.dirty_revision))
                    return core::AutosaveWritten{.latest = fail(std::string()), .superseded = true};
                return core::write_autosave(view);
            },
            [](core::Engine& locked, core::AutosaveWritten written) {
                if (written.superseded) return not_written();
                return Outcome::from(core::finish_autosave(locked, std::move(written)), core::autosave_reply);
            });
    });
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
    const auto answer = [](std::expected<void, project::ProjectLoadError> loaded) {
        if (loaded) return Outcome::null();
        auto [code, message] = project::load_error_reply(loaded.error());
        return Outcome::error(code, std::move(message));
    };
    if (!read) return answer(call.engine().load_project_with_error(*path));
    // The media that moved with the show folder are looked for, and the
    // media files probed, with the engine let go (the tick runs meanwhile,
    // no request does); a show lock or a failed read is answered by the
    // load without looking. The old show is freed with the engine let go.
    std::optional<core::LoadPreparation> preparation;
    if (*read && !call.engine().show().show_locked()) preparation = core::take_load_preparation(call.engine());
    core::ReplacedShow replaced;
    return call.run(Staged{
        .taken = maybe_work(std::move(preparation)),
        .work = [&](const core::LoadPreparation& taken) { core::prepare_project_for_load(**read, *path, taken); },
        .commit = [&] { return core::finish_project_load(call.engine(), *path, std::move(*read), &replaced); },
        .release = answer});
}

}  // namespace tiberlin::ipc::server
