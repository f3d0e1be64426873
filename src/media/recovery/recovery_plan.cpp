#include "media/recovery/recovery_plan.hpp"

#include <set>

#include "json/value.hpp"
#include "media/recovery/file_name_index.hpp"
#include "media/recovery/path_resolution.hpp"
#include "project/path.hpp"
#include "util/ascii.hpp"
#include "util/lossy_path_text.hpp"
#include "util/unicode.hpp"

namespace tiberlin::media {

namespace fs = std::filesystem;

namespace {

std::string_view without_leading_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    return text;
}

// A cue whose media path is set, not blank, and not an existing file.
struct MissingMedia {
    const cue::Cue* cue;
    MediaPathField field;
    const std::string* stored;
};

template <class Visit>
void for_each_missing(const cue::CueRecords& cues, Visit&& visit) {
    for (const cue::Cue& c : cues) {
        const std::optional<MediaPathField> field = media_field_for(c.cue_type);
        if (!field) continue;
        const std::optional<std::string>& stored = media_path_member(c, *field);
        if (!stored || util::trim_white_space(*stored).empty()) continue;
        if (is_existing_file(fs::path(*stored))) continue;
        visit(MissingMedia{&c, *field, &*stored});
    }
}

MediaRecoveryCandidate row(const MissingMedia& m, MediaMatchConfidence confidence,
                           std::vector<fs::path> candidates = {}) {
    MediaRecoveryCandidate candidate;
    candidate.cue_id = m.cue->id;
    candidate.field = m.field;
    candidate.stored_path = *m.stored;
    candidate.confidence = confidence;
    candidate.candidates = std::move(candidates);
    return candidate;
}

MediaRecoveryCandidate proposed(const MissingMedia& m, MediaMatchConfidence confidence, fs::path path,
                                std::vector<fs::path> candidates = {}) {
    MediaRecoveryCandidate candidate = row(m, confidence, std::move(candidates));
    candidate.proposed_path = std::move(path);
    return candidate;
}

// The file's name looked up in the folder index: one file, several, none.
MediaRecoveryCandidate from_index(const MissingMedia& m, const FileNameIndex& index) {
    const std::string_view name = last_path_component(*m.stored);
    const std::vector<fs::path>* found = name.empty() ? nullptr : index.find(name);
    if (!found || found->empty()) return row(m, MediaMatchConfidence::missing);
    if (found->size() == 1) return proposed(m, MediaMatchConfidence::filename_unique, found->front(), *found);
    return row(m, MediaMatchConfidence::ambiguous, *found);
}

// The row for one resolution: `exact` and `single` class a file found at a
// direct location and one found by name; several files need a choice, and
// none sends the name to the folder index.
template <class Exact, class Single>
MediaRecoveryCandidate classify(const MissingMedia& m, MediaResolveOutcome outcome, const FileNameIndex& index,
                                Exact&& exact, Single&& single) {
    switch (outcome.status) {
        case MediaResolveStatus::exact:
            return proposed(m, exact(*outcome.resolved), *outcome.resolved, std::move(outcome.candidates));
        case MediaResolveStatus::single:
            return proposed(m, single(*outcome.resolved), *outcome.resolved, std::move(outcome.candidates));
        case MediaResolveStatus::ambiguous:
            return row(m, MediaMatchConfidence::ambiguous, std::move(outcome.candidates));
        case MediaResolveStatus::not_found:
            break;
    }
    return from_index(m, index);
}

void file_row(MediaRecoveryPlan& plan, MediaRecoveryCandidate candidate) {
    switch (candidate.confidence) {
        case MediaMatchConfidence::ambiguous:
            plan.ambiguous.push_back(std::move(candidate));
            break;
        case MediaMatchConfidence::missing:
            plan.missing.push_back(std::move(candidate));
            break;
        default:
            plan.matches.push_back(std::move(candidate));
            break;
    }
}

std::string_view media_match_confidence_text(MediaMatchConfidence confidence) {
    // In the enumeration's order.
    constexpr std::string_view kTexts[] = {"exact_root",      "exact_relative", "strong_suffix",
                                           "filename_unique", "ambiguous",      "missing"};
    static_assert(std::size(kTexts) == static_cast<std::size_t>(MediaMatchConfidence::missing) + 1);
    return kTexts[static_cast<int>(confidence)];
}

bool is_automatic(MediaMatchConfidence confidence) {
    return confidence != MediaMatchConfidence::ambiguous && confidence != MediaMatchConfidence::missing;
}

}  // namespace

std::size_t MediaRecoveryPlan::automatic_asset_count() const {
    std::set<std::optional<fs::path>> distinct;
    for (const MediaRecoveryCandidate& match : matches) {
        if (is_automatic(match.confidence)) distinct.insert(match.proposed_path);
    }
    return distinct.size();
}

MediaRecoveryPlan build_media_recovery_plan(std::string_view anchor_cue_id, const fs::path& anchor_path,
                                            const cue::CueRecords& cues, const MediaSearchContext& context) {
    MediaRecoveryPlan plan;
    plan.anchor_cue_id = std::string(anchor_cue_id);
    plan.anchor_path = anchor_path;

    std::optional<std::pair<std::string, std::string>> roots;
    for (const cue::Cue& c : cues) {
        if (c.id.text != anchor_cue_id) continue;
        if (const std::optional<MediaPathField> field = media_field_for(c.cue_type)) {
            if (const std::optional<std::string>& stored = media_path_member(c, *field))
                roots = infer_media_root(*stored, util::lossy_path_text(anchor_path), context.project_folder);
        }
        break;
    }
    std::optional<fs::path> new_root;
    FileNameIndex index;
    if (roots) {
        new_root = fs::path(roots->second);
        if (is_existing_folder(*new_root)) index = index_media_folder(*new_root);
    }

    for_each_missing(cues, [&](const MissingMedia& m) {
        if (roots) {
            const std::string s = project::normalize_path_separators(*m.stored);
            std::optional<fs::path> mapped;
            if (!looks_absolute(s)) {
                mapped = *new_root / without_leading_slashes(s);
            } else if (s.starts_with(roots->first)) {
                mapped = *new_root / without_leading_slashes(std::string_view(s).substr(roots->first.size()));
            }
            if (mapped && is_existing_file(*mapped)) {
                file_row(plan, proposed(m, MediaMatchConfidence::exact_root, std::move(*mapped)));
                return;
            }
        }
        MediaResolveOutcome outcome =
            resolve_media_path_intelligent(*m.stored, context.project_folder, new_root, context.search_roots);
        // Found directly: through the root mapping when it lies below the
        // new root (or the stored path was relative to it).
        auto exact = [&](const fs::path& resolved) {
            if (!roots) return MediaMatchConfidence::exact_relative;
            const bool under_new_root =
                path_text(resolved).starts_with(project::normalize_path_separators(roots->second));
            return !fs::path(*m.stored).is_absolute() || under_new_root ? MediaMatchConfidence::exact_root
                                                                        : MediaMatchConfidence::exact_relative;
        };
        // Found by name: the same name but for ASCII letter case, or a near one.
        auto single = [&](const fs::path& resolved) {
            return util::equal_ignoring_ascii_case(last_path_component(*m.stored),
                                                   last_path_component(resolved.native()))
                       ? MediaMatchConfidence::filename_unique
                       : MediaMatchConfidence::strong_suffix;
        };
        file_row(plan, classify(m, std::move(outcome), index, exact, single));
    });

    if (roots) {
        plan.old_root = std::move(roots->first);
        plan.new_root = std::move(roots->second);
    }
    return plan;
}

MediaRecoveryPlan build_media_recovery_plan_from_folder(const fs::path& folder, const cue::CueRecords& cues,
                                                        const MediaSearchContext& context, std::string anchor_id) {
    MediaRecoveryPlan plan;
    plan.anchor_cue_id = std::move(anchor_id);
    plan.anchor_path = folder;
    plan.new_root = util::lossy_path_text(folder);

    std::vector<fs::path> search = context.search_roots;
    if (context.project_folder) {
        const std::string project_text = context.project_folder->native();
        if (split_path_components(project_text) != split_path_components(folder.native()))
            search.push_back(*context.project_folder);
    }
    FileNameIndex index;
    if (is_existing_folder(folder)) index = index_media_folder(folder);
    const std::optional<fs::path> media_root = folder;

    for_each_missing(cues, [&](const MissingMedia& m) {
        MediaResolveOutcome outcome =
            resolve_media_path_intelligent(*m.stored, context.project_folder, media_root, search);
        file_row(plan,
                 classify(
                     m, std::move(outcome), index, [](const fs::path&) { return MediaMatchConfidence::exact_relative; },
                     [](const fs::path&) { return MediaMatchConfidence::filename_unique; }));
    });
    return plan;
}

json::Value media_recovery_plan_value(const MediaRecoveryPlan& plan) {
    auto base = [](const MediaRecoveryCandidate& c) {
        json::Value row = json::Value::object();
        row["cue_id"] = c.cue_id.text;
        row["field"] = media_path_field_text(c.field);
        row["stored_path"] = c.stored_path;
        return row;
    };
    json::Value::Array matches, ambiguous, missing;
    std::size_t automatic_references = 0;
    for (const MediaRecoveryCandidate& c : plan.matches) {
        json::Value row = base(c);
        row["proposed_path"] = c.proposed_path ? json::Value(util::lossy_path_text(*c.proposed_path)) : json::Value();
        row["confidence"] = media_match_confidence_text(c.confidence);
        matches.push_back(std::move(row));
        if (is_automatic(c.confidence)) ++automatic_references;
    }
    for (const MediaRecoveryCandidate& c : plan.ambiguous) {
        json::Value row = base(c);
        json::Value::Array candidates;
        for (const fs::path& path : c.candidates) candidates.emplace_back(util::lossy_path_text(path));
        row["candidates"] = json::Value(std::move(candidates));
        ambiguous.push_back(std::move(row));
    }
    for (const MediaRecoveryCandidate& c : plan.missing) missing.push_back(base(c));

    auto optional_text = [](const std::optional<std::string>& text) {
        return text ? json::Value(util::lossy_utf8(*text)) : json::Value();
    };
    json::Value value = json::Value::object();
    value["old_root"] = optional_text(plan.old_root);
    value["new_root"] = optional_text(plan.new_root);
    value["automatic_assets"] = plan.automatic_asset_count();
    value["automatic_references"] = automatic_references;
    value["ambiguous_count"] = plan.ambiguous.size();
    value["missing_count"] = plan.missing.size();
    value["matches"] = json::Value(std::move(matches));
    value["ambiguous"] = json::Value(std::move(ambiguous));
    value["missing"] = json::Value(std::move(missing));
    return value;
}

}  // namespace tiberlin::media
