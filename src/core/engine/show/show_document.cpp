/*
 * Keeps the open show in memory: its cues, buses, profiles, outputs and mappings, with the cached
 * display rows, the edit history and the unsaved-changes flag. Reads of the rows pass through
 * rows(), which rebuilds the cache only when it is marked stale or the list's shape stamp has
 * moved. Journal steps set the flag from the journal's position, while a save compares the flag's
 * revisions to tell whether the show changed during the write. Replacing or resetting the show
 * must leave the rows either matching the new list or marked stale.
 */
#include "core/engine/show/show_document.hpp"

#include <algorithm>
#include <utility>

#include "project/schema/project_file.hpp"

namespace tiberlin::core {

const cue::CueTreeRows& ShowDocument::rows() const {
    if (rows_stale_ || rows_.shape != cue_list_.shape_version()) {
        rows_.build(cue_list_);
        rows_stale_ = false;
        rows_stamp_.touch();
    }
    return *rows_.rows;
}

const Shared<cue::CueTreeRows>& ShowDocument::shared_rows() const {
    // Called for its effect: the cache has to be current before its shared handle is given out.
    rows();
    return rows_.rows;
}

void ShowDocument::follow_rows() {
    // Stale rows may belong to a replaced list, so they are left for the full build in rows()
    // instead of being followed.
    if (!rows_stale_ && rows_.shape != cue_list_.shape_version() && rows_.follow(cue_list_)) rows_stamp_.touch();
}

std::size_t ShowDocument::visible_row_of(const cue::CueId& id) const {
    // This read must come first, as it also brings row_of_position in line with the list before it
    // is indexed below.
    const auto& all = rows();
    // The first row showing an id is the row of its first cue.
    const std::size_t p = cue_list_.position_of(id);
    if (p == cue::CueList::npos) return npos;
    const std::size_t row = rows_.row_of_position[p];
    if (row == npos || !all[row].visible) return npos;
    return row;
}

std::size_t ShowDocument::next_visible_row(std::size_t row) const {
    rows();
    // The bound check also covers npos passed as `row`: it is the largest size_t, so the answer is
    // npos again.
    return row < rows_.next_visible.size() ? rows_.next_visible[row] : npos;
}

void ShowDocument::stamp_modified(const util::Clock& clock) {
    if (!project_metadata_) {
        project_metadata_ = project::ProjectMetadata::make(std::string(project::kUntitledShowName), clock);
    }
    project_metadata_->modified_at = util::now_time_text(clock);
}

// Example: a view taken at revision 5 finds 5 here, so the flag is cleared, which moves it to 6,
// and {5, 6} is kept. A second save from the same view then finds 6, matches that pair and is
// clean too. Had an edit moved the flag to 6 first, neither test would hold and the show would
// stay dirty.
void ShowDocument::saved_to(std::string path, std::uint64_t dirty_revision) {
    project_path_ = std::move(path);
    if (project_metadata_ && project_metadata_->name == project::kUntitledShowName) {
        std::string stem = project::derive_project_display_name("", project_path_);
        if (stem != project::kUntitledShowName) project_metadata_->name = std::move(stem);
    }
    const std::uint64_t now = project_dirty_.revision();
    if (now == dirty_revision || last_clean_save_ == std::pair{dirty_revision, now}) {
        journal_.mark_saved();
        project_dirty_ = false;
        last_clean_save_.emplace(dirty_revision, project_dirty_.revision());
    } else {
        // Changed while the file was written: the file holds the show as it
        // was before. A flag already set stays as it is, so that a later
        // save, whose view saw it set, still finds it unmoved.
        journal_.forget_saved_position();
        if (!project_dirty_) project_dirty_ = true;
    }
}

void ShowDocument::autosaved(std::string path, util::MonoTime at) {
    autosave_path_ = std::move(path);
    last_autosave_at_ = at;
}

void ShowDocument::wrote_autosave(std::string timestamp) {
    // The latest, the previous and a temporary file, with room for one more.
    constexpr std::size_t kKept = 4;
    // The oldest stands first, so a fifth timestamp pushes out the first of the four held.
    if (own_autosaves_.size() == kKept) own_autosaves_.erase(own_autosaves_.begin());
    own_autosaves_.push_back(std::move(timestamp));
}

void ShowDocument::forget_autosave() {
    autosave_path_.reset();
    last_autosave_at_.reset();
    own_autosaves_.clear();
}

// Moves the sections out of `file`, so the caller can't read them from it afterwards. The dirty
// flag and the journal are not touched.
void ShowDocument::replace_show(project::ProjectFile& file, cue::CueList cues, CueListRows rows) {
    project_metadata_ = std::move(file.metadata);
    cue_list_ = std::move(cues);
    // Shape stamps are unique to a list's content: rows with this list's
    // stamp were built from it.
    if (rows.shape == cue_list_.shape_version()) {
        rows_ = std::move(rows);
        rows_stale_ = false;
        rows_stamp_.touch();
    } else {
        // The old show's rows stay in the cache until the next rows() call builds over them.
        rows_stale_ = true;
    }
    audio_buses_ = std::move(file.audio_buses);
    audio_buses_stamp_.touch();
    osc_target_profiles_ = std::move(file.osc_target_profiles);
    midi_output_profiles_ = std::move(file.midi_output_profiles);
    http_endpoint_profiles_ = std::move(file.http_endpoint_profiles);
    output_registry_ = std::move(file.output_registry);
    if (output_registry_.outputs.empty()) output_registry_ = output::OutputRegistry::with_default();
    control_mappings_ = std::move(file.control_mappings);
}

void ShowDocument::reset_for_new_show(project::ProjectMetadata metadata) {
    project_metadata_ = std::move(metadata);
    project_path_.reset();
    forget_autosave();
    cue_list_.clear();
    rows_stale_ = true;
    audio_buses_ = {audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName))};
    audio_buses_stamp_.touch();
    osc_target_profiles_.clear();
    midi_output_profiles_.clear();
    http_endpoint_profiles_.clear();
    output_registry_ = output::OutputRegistry::with_default();
    control_mappings_.clear();
    // Comes with the dirty flag's reset, so the new show starts clean.
    clear_history();
}

void ShowDocument::ensure_master_bus() {
    for (const auto& bus : audio_buses_) {
        if (bus.id == audio::kMasterBusId) return;
    }
    audio_buses_.push_back(audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName)));
    audio_buses_stamp_.touch();
}

namespace {

// Constness follows the container, so one search serves both the read-only lookup and the setters.
// The pointer goes into the vector and holds only until the buses are next replaced or added to.
template <class Buses>
auto* bus_with_id(Buses& buses, std::string_view id) {
    auto it = std::ranges::find(buses, id, &audio::AudioBus::id);
    return it == buses.end() ? nullptr : &*it;
}

}  // namespace

const audio::AudioBus* ShowDocument::find_audio_bus(std::string_view bus_id) const {
    return bus_with_id(audio_buses_, bus_id);
}

// Takes the volume as given and makes no journal entry; the flag is set directly. An unknown id
// changes nothing, neither stamp nor flag.
bool ShowDocument::set_bus_volume(std::string_view bus_id, float volume) {
    audio::AudioBus* bus = bus_with_id(audio_buses_, bus_id);
    if (!bus) return false;
    bus->volume = volume;
    audio_buses_stamp_.touch();
    project_dirty_ = true;
    return true;
}

bool ShowDocument::set_bus_muted(std::string_view bus_id, bool muted) {
    audio::AudioBus* bus = bus_with_id(audio_buses_, bus_id);
    if (!bus) return false;
    bus->muted = muted;
    audio_buses_stamp_.touch();
    project_dirty_ = true;
    return true;
}

void ShowDocument::set_media_search_roots(const std::vector<std::string>& roots) {
    // `roots` must not be the show's own list, which is emptied before the first root is copied.
    media_search_roots_.clear();
    for (const std::string& root : roots) {
        if (!root.empty()) media_search_roots_.push_back(root);
    }
}

const triggers::TriggerMapping* ShowDocument::find_control_mapping(std::string_view id) const {
    auto it = std::ranges::find(control_mappings_, id, &triggers::TriggerMapping::id);
    return it == control_mappings_.end() ? nullptr : &*it;
}

// The new mapping keeps the old one's place in the list. The dirty flag is left alone here, unlike
// in the bus setters.
bool ShowDocument::replace_control_mapping(std::string_view id, triggers::TriggerMapping mapping) {
    auto it = std::ranges::find(control_mappings_, id, &triggers::TriggerMapping::id);
    if (it == control_mappings_.end()) return false;
    *it = std::move(mapping);
    return true;
}

std::optional<triggers::TriggerMapping> ShowDocument::remove_control_mapping(std::string_view id) {
    auto it = std::ranges::find(control_mappings_, id, &triggers::TriggerMapping::id);
    if (it == control_mappings_.end()) return std::nullopt;
    // Moved out before the erase, which destroys or overwrites the element `it` refers to.
    triggers::TriggerMapping removed = std::move(*it);
    control_mappings_.erase(it);
    return removed;
}

// The entry goes in first, since the flag is read from the position the journal has afterwards.
void ShowDocument::record_edit(JournalEntry entry) {
    journal_.record(std::move(entry));
    mark_dirty_from_journal();
}

void ShowDocument::step_history_back() {
    journal_.step_back();
    mark_dirty_from_journal();
}

void ShowDocument::step_history_forward() {
    journal_.step_forward();
    mark_dirty_from_journal();
}

void ShowDocument::clear_history() {
    journal_.clear();
    // Clearing also moves the flag's revision, so a save view taken earlier no longer counts as
    // current in saved_to.
    project_dirty_ = false;
}

// Leaves the dirty flag as it was; only the entries change hands.
MutationJournal ShowDocument::take_history() {
    MutationJournal emptied(journal_.max_entries());
    return std::exchange(journal_, std::move(emptied));
}

void ShowDocument::mark_unsaved() {
    // Without this, stepping back to the saved position would make mark_dirty_from_journal clear
    // the flag again.
    journal_.forget_saved_position();
    project_dirty_ = true;
}

}  // namespace tiberlin::core
