#pragma once
// The actor voice tracks as they play: one row per started track, and the
// duration of each playing track's file by voice key, probed once at its
// start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/state/views.hpp"
#include "cue/id.hpp"

namespace tiberlin::core {

class VoiceTrackRows {
public:
    // In start order.
    const std::vector<ActorVoiceTrackRuntime>& rows() const { return rows_; }
    bool has_row(const cue::CueId& cue_id, std::string_view track_id) const;

    void add(ActorVoiceTrackRuntime row) { rows_.push_back(std::move(row)); }
    // The track's row and its probed duration go.
    void forget(const cue::CueId& cue_id, std::string_view track_id);
    // The cue's rows go with their durations; the voice keys they had, in
    // row order.
    std::vector<std::string> take_cue(const cue::CueId& cue_id);
    void clear() {
        rows_.clear();
        durations_.clear();
    }

    // The file's duration under `key`: `probe()` asks the file the first
    // time, later calls get what it said.
    template <class Probe>
    std::optional<std::uint64_t> duration(const std::string& key, Probe&& probe) {
        if (auto known = durations_.find(key); known != durations_.end()) return known->second;
        const std::optional<std::uint64_t> probed = probe();
        durations_.emplace(key, probed);
        return probed;
    }

    // The duration `duration` keeps under `key`, if it asked the file yet.
    const std::optional<std::uint64_t>* known_duration(const std::string& key) const {
        const auto known = durations_.find(key);
        return known == durations_.end() ? nullptr : &known->second;
    }

    // The cue's rows in status `from` go to `to`; `each(track_id)` is called
    // for every row that changes, before it does.
    template <class Each>
    void change_status(const cue::CueId& cue_id, cue::CueStatus from, cue::CueStatus to, Each&& each) {
        for (auto& row : rows_) {
            if (row.cue_id != cue_id || row.status != from) continue;
            each(row.track_id);
            row.status = to;
        }
    }
    // Each row of the cue takes the playhead `position_of(row)` gives; none
    // leaves it where it is.
    template <class PositionOf>
    void move_playheads(const cue::CueId& cue_id, PositionOf&& position_of) {
        for (auto& row : rows_) {
            if (row.cue_id != cue_id) continue;
            if (const std::optional<std::uint64_t> position = position_of(std::as_const(row)))
                row.playhead_ms = *position;
        }
    }

    // Where a playing track has got to and at what level.
    struct Progress {
        std::uint64_t position_ms = 0;
        std::uint64_t remaining_ms = 0;
        float volume = 0.0f;
    };
    // Each running row takes the progress `progress_of(row)` gives; none
    // leaves it as it is.
    template <class ProgressOf>
    void advance_running(ProgressOf&& progress_of) {
        for (auto& row : rows_) {
            if (row.status != cue::CueStatus::running) continue;
            const std::optional<Progress> progress = progress_of(std::as_const(row));
            if (!progress) continue;
            row.playhead_ms = progress->position_ms;
            row.elapsed_ms = progress->position_ms;
            row.remaining_ms = progress->remaining_ms;
            row.current_volume = progress->volume;
        }
    }

private:
    std::vector<ActorVoiceTrackRuntime> rows_;
    std::unordered_map<std::string, std::optional<std::uint64_t>> durations_;
};

}  // namespace tiberlin::core
