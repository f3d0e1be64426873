/*
 * Changes the media paths of cues and looks for files that are no longer where a cue says. A
 * relink of one cue first becomes a list of updates, which MediaRelinkBatch checks as a whole,
 * applies in portions and closes with one journal entry. The search for missing files copies what
 * it needs out of the engine, works on that copy alone, and is compared with the cues again before
 * its results become updates. Both ways write through take_relinked_file, which also adjusts
 * duration and channel map. A load uses the same search but writes straight into the cues, without
 * a batch.
 */
#include "core/engine/show/media_relink.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/cue_media_duration.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/list.hpp"
#include "cue/types/audio_route.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "media/probe.hpp"
#include "media/recovery/path_resolution.hpp"
#include "media/recovery/recovery_plan.hpp"
#include "util/file_read.hpp"
#include "util/time_text.hpp"
#include "util/unicode.hpp"

namespace tiberlin::core {

namespace fs = std::filesystem;
using media::MediaPathField;

namespace {

constexpr std::string_view kRelinkCommand = "cue.relink_media_many";
constexpr std::string_view kRelinkLabel = "Relink media";

// None for a show without a path and for a path that is a bare file name, so callers never get an
// empty folder to search in.
std::optional<fs::path> project_folder(const Engine& engine) {
    const std::optional<std::string>& project = engine.show().project_path();
    if (!project) return std::nullopt;
    fs::path folder = fs::path(*project).parent_path();
    if (folder.empty()) return std::nullopt;
    return folder;
}

// The cue the update names, checked: found, a media cue, its own field.
Result<void> check_update(const Engine& engine, const cue::CueId& cue_id, MediaPathField field) {
    const cue::Cue* cue = engine.show().cue_list().find(cue_id);
    if (!cue) return fail(fmt::format("Cue {} not found", cue_id.text));
    // Each media cue type has one path field; none here means that the type holds no media. The
    // update must name that very field, or the path would land in a member the type does not use.
    const std::optional<MediaPathField> expected = media::media_field_for(cue->cue_type);
    if (!expected) return fail(fmt::format("Cue {} is not an audio/video/image cue", cue_id.text));
    if (*expected != field) {
        return fail(fmt::format("Field mismatch for cue {}: expected {}, got {}", cue_id.text,
                                media::media_path_field_name(*expected), media::media_path_field_name(field)));
    }
    return {};
}

// The channels the map takes from the file: one past its highest source.
std::uint32_t source_width(const std::vector<cue::AudioChannelRoute>& map) {
    // Sources count from 0: routes from 0 and 1 give 2, a single route from 5 gives 6, and an
    // empty map gives 0.
    std::uint32_t width = 0;
    for (const auto& route : map) width = std::max<std::uint32_t>(width, route.source_channel + 1u);
    return width;
}

// The new file's channels; a regular file only, so that a FIFO or device
// named here cannot keep the caller waiting.
std::optional<std::uint32_t> channel_count(std::string_view path) {
    if (util::probe_regular_file(path) != util::FileProbe::readable) return std::nullopt;
    return media::probe_audio_channel_count(fs::path(path));
}

bool relink_cue(Engine& engine, const MediaRelinkUpdate& update) {
    // Set by the lambda inside modify. It starts false, so an edit that does not reach the cue
    // counts as no change.
    bool changed = false;
    const std::string now = util::now_time_text(*engine.environment().clock);
    engine.show().edit_cue_list().modify(update.cue_id,
                                         [&](cue::Cue& cue) { changed = take_relinked_file(cue, update, now); });
    return changed;
}

// Stops at the first update that fails and returns its message. A locked show refuses even an
// empty list.
Result<void> check_all(const Engine& engine, const std::vector<MediaRelinkUpdate>& updates) {
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    for (const MediaRelinkUpdate& update : updates) {
        if (auto checked = check_update(engine, update.cue_id, update.field); !checked) return checked;
    }
    return {};
}

// Whether the cue still holds the path that was searched for.
bool still_holds(const Engine& engine, const cue::CueId& cue_id, MediaPathField field, const std::string& stored) {
    const cue::Cue* cue = engine.show().cue_list().find(cue_id);
    // A cue whose type changed since the search may keep its media in another field, and then the
    // found path is not for it.
    if (!cue || media::media_field_for(cue->cue_type) != field) return false;
    const std::optional<std::string>& held = media::media_path_member(*cue, field);
    return held && *held == stored;
}

// Copies ids, paths and folders, so the result refers to nothing in the engine and can be used
// while the show changes. Paths whose file exists are taken too, since telling them apart needs
// the disk. The lock is not tested here, because a load comes this way as well.
MissingMediaSearch missing_media_search(const Engine& engine) {
    MissingMediaSearch search;
    search.project_folder = project_folder(engine);
    for (const std::string& root : engine.show().media_search_roots()) search.search_roots.emplace_back(root);
    for (const cue::Cue& cue : engine.show().cue_list().cues()) {
        const std::optional<MediaPathField> field = media::media_field_for(cue.cue_type);
        if (!field) continue;
        const std::optional<std::string>& stored = media::media_path_member(cue, *field);
        if (!stored) continue;
        search.wanted.push_back({cue.id, *field, *stored});
    }
    return search;
}

}  // namespace

MediaFileFacts probe_media_file_facts(std::string_view path) {
    return MediaFileFacts{cue_edit::media_length_ms(path), channel_count(path)};
}

bool take_relinked_file(cue::Cue& cue, const MediaRelinkUpdate& update, const std::string& now) {
    std::optional<std::string>& member = media::media_path_member(cue, update.field);
    // Setting the same path, or clearing one already clear, ends here: no new update time and no
    // look at the file.
    if (member == update.path) return false;
    member = update.path;
    cue.updated_at = now;
    // Clearing the path leaves the duration and the channel map as they are.
    if (!update.path) return true;
    const std::string& path = *update.path;
    const bool timed = cue.cue_type == cue::CueType::audio || cue.cue_type == cue::CueType::video;
    const bool mapped = cue.cue_type == cue::CueType::audio && cue.audio_channel_map;
    if (timed) {
        // Facts given with the update are final: a length of none is passed on as none and the
        // file is not opened again.
        cue_edit::take_media_duration(cue, update.probed ? update.probed->length_ms : cue_edit::media_length_ms(path));
    }
    if (!mapped) return true;
    const std::optional<std::uint32_t> channels = update.probed ? update.probed->channels : channel_count(path);
    // An unknown channel count keeps the map. Otherwise the width must match exactly: a map
    // reading sources 0 and 1 stays for a file of 2 channels and goes for one of 1 or of 6.
    if (channels && source_width(*cue.audio_channel_map) != *channels) cue.audio_channel_map.reset();
    return true;
}

void set_media_search_roots(Engine& engine, const std::vector<std::string>& roots) {
    engine.show().set_media_search_roots(roots);
}

const std::vector<std::string>& media_search_roots(const Engine& engine) { return engine.show().media_search_roots(); }

media::MediaSearchContext media_search_context(const Engine& engine) {
    media::MediaSearchContext context;
    context.project_folder = project_folder(engine);
    for (const std::string& root : engine.show().media_search_roots()) context.search_roots.emplace_back(root);
    return context;
}

// Checks all updates before the snapshot, so a refused batch has changed nothing. The snapshot
// must come before the first apply, as finish hands it to the journal as the state before.
Result<MediaRelinkBatch> MediaRelinkBatch::begin(Engine& engine, std::vector<MediaRelinkUpdate> updates,
                                                 std::string_view command, std::string_view label) {
    if (auto checked = check_all(engine, updates); !checked) return std::unexpected(std::move(checked.error()));
    MediaRelinkBatch batch;
    batch.before_ = ShowEdits::snapshot(engine);
    batch.updates_ = std::move(updates);
    batch.command_ = command;
    batch.label_ = label;
    return batch;
}

void MediaRelinkBatch::apply(Engine& engine, std::size_t count) {
    // Limits the count by what is left instead of adding it to `next_` first, which could overflow
    // for a huge count. With 10 updates, 8 done and a count of 5, the end is 10.
    const std::size_t end = next_ + std::min(count, updates_.size() - next_);
    for (; next_ < end; ++next_) {
        const MediaRelinkUpdate& update = updates_[next_];
        // An update that changes nothing still moves `next_` on, but adds no id and refreshes no
        // readiness.
        if (!relink_cue(engine, update)) continue;
        affected_.push_back(update.cue_id);
        ShowEdits::update_readiness(engine, update.cue_id);
    }
}

std::vector<cue::CueId> MediaRelinkBatch::finish(Engine& engine) {
    // The ids are passed on before they are moved out to the caller. Snapshot and ids are both
    // given away, so a batch is finished once, after its last apply.
    if (!affected_.empty()) cue_edit::finish(engine, command_, label_, affected_, std::move(before_));
    return std::move(affected_);
}

Result<std::vector<cue::CueId>> apply_media_relinks(Engine& engine, const std::vector<MediaRelinkUpdate>& updates,
                                                    std::string_view command, std::string_view label) {
    // The batch gets its own copy of the updates. The count passed to apply below is the full
    // number, so one pass handles them all.
    Result<MediaRelinkBatch> batch = MediaRelinkBatch::begin(engine, updates, command, label);
    if (!batch) return std::unexpected(std::move(batch.error()));
    while (!batch->done()) batch->apply(engine, updates.size());
    return batch->finish(engine);
}

Result<std::vector<MediaRelinkUpdate>> intelligent_relink_updates(const Engine& engine, const cue::CueId& cue_id,
                                                                  MediaPathField field,
                                                                  const std::optional<std::string>& path,
                                                                  const std::optional<MediaFileFacts>& probed) {
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    if (auto checked = check_update(engine, cue_id, field); !checked)
        return std::unexpected(std::move(checked.error()));
    const cue::CueList& list = engine.show().cue_list();
    // Surely in the list, since check_update has just found the cue.
    const std::size_t position = list.position_of(cue_id);
    const cue::Cue& chosen = list.cues()[position];
    const std::optional<std::string>& current = media::media_path_member(chosen, field);

    // The chosen cue comes first, the others follow in list order. All carry the same new path and
    // the same facts.
    std::vector<MediaRelinkUpdate> updates{{cue_id, path, field, probed}};
    // Without an old path there is nothing to compare, so only the chosen cue is relinked.
    if (current && !current->empty()) {
        const std::optional<fs::path> folder = project_folder(engine);
        // Taken from the old path, as the cues to bring along are those that name the same old
        // file. If two more audio cues name it, the result holds three updates.
        const std::string identity = media::media_identity(*current, folder);
        const cue::CueType type = chosen.cue_type;
        for (std::size_t p = 0; p < list.size(); ++p) {
            const cue::Cue& other = list.cues()[p];
            if (p == position || other.cue_type != type) continue;
            const std::optional<std::string>& other_path = media::media_path_member(other, field);
            if (!other_path || other_path->empty()) continue;
            if (media::media_identity(*other_path, folder) == identity)
                updates.push_back({other.id, path, field, probed});
        }
    }
    return updates;
}

Result<std::vector<cue::CueId>> relink_media_intelligent(Engine& engine, const cue::CueId& cue_id, MediaPathField field,
                                                         std::optional<std::string> path,
                                                         std::optional<MediaFileFacts> probed) {
    // Only reads the engine; the changes begin in apply_media_relinks, which checks the updates
    // again.
    Result<std::vector<MediaRelinkUpdate>> updates = intelligent_relink_updates(engine, cue_id, field, path, probed);
    if (!updates) return std::unexpected(std::move(updates.error()));
    return apply_media_relinks(engine, *updates, kRelinkCommand, kRelinkLabel);
}

Result<MissingMediaSearch> begin_missing_media_search(const Engine& engine) {
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    return missing_media_search(engine);
}

MissingMediaFound search_missing_media(const MissingMediaSearch& search, const std::stop_token& stop) {
    MissingMediaFound found;
    // Facts by resolved path, so that several cues missing the same file cost one probe.
    std::unordered_map<std::string, MediaFileFacts> probed;
    for (const MissingMediaSearch::Wanted& wanted : search.wanted) {
        // Asked between two paths: a search already under way for one path is completed first.
        if (stop.stop_requested()) break;
        // An empty path stays empty: there is nothing to look for.
        if (util::trim_white_space(wanted.stored).empty()) {
            ++found.summary.missing;
            continue;
        }
        // A file that is in place counts in none of the sums. Of five paths, one in place, two
        // resolved, one ambiguous and one not found give resolved 2, ambiguous 1 and missing 1.
        if (media::is_existing_file(fs::path(wanted.stored))) continue;
        media::MediaResolveOutcome outcome = media::resolve_media_path_intelligent(wanted.stored, search.project_folder,
                                                                                   std::nullopt, search.search_roots);
        switch (outcome.status) {
            case media::MediaResolveStatus::exact:
            case media::MediaResolveStatus::single: {
                std::string path = outcome.resolved->native();
                // Copies the path as its key, so this must come before the path is moved into the
                // relink.
                auto [facts, fresh] = probed.try_emplace(path);
                if (fresh) facts->second = probe_media_file_facts(path);
                found.relinks.push_back({{wanted.cue_id, std::move(path), wanted.field, facts->second}, wanted.stored});
                ++found.summary.resolved;
                break;
            }
            case media::MediaResolveStatus::ambiguous:
                ++found.summary.ambiguous;
                break;
            case media::MediaResolveStatus::not_found:
                ++found.summary.missing;
                break;
        }
    }
    return found;
}

Result<MissingMediaRelinks> missing_media_relinks(const Engine& engine, const MissingMediaFound& found) {
    // Tested again, since the show may have been locked after the search began.
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    MissingMediaRelinks relinks{{}, found.summary};
    relinks.updates.reserve(found.relinks.size());
    for (const MissingMediaFound::Relink& relink : found.relinks) {
        if (still_holds(engine, relink.update.cue_id, relink.update.field, relink.stored)) {
            relinks.updates.push_back(relink.update);
        } else {
            // Each relink was counted once as resolved, so this cannot fall below zero. With three
            // found and one of their cues deleted, two updates and a count of 2 remain. The
            // missing and ambiguous counts stay as the search left them.
            --relinks.summary.resolved;
        }
    }
    return relinks;
}

void relink_missing_media_for_load(Engine& engine) {
    // The search is complete before the first cue is written, and its results own their texts, so
    // the edits cannot disturb the loop. With no stop token given it runs to the end.
    for (const MissingMediaFound::Relink& relink : search_missing_media(missing_media_search(engine)).relinks) {
        relink_cue(engine, relink.update);
    }
}

}  // namespace tiberlin::core
