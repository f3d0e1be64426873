#pragma once
// The show document: everything a project file holds and the editing
// bookkeeping around it (the journal, the lock, the dirty flag). Operations
// change it only through journaled edits or a whole-show replacement.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/bus.hpp"
#include "core/journal/mutation_journal.hpp"
#include "core/state/shared.hpp"
#include "cue/list.hpp"
#include "cue/types/target_profiles.hpp"
#include "cue/tree_rows.hpp"
#include "output/output_registry.hpp"
#include "project/schema/project_metadata.hpp"
#include "project/schema/shared_cue_list.hpp"
#include "timecode/timecode_config.hpp"
#include "triggers/mapping.hpp"
#include "triggers/trigger_input_config.hpp"
#include "util/change_stamp.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

// The unsaved-changes flag, counting every time it is set: a save that wrote
// the show as it was some moments ago clears it only when nothing set it
// since (an edit in between stays unsaved).
class DirtyFlag {
public:
    DirtyFlag& operator=(bool dirty) {
        dirty_ = dirty;
        ++revision_;
        return *this;
    }
    operator bool() const { return dirty_; }
    std::uint64_t revision() const { return revision_; }

private:
    bool dirty_ = false;
    std::uint64_t revision_ = 0;
};

struct ShowDocument {
    ShowDocument() = default;
    // The row index refers to this document's own rows.
    ShowDocument(const ShowDocument&) = delete;
    ShowDocument& operator=(const ShowDocument&) = delete;

    std::optional<project::ProjectMetadata> project_metadata;
    std::optional<std::string> project_path;
    std::optional<std::string> autosave_path;
    std::optional<util::MonoTime> last_autosave_at;
    // The previous autosave file, when it existed at the last look.
    std::optional<std::string> previous_autosave_path;

    cue::CueList cue_list;
    // The rows of the list as the front end shows them, in list order;
    // rebuilt on the first read after the list's shape changed or an edit
    // marked them dirty, sharing every row that stayed the same.
    const cue::CueTreeRows& rows() const;
    // The same rows as the published state shares them (no copy).
    const Shared<cue::CueTreeRows>& shared_rows() const;
    mutable bool cue_tree_dirty = true;
    // Moves each time the rows are built again.
    std::uint64_t rows_stamp() const { return rows_stamp_.value(); }
    // The first visible row of the cue, or npos (not listed, or hidden in a
    // collapsed group: the rows of one id are all visible or all hidden).
    std::size_t visible_row_of(const cue::CueId& id) const;
    // The visible row after row `row`, or npos.
    std::size_t next_visible_row(std::size_t row) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    output::OutputRegistry output_registry;
    std::vector<audio::AudioBus> audio_buses;
    std::vector<triggers::TriggerMapping> control_mappings;
    std::vector<cue::OscTargetProfile> osc_target_profiles;
    std::vector<cue::MidiOutputProfile> midi_output_profiles;
    std::vector<cue::HttpEndpointProfile> http_endpoint_profiles;
    triggers::TriggerInputConfig trigger_input_config;
    timecode::TimecodeConfig timecode_config;
    std::vector<std::string> media_search_roots;

    MutationJournal journal;
    bool show_locked = false;
    // Changed since the last load or save (or back at the saved position of
    // the journal).
    DirtyFlag project_dirty;
    // Project and autosave files are written without the engine lock; one
    // writer at a time keeps the autosave generations in the order of the
    // views written. Taken before the engine lock, never under it.
    std::mutex file_writes;

private:
    void index_rows() const;

    mutable Shared<cue::CueTreeRows> cue_tree_;

    mutable std::uint64_t rows_shape_ = 0;
    mutable util::ChangeStamp rows_stamp_;
    // The row of each position of the list, for the list the rows were
    // built from.
    mutable std::vector<std::size_t> row_of_position_;
    mutable std::vector<std::size_t> next_visible_;
};

}  // namespace tiberlin::core
