#pragma once
// Recovery plans: for every cue whose media is missing, where the file
// probably is now and how sure that is, found either from one file the
// user located by hand (the anchor) or from a folder the user picked.
// Building a plan reads the file system and changes nothing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/records.hpp"
#include "media/recovery/media_path_field.hpp"

namespace tiberlin::json {
class Value;
}

namespace tiberlin::media {

// In order of decreasing certainty; the first four apply without asking.
enum class MediaMatchConfidence { exact_root, exact_relative, strong_suffix, filename_unique, ambiguous, missing };

struct MediaRecoveryCandidate {
    cue::CueId cue_id;
    MediaPathField field = MediaPathField::file_path;
    std::string stored_path;
    std::optional<std::filesystem::path> proposed_path;
    MediaMatchConfidence confidence = MediaMatchConfidence::missing;
    std::vector<std::filesystem::path> candidates;
};

struct MediaRecoveryPlan {
    std::string anchor_cue_id;
    std::filesystem::path anchor_path;
    // Automatic rows, then the ones to ask about, each in cue-list order.
    std::vector<MediaRecoveryCandidate> matches, ambiguous, missing;
    std::optional<std::string> old_root, new_root;

    // Distinct proposed files among the automatic matches.
    std::size_t automatic_asset_count() const;
};

// What the plan builders need of the engine besides the cues.
struct MediaSearchContext {
    // The folder of the current project file.
    std::optional<std::filesystem::path> project_folder;
    std::vector<std::filesystem::path> search_roots;
};

MediaRecoveryPlan build_media_recovery_plan(std::string_view anchor_cue_id, const std::filesystem::path& anchor_path,
                                            const cue::CueRecords& cues, const MediaSearchContext& context);

// `anchor_id` becomes the plan's anchor_cue_id (a new id for each plan).
MediaRecoveryPlan build_media_recovery_plan_from_folder(const std::filesystem::path& folder,
                                                        const cue::CueRecords& cues, const MediaSearchContext& context,
                                                        std::string anchor_id);

// The reply form: roots, counts and the three row lists (anchor left out).
json::Value media_recovery_plan_value(const MediaRecoveryPlan& plan);

}  // namespace tiberlin::media
