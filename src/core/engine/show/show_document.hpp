#pragma once
// The show document: everything a project file holds and the editing
// bookkeeping around it (the journal, the lock, the dirty flag). Its data is
// its own: the engine reads it and changes it through the operations below.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/bus.hpp"
#include "core/engine/show/cue_list_rows.hpp"
#include "core/journal/mutation_journal.hpp"
#include "core/state/shared.hpp"
#include "cue/list.hpp"
#include "cue/tree_rows.hpp"
#include "cue/types/target_profiles.hpp"
#include "output/output_registry.hpp"
#include "project/schema/project_metadata.hpp"
#include "project/schema/shared_cue_list.hpp"
#include "timecode/timecode_config.hpp"
#include "triggers/mapping.hpp"
#include "triggers/trigger_input_config.hpp"
#include "util/change_stamp.hpp"
#include "util/time_text.hpp"

namespace tiberlin::project {
struct ProjectFile;
}  // namespace tiberlin::project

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

struct ShowDocumentTestView;

class ShowDocument {
public:
    ShowDocument() = default;
    // The row index refers to this document's own rows.
    ShowDocument(const ShowDocument&) = delete;
    ShowDocument& operator=(const ShowDocument&) = delete;

    // ---- The project and its files ----------------------------------------

    const std::optional<project::ProjectMetadata>& project_metadata() const { return project_metadata_; }
    const std::optional<std::string>& project_path() const { return project_path_; }
    const std::optional<std::string>& autosave_path() const { return autosave_path_; }
    const std::optional<util::MonoTime>& last_autosave_at() const { return last_autosave_at_; }
    // The previous autosave file, when it existed at the last look.
    const std::optional<std::string>& previous_autosave_path() const { return previous_autosave_path_; }

    // The metadata made (untitled) when the show has none, and its
    // modification time renewed.
    void stamp_modified(const util::Clock& clock);
    void set_project_path(std::optional<std::string> path) { project_path_ = std::move(path); }
    // Written to `path`: an untitled show takes the file's name, and the
    // show is saved when nothing changed it since `dirty_revision`; else no
    // point of the history is known to match the file and it stays dirty.
    void saved_to(std::string path, std::uint64_t dirty_revision);
    // A save wrote the show as it was at `dirty_revision`, and nothing has
    // changed it since.
    bool saved_since(std::uint64_t dirty_revision) const {
        return !project_dirty_ && last_clean_save_ == std::pair{dirty_revision, project_dirty_.revision()};
    }
    void autosaved(std::string path, util::MonoTime at);
    // An autosave of this show was written (or begun) with `timestamp`; a
    // save retires it with the show's other autosaves still on disk.
    void wrote_autosave(std::string timestamp);
    const std::vector<std::string>& own_autosaves() const { return own_autosaves_; }
    // The show came from the autosave written with `timestamp`: the one of
    // its own, the old show's no longer.
    void restored_autosave(std::string timestamp) { own_autosaves_.assign(1, std::move(timestamp)); }
    // The show's own autosave is forgotten (a loaded or new show has none).
    void forget_autosave();
    // The state names `path` as the previous autosave generation. A request
    // whose files just changed sets what previous_autosave_in found after
    // its change itself: the tick's watch looks only once a second.
    void set_previous_autosave_path(std::optional<std::string> path) {
        previous_autosave_path_ = std::move(path);
        ++previous_autosave_notes_;
    }
    // How many times the previous autosave file was noted: a look begun
    // before the last note is older than what it would replace.
    std::uint64_t previous_autosave_notes() const { return previous_autosave_notes_; }

    // ---- The whole show ---------------------------------------------------

    // Another show's document sections take the place of this show's: the
    // metadata, the cues, the buses, the target profiles, the outputs (the
    // main output alone when it brings none) and the control mappings are
    // moved out of `file`, whose cue list the caller hands as `cues`. The
    // timecode settings, the paths and the history are left to the caller.
    // Rows built for `cues` as they are handed (CueListRows::of) are taken
    // as the show's rows; without them the rows are built on first read.
    void replace_show(project::ProjectFile& file, cue::CueList cues, CueListRows rows = {});
    // A new, empty show: no cues, the bus "master" alone, the main output
    // alone, no profiles or mappings, no project or autosave file, and an
    // empty history at its saved position. The timecode settings are left to
    // the caller.
    void reset_for_new_show(project::ProjectMetadata metadata);
    // A show always has the bus "master" (appended when missing).
    void ensure_master_bus();

    // ---- The cue list -----------------------------------------------------

    const cue::CueList& cue_list() const { return cue_list_; }
    // The list for an edit of its cues. The rows follow the list's shape
    // stamp, which moves with every change that can move a row; the list
    // keeps its own index.
    cue::CueList& edit_cue_list() { return cue_list_; }

    // The rows of the list as the front end shows them, in list order;
    // rebuilt on the first read after the list's shape changed or the show
    // was replaced, sharing every row that stayed the same.
    const cue::CueTreeRows& rows() const;
    // The same rows as the published state shares them (no copy).
    const Shared<cue::CueTreeRows>& shared_rows() const;
    // The rows made to follow the list's last change of shape now, where
    // they can alone (CueListRows::follow); else left for the next read. An
    // edit of several changes calls it after each, so that none is left
    // for a build at its end.
    void follow_rows();
    // The rows as last built, not built again for this read (they may be
    // behind the list).
    const Shared<cue::CueTreeRows>& built_rows() const { return rows_.rows; }
    // Moves each time the rows are built again.
    std::uint64_t rows_stamp() const { return rows_stamp_.value(); }
    // Whether the rows are those of the list as it is: a read costs no build.
    bool rows_current() const { return !rows_stale_ && rows_.shape == cue_list_.shape_version(); }
    // The first visible row of the cue, or npos (not listed, or hidden in a
    // collapsed group: the rows of one id are all visible or all hidden).
    std::size_t visible_row_of(const cue::CueId& id) const;
    // The visible row after row `row`, or npos.
    std::size_t next_visible_row(std::size_t row) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // ---- Project settings -------------------------------------------------

    const output::OutputRegistry& output_registry() const { return output_registry_; }
    const std::vector<audio::AudioBus>& audio_buses() const { return audio_buses_; }
    // None when no bus has the id.
    const audio::AudioBus* find_audio_bus(std::string_view bus_id) const;
    const std::vector<triggers::TriggerMapping>& control_mappings() const { return control_mappings_; }
    const std::vector<cue::OscTargetProfile>& osc_target_profiles() const { return osc_target_profiles_; }
    const std::vector<cue::MidiOutputProfile>& midi_output_profiles() const { return midi_output_profiles_; }
    const std::vector<cue::HttpEndpointProfile>& http_endpoint_profiles() const { return http_endpoint_profiles_; }
    const triggers::TriggerInputConfig& trigger_input_config() const { return trigger_input_config_; }
    const timecode::TimecodeConfig& timecode_config() const { return timecode_config_; }
    const std::vector<std::string>& media_search_roots() const { return media_search_roots_; }
    // Each moves with every change of its section (an edit, a new or
    // replaced show), so that what is worked out from the section is worked
    // out again only when its stamp moved.
    std::uint64_t audio_buses_stamp() const { return audio_buses_stamp_.value(); }
    std::uint64_t timecode_config_stamp() const { return timecode_config_stamp_.value(); }

    void set_audio_buses(std::vector<audio::AudioBus> buses) {
        audio_buses_ = std::move(buses);
        audio_buses_stamp_.touch();
    }
    // False when no bus has the id. The show is dirty after a change.
    bool set_bus_volume(std::string_view bus_id, float volume);
    bool set_bus_muted(std::string_view bus_id, bool muted);
    void set_osc_target_profiles(std::vector<cue::OscTargetProfile> profiles) {
        osc_target_profiles_ = std::move(profiles);
    }
    void set_midi_output_profiles(std::vector<cue::MidiOutputProfile> profiles) {
        midi_output_profiles_ = std::move(profiles);
    }
    void set_http_endpoint_profiles(std::vector<cue::HttpEndpointProfile> profiles) {
        http_endpoint_profiles_ = std::move(profiles);
    }
    void set_trigger_input_config(triggers::TriggerInputConfig config) { trigger_input_config_ = std::move(config); }
    void set_timecode_config(timecode::TimecodeConfig config) {
        timecode_config_ = std::move(config);
        timecode_config_stamp_.touch();
    }
    // The empty roots are left out.
    void set_media_search_roots(const std::vector<std::string>& roots);

    // The logical outputs replace the registry's; their mappings stay.
    void set_outputs(std::vector<output::Output> outputs) { output_registry_.outputs = std::move(outputs); }
    // The output's mapping (made when it has none) handed to `change`.
    template <class F>
    decltype(auto) edit_output_mapping(const std::string& output_id, F&& change) {
        return std::forward<F>(change)(output_registry_.mapping_for(output_id));
    }

    const triggers::TriggerMapping* find_control_mapping(std::string_view id) const;
    void add_control_mapping(triggers::TriggerMapping mapping) { control_mappings_.push_back(std::move(mapping)); }
    // The first mapping with the id takes `mapping`'s place; false when none has it.
    bool replace_control_mapping(std::string_view id, triggers::TriggerMapping mapping);
    // The first mapping with the id, taken out of the show; none when no mapping has it.
    std::optional<triggers::TriggerMapping> remove_control_mapping(std::string_view id);
    template <class P>
    void remove_control_mappings_if(P&& doomed) {
        std::erase_if(control_mappings_, std::forward<P>(doomed));
    }

    // ---- Editing bookkeeping ----------------------------------------------

    const MutationJournal& journal() const { return journal_; }
    bool show_locked() const { return show_locked_; }
    void set_locked(bool locked) { show_locked_ = locked; }
    // Changed since the last load or save (or back at the saved position of
    // the journal).
    const DirtyFlag& project_dirty() const { return project_dirty_; }

    // The edit joins the history; the show is dirty unless the journal is
    // back at its saved position.
    void record_edit(JournalEntry entry);
    // The history moved by one entry (its snapshot already put back); dirty
    // as the journal's position says.
    void step_history_back();
    void step_history_forward();
    // An empty history at its saved position: the show as loaded or created.
    void clear_history();
    // The history taken out whole, an empty one of the same capacity left in
    // its place: a long history costs time to free, which its taker may
    // spend later.
    MutationJournal take_history();
    void mark_dirty() { project_dirty_ = true; }
    void mark_dirty_from_journal() { project_dirty_ = !journal_.at_saved_position(); }
    // Dirty until the next save, whatever the history says.
    void mark_unsaved();

    // Project and autosave files are written without the engine lock; one
    // writer at a time keeps the autosave generations in the order of the
    // views written. Taken before the engine lock, never under it.
    std::mutex& file_writes() const { return file_writes_; }

private:
    friend struct ShowDocumentTestView;

    std::optional<project::ProjectMetadata> project_metadata_;
    std::optional<std::string> project_path_;
    std::optional<std::string> autosave_path_;
    std::optional<util::MonoTime> last_autosave_at_;
    // The newest few: only the last writes can still be on disk.
    std::vector<std::string> own_autosaves_;
    std::optional<std::string> previous_autosave_path_;
    std::uint64_t previous_autosave_notes_ = 0;

    cue::CueList cue_list_;

    output::OutputRegistry output_registry_;
    std::vector<audio::AudioBus> audio_buses_;
    util::ChangeStamp audio_buses_stamp_;
    std::vector<triggers::TriggerMapping> control_mappings_;
    std::vector<cue::OscTargetProfile> osc_target_profiles_;
    std::vector<cue::MidiOutputProfile> midi_output_profiles_;
    std::vector<cue::HttpEndpointProfile> http_endpoint_profiles_;
    triggers::TriggerInputConfig trigger_input_config_;
    timecode::TimecodeConfig timecode_config_;
    util::ChangeStamp timecode_config_stamp_;
    std::vector<std::string> media_search_roots_;

    MutationJournal journal_;
    bool show_locked_ = false;
    DirtyFlag project_dirty_;
    // The revision the last save that cleared the flag wrote from, and the
    // one its clearing made: views are taken before earlier saves finish,
    // so a save of that same revision finds the flag moved by the save alone.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> last_clean_save_;
    mutable std::mutex file_writes_;

    // The rows are built again on their next read whatever the list's shape
    // stamp says (a replaced show).
    mutable bool rows_stale_ = true;
    mutable CueListRows rows_;
    mutable util::ChangeStamp rows_stamp_;
};

}  // namespace tiberlin::core
