#pragma once
// A whole snapshot put back (undo, redo, a restored autosave) in two halves,
// as a load is. The snapshot's records are immutable and shared, so the
// request layer takes them in a short hold of the engine lock, builds the
// new cue list, its index and its rows, probes the media files and plans the
// cues' readiness with the lock let go, and only hands them over under it.
// Undo and redo hand over only while the journal still holds the entry the
// list was built from; otherwise they build it under the lock as before.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/media/files_probed.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/show/cue_list_rows.hpp"
#include "core/state/shared.hpp"
#include "cue/list.hpp"
#include "cue/records.hpp"
#include "cue/tree_rows.hpp"
#include "cue/types/target_profiles.hpp"
#include "timecode/ltc_output.hpp"

namespace tiberlin::project {
struct ProjectFile;
}

namespace tiberlin::core {

class Engine;
struct JournalEntry;

// The target profiles the control cues' health rows read.
struct TargetProfiles {
    std::vector<cue::OscTargetProfile> osc;
    std::vector<cue::MidiOutputProfile> midi;
    std::vector<cue::HttpEndpointProfile> http;
};

struct SnapshotPreparation {
    // ---- Taken under the lock.
    // The journal entry whose snapshot is put back; none for an autosave file.
    std::optional<std::string> entry_id;
    // The snapshot's cues (the caller sets them for an autosave file).
    cue::CueRecords records;
    // The show's cues as the restore begins: the readiness their audio cues
    // hold settles that of the snapshot's, which may have been taken while
    // those cues were still loading.
    cue::CueRecords held;
    // What the waveform cache gave the files whose waveforms it finished:
    // the readiness the snapshot's audio cues are settled to.
    WaveformVerdicts waveform_verdicts;
    // The show's rows as last built: the new rows share every row that stays.
    Shared<cue::CueTreeRows> rows_before;
    // The environment's test seam, called once the list is built.
    std::function<void(const cue::CueList&)> prepared_seam;
    // What the control cues' health rows read besides the file, for a
    // restore whose rows would all be built again: records all new to the
    // show (an autosave file), or target profiles other than the show's.
    std::optional<ControlHealthInputs> control_health_inputs;
    // For undo and redo, with the health inputs: the snapshot's target
    // profiles (an autosave file's are its document's).
    std::optional<TargetProfiles> target_profiles;

    // ---- Built without it.
    bool prepared = false;
    // Every media file the cues name, as found.
    FilesProbed probed;
    // Built from `records`, with the readiness of the cues that want a
    // waveform settled already (settle_snapshot_readiness).
    cue::CueList list;
    CueListRows rows;
    SnapshotReadiness readiness;
    // Only with the health inputs: the rows would all be built again under
    // the lock.
    std::optional<PreparedControlHealth> control_health;
    // The list's LTC assignments, counted here rather than followed cue by
    // cue under the lock.
    timecode::CueLtcAssignmentCounts ltc_counts;
};

enum class HistoryStep { undo, redo };

// Under the lock: what a preparation starts from, for an autosave file
// (whose records the caller adds).
SnapshotPreparation take_snapshot_preparation(Engine& engine);
// Under the lock: the snapshot undo or redo would put back; none when the
// show is locked or there is nothing to undo or redo.
std::optional<SnapshotPreparation> take_history_snapshot(Engine& engine, HistoryStep step);

// Under the lock, for an autosave file: the snapshot preparation, with the
// health rows' inputs (the caller adds the records).
SnapshotPreparation take_whole_show_preparation(Engine& engine);

// Without the lock: the files probed, the list, its index and rows built,
// the readiness planned and settled and the LTC assignments counted; with
// the health inputs, also the health rows built for the snapshot's target
// profiles (`document`'s, for an autosave file).
void prepare_snapshot(SnapshotPreparation& preparation, const project::ProjectFile* document = nullptr);

// Whether `preparation` was built from `records` (the records the restore
// puts back), which it then may hand over.
bool prepared_from(const SnapshotPreparation* preparation, const cue::CueRecords& records);
// The same for a journal entry's snapshot.
bool prepared_from(const SnapshotPreparation* preparation, const JournalEntry& entry, HistoryStep step);

}  // namespace tiberlin::core
