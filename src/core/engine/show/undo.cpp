// The undo journal in the engine: recording an edit with its before and
// after snapshots, and undo and redo, which put one of them back whole.
// The request layer builds the list put back before it takes the engine
// lock (snapshot_restore.hpp).

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/snapshot_restore.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/id.hpp"
#include "ipc/types/event.hpp"
#include "json/value.hpp"
#include "project/schema/project_file.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

json::Value journal_reply(std::string_view direction, const JournalEntry& entry) {
    return json::Value::object({{std::string(direction), true}, {"command", entry.command}, {"label", entry.label}});
}

}  // namespace

void Engine::record_mutation(std::string_view command, std::string_view label, std::vector<cue::CueId> cue_ids,
                             project::ProjectFile before) {
    JournalEntry entry;
    entry.after = project_snapshot();
    entry.id = environment().ids->new_id();
    entry.timestamp_ms = util::whole_ms(environment().clock->now_wall().time_since_epoch());
    entry.command = std::string(command);
    entry.label = std::string(label);
    entry.before = std::move(before);
    entry.cue_ids = std::move(cue_ids);
    show().record_edit(std::move(entry));
}

Result<json::Value> Engine::undo(SnapshotPreparation* prepared, ReplacedShow* replaced) {
    if (show().show_locked()) return fail("Show is locked \u2014 cannot undo");
    const JournalEntry* newest = show().journal().entry_to_undo();
    if (!newest) return fail("Nothing to undo");
    json::Value reply = journal_reply("undo", *newest);
    if (!prepared_from(prepared, *newest, HistoryStep::undo)) prepared = nullptr;
    // Copied first: the restore must not read from the journal it is part of.
    restore_project_snapshot(newest->before, prepared, replaced);
    show().step_history_back();
    sync_state();
    emit_event(ipc::events::CueListUpdated{});
    return reply;
}

Result<json::Value> Engine::redo(SnapshotPreparation* prepared, ReplacedShow* replaced) {
    if (show().show_locked()) return fail("Show is locked \u2014 cannot redo");
    const JournalEntry* next = show().journal().entry_to_redo();
    if (!next) return fail("Nothing to redo");
    json::Value reply = journal_reply("redo", *next);
    if (!prepared_from(prepared, *next, HistoryStep::redo)) prepared = nullptr;
    restore_project_snapshot(next->after, prepared, replaced);
    show().step_history_forward();
    sync_state();
    emit_event(ipc::events::CueListUpdated{});
    return reply;
}

}  // namespace tiberlin::core
