#pragma once
// The readiness changes the waveform intake has not applied yet. A file
// shared by a thousand cues changes a thousand records when its preview
// comes, more than one tick may do under the engine lock: each pass applies
// a bounded number from the front (kReadinessChangesPerPass) and keeps the
// rest here, in order, for the next passes. A change names its cue by id
// and position and the file it was for (by the cue's record as it was),
// with the readiness it expects to find and the one it leaves. Whoever else decides a cue's readiness
// meanwhile drops that cue's kept changes (forget_cue): its decision is the
// newer one; a replaced show drops them all (clear).
//
// Positions are those of the list's shape they were kept in; once the
// shape has changed (a cue created, deleted or moved), each change follows
// its cue by id, and a change whose cue is gone goes too. Of cues that
// repeat an id, only the first is found again after such a change.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cue/id.hpp"
#include "cue/record.hpp"
#include "cue/types/enums.hpp"

namespace tiberlin::cue {
class CueList;
}

namespace tiberlin::core {

// The audio cues of each file path, in list order: what the tick's intake
// of waveform results asks about every result. Kept for one version of the
// cue list and made again only once the list has changed, so that a pass
// costs its results, not a walk over the whole show.
class AudioCuesByPath {
public:
    // Made again from `list` when it is not the version last seen.
    void refresh(const cue::CueList& list);
    // The positions of the audio cues playing `path`, in list order; empty
    // when none does. Valid for the list last refreshed from.
    const std::vector<std::size_t>& positions(const std::string& path) const;
    // The list went from version `before` to `after` by changes of cues'
    // readiness alone, which nothing here depends on: what was true of
    // `before` is true of `after`.
    void readiness_changed(std::uint64_t before, std::uint64_t after);

private:
    std::optional<std::uint64_t> version_;
    std::unordered_map<std::string, std::vector<std::size_t>> positions_;
};

class KeptReadinessChanges {
public:
    struct Change {
        // The cue's record when the change was kept: its id and file are
        // the change's, held without a copy.
        cue::CueRecordPtr kept_for;
        std::size_t position = 0;
        cue::MediaReadiness before = cue::MediaReadiness::unloaded;
        cue::MediaReadiness to = cue::MediaReadiness::unloaded;

        const cue::CueId& id() const { return kept_for->cue().id; }
        const std::optional<std::string>& path() const { return kept_for->cue().file_path; }
    };

    bool empty() const { return changes_.empty(); }
    // The readiness the kept changes of the cue at `position` of `list`
    // leave it at; none when it has none.
    std::optional<cue::MediaReadiness> pending(const cue::CueList& list, std::size_t position);
    // Keeps a change of the cue at `change.position` of `list`.
    void keep(const cue::CueList& list, Change change);
    // Up to `count` changes from the front, in order, with the positions of
    // `list`; those of a cue forgotten since they were kept are passed over
    // and not counted.
    std::vector<Change> take(const cue::CueList& list, std::size_t count);
    // The readiness of the cue at `position` of `list` was decided anew:
    // its kept changes go.
    void forget_cue(const cue::CueList& list, std::size_t position);
    void clear();
    // The files the changes kept since the last call were for: once those
    // are applied, a cue of such a file the intake never saw (a copy made
    // meanwhile of a cue still waiting) is brought to what its file is.
    std::set<std::string> take_files() { return std::exchange(files_, {}); }
    // The positions made those of `list`'s shape, when it changed: the
    // changes of a cue deleted since go.
    void follow(const cue::CueList& list);

private:
    struct Kept {
        Change change;
        std::uint64_t generation = 0;
    };
    // The kept changes of one cue: the last one's readiness, how many are
    // kept, and the generation they were kept in (a cue forgotten and kept
    // again starts a new one, so the forgotten changes are told apart).
    struct OfCue {
        cue::MediaReadiness last = cue::MediaReadiness::unloaded;
        std::size_t kept = 0;
        std::uint64_t generation = 0;
    };

    void add(Change change);

    std::deque<Kept> changes_;
    std::unordered_map<std::size_t, OfCue> cues_;  // by position
    std::uint64_t shape_ = 0;                      // the list's shape the positions are of
    std::uint64_t next_generation_ = 1;
    std::set<std::string> files_;
};

}  // namespace tiberlin::core
