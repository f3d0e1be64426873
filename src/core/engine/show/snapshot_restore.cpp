#include "core/engine/show/snapshot_restore.hpp"

#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/show_replacement.hpp"
#include "core/journal/mutation_journal.hpp"
#include "project/schema/project_file.hpp"

namespace tiberlin::core {

namespace {

// The same records at the same positions: a preparation keeps the
// snapshot's own records, which share its table, so this is one comparison.
bool same_records(const cue::CueRecords& a, const cue::CueRecords& b) {
    if (a.size() != b.size()) return false;
    bool same = true;
    a.for_each_replaced(b, [&](std::size_t) { same = false; });
    return same;
}

const project::ProjectFile& snapshot_of(const JournalEntry& entry, HistoryStep step) {
    return step == HistoryStep::undo ? entry.before : entry.after;
}

}  // namespace

SnapshotPreparation take_snapshot_preparation(Engine& engine) {
    SnapshotPreparation preparation;
    preparation.rows_before = engine.show().built_rows();
    preparation.held = engine.show().cue_list().cues();
    preparation.waveform_verdicts = finished_waveform_verdicts(ShowReplacement::media(engine));
    preparation.prepared_seam = engine.environment().snapshot_prepared;
    return preparation;
}

SnapshotPreparation take_whole_show_preparation(Engine& engine) {
    SnapshotPreparation preparation = take_snapshot_preparation(engine);
    preparation.control_health_inputs = take_control_health_inputs(engine);
    return preparation;
}

std::optional<SnapshotPreparation> take_history_snapshot(Engine& engine, HistoryStep step) {
    if (engine.show().show_locked()) return std::nullopt;
    const MutationJournal& journal = engine.show().journal();
    const JournalEntry* entry = step == HistoryStep::undo ? journal.entry_to_undo() : journal.entry_to_redo();
    if (!entry) return std::nullopt;
    SnapshotPreparation preparation = take_snapshot_preparation(engine);
    const project::ProjectFile& snapshot = snapshot_of(*entry, step);
    preparation.entry_id = entry->id;
    preparation.records = snapshot.cue_list.records();
    // Other target profiles have the next refresh build every health row
    // again: they are built beside the lock instead.
    const ShowDocument& show = engine.show();
    if (snapshot.osc_target_profiles != show.osc_target_profiles() ||
        snapshot.midi_output_profiles != show.midi_output_profiles() ||
        snapshot.http_endpoint_profiles != show.http_endpoint_profiles()) {
        preparation.control_health_inputs = take_control_health_inputs(engine);
        preparation.target_profiles = TargetProfiles{snapshot.osc_target_profiles, snapshot.midi_output_profiles,
                                                     snapshot.http_endpoint_profiles};
    }
    return preparation;
}

void prepare_snapshot(SnapshotPreparation& preparation, const project::ProjectFile* document) {
    preparation.probed = probe_media_files(preparation.records);
    preparation.list.assign(preparation.records);
    preparation.readiness = plan_snapshot_readiness(preparation.list, preparation.probed);
    settle_snapshot_readiness(preparation.list, preparation.readiness, preparation.held,
                              preparation.waveform_verdicts);
    // Built on the rows the show has, as the show builds its own: the rows
    // that stay are shared. After the settling, so that they were built from
    // the very records handed over.
    preparation.rows.rows = preparation.rows_before;
    preparation.rows.build(preparation.list);
    preparation.ltc_counts = timecode::count_cue_ltc_assignments(preparation.list);
    if (document && preparation.control_health_inputs && !preparation.target_profiles) {
        preparation.target_profiles = TargetProfiles{document->osc_target_profiles, document->midi_output_profiles,
                                                     document->http_endpoint_profiles};
    }
    if (preparation.control_health_inputs && preparation.target_profiles) {
        TargetProfiles& profiles = *preparation.target_profiles;
        preparation.control_health =
            prepare_control_health(preparation.list.cues(), std::move(*preparation.control_health_inputs),
                                   std::move(profiles.osc), std::move(profiles.midi), std::move(profiles.http));
    }
    preparation.prepared = true;
    if (preparation.prepared_seam) preparation.prepared_seam(preparation.list);
}

bool prepared_from(const SnapshotPreparation* preparation, const cue::CueRecords& records) {
    // The records it was built from: the settling replaced some in its list.
    return preparation && preparation->prepared && same_records(preparation->records, records);
}

bool prepared_from(const SnapshotPreparation* preparation, const JournalEntry& entry, HistoryStep step) {
    return prepared_from(preparation, snapshot_of(entry, step).cue_list.records()) && preparation->entry_id &&
           *preparation->entry_id == entry.id;
}

}  // namespace tiberlin::core
