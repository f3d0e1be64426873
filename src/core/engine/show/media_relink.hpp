#pragma once
// Repairing the media paths of a show: the folders searched for missing
// files, recovery plans from one located file or from a picked folder, and
// path changes applied with their effects on durations, channel maps and
// readiness, as one journal entry. Called with the engine lock held; the
// plans and probes read the file system meanwhile, bounded as the recovery
// module bounds them. The search for missing files (and the probes of a
// new file, done beforehand by the request layer) run without it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cue/id.hpp"
#include "media/recovery/media_path_field.hpp"
#include "util/result.hpp"

namespace tiberlin::cue {
struct Cue;
}
namespace tiberlin::media {
struct MediaSearchContext;
}

namespace tiberlin::core {

class Engine;

// What a new media file says of itself: its length and its channel count,
// each none when it cannot be told (not a regular file, no such stream).
struct MediaFileFacts {
    std::optional<std::uint64_t> length_ms;
    std::optional<std::uint32_t> channels;
};

// Looks at the file: the probes open it, so the request layer asks before
// it takes the engine lock.
MediaFileFacts probe_media_file_facts(std::string_view path);

// One requested path change; no path clears the member.
struct MediaRelinkUpdate {
    cue::CueId cue_id;
    std::optional<std::string> path;
    media::MediaPathField field = media::MediaPathField::file_path;
    // The new file's facts as looked at before the edit; without them the
    // edit looks itself.
    std::optional<MediaFileFacts> probed = std::nullopt;
};

// Writes the update's path into the cue and takes what the new file says of
// its length and channels (as looked at before, or now): a timed cue takes
// the length, a channel map that no longer fits the file goes. False when
// the path was already the one given.
bool take_relinked_file(cue::Cue& cue, const MediaRelinkUpdate& update, const std::string& now);

struct MediaResolveSummary {
    std::size_t resolved = 0, missing = 0, ambiguous = 0;
};

// Replaces the search roots with the non-empty texts, in order.
void set_media_search_roots(Engine& engine, const std::vector<std::string>& roots);
const std::vector<std::string>& media_search_roots(const Engine& engine);

// Where a recovery plan searches: the project's folder and the search roots.
media::MediaSearchContext media_search_context(const Engine& engine);

// Checks every update first (cue found, media cue, its own field), then
// applies them in order; the ids of the cues changed, one per change. No
// change: no entry, no refresh, no event.
Result<std::vector<cue::CueId>> apply_media_relinks(Engine& engine, const std::vector<MediaRelinkUpdate>& updates,
                                                    std::string_view command, std::string_view label);

// Relinks the cue and every other cue of its type whose path names the same
// file (letter case and separators aside). `probed`: the new file's facts
// as looked at before; without them each edit looks itself.
Result<std::vector<cue::CueId>> relink_media_intelligent(Engine& engine, const cue::CueId& cue_id,
                                                         media::MediaPathField field, std::optional<std::string> path,
                                                         std::optional<MediaFileFacts> probed = std::nullopt);

// The updates relink_media_intelligent applies, checked as it checks them.
Result<std::vector<MediaRelinkUpdate>> intelligent_relink_updates(const Engine& engine, const cue::CueId& cue_id,
                                                                  media::MediaPathField field,
                                                                  const std::optional<std::string>& path,
                                                                  const std::optional<MediaFileFacts>& probed);

// Relinking every missing file found without asking (one place, or one
// file of that name), counting what stays missing or needs a choice, in
// steps, so that the disk is searched without the engine lock: what to look
// for is taken under it, the search needs no engine, and what was found is
// applied under the lock again.
struct MissingMediaSearch {
    struct Wanted {
        cue::CueId cue_id;
        media::MediaPathField field = media::MediaPathField::file_path;
        std::string stored;  // the path as the cue held it
    };
    std::vector<Wanted> wanted;
    std::optional<std::filesystem::path> project_folder;
    std::vector<std::filesystem::path> search_roots;
};

struct MissingMediaFound {
    // Each relink with the path it replaces.
    struct Relink {
        MediaRelinkUpdate update;
        std::string stored;
    };
    std::vector<Relink> relinks;
    MediaResolveSummary summary;
};

// "Show is locked" while it is; else every media path that is set.
Result<MissingMediaSearch> begin_missing_media_search(const Engine& engine);
// Looks for each path that names no file and probes each file found; reads
// the disk only. Stops early, with what it has, once a stop is requested.
MissingMediaFound search_missing_media(const MissingMediaSearch& search, const std::stop_token& stop = {});
// What was found, for the cues that still hold the path searched for (a
// cue deleted or relinked meanwhile is left as it is, and not counted): the
// updates that still apply (empty: none), to be applied as one journal
// entry, with the summary to answer once they are. "Show is locked" when it
// was locked meanwhile.
struct MissingMediaRelinks {
    std::vector<MediaRelinkUpdate> updates;
    MediaResolveSummary summary;
};
Result<MissingMediaRelinks> missing_media_relinks(const Engine& engine, const MissingMediaFound& found);

// The same for a show being loaded: the paths and what the probes say
// change, and nothing else; the load refreshes, journals and announces.
void relink_missing_media_for_load(Engine& engine);

}  // namespace tiberlin::core
