#pragma once
// Finding a missing media file again: where a stored path may have gone
// when the show moved to another disk or computer. Pure functions over the
// file system; none fails: what cannot be read yields nothing.
//
// Paths are handled as text, with both separators accepted, so a show
// written on another platform can still be mapped.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tiberlin::media {

// Case-insensitive identity of a media path: the project-relative form when
// the path lies inside the project folder, separators as "/", Unicode lower
// case. Two cues share a file when their identities are equal.
std::string media_identity(std::string_view path, const std::optional<std::filesystem::path>& project_folder);

// A path as text with "/" separators, the form every comparison here uses.
std::string path_text(const std::filesystem::path& path);

// Whether the text starts with "/" or a drive ("C:"), either separator.
bool looks_absolute(std::string_view path);
// The components between "/" and "\", empty ones dropped.
std::vector<std::string_view> split_path_components(std::string_view path);
// The last component, either separator; empty when the text ends in one.
std::string_view last_path_component(std::string_view path);

// The first `count` components as a root: behind the drive when one is
// given (the drive replaces component 0), else behind "/" with the flag.
// No trailing "/".
std::string build_root_from_components(const std::vector<std::string_view>& components, std::size_t count,
                                       bool leading_slash, std::optional<std::string_view> drive);

// How the old media folder maps onto the new one, inferred from one file
// the user located by hand: the trailing components the stored and the new
// path share (two at least, letter case counting) are the part below the
// roots. The pair is (old root, new root).
std::optional<std::pair<std::string, std::string>> infer_media_root(
    std::string_view stored, std::string_view new_path, const std::optional<std::filesystem::path>& project_folder);

enum class MediaResolveStatus { exact, single, ambiguous, not_found };

struct MediaResolveOutcome {
    std::vector<std::filesystem::path> candidates;
    std::optional<std::filesystem::path> resolved;
    MediaResolveStatus status = MediaResolveStatus::not_found;
};

// The media sub-folders searched under every base, in search order.
inline constexpr std::string_view kMediaSubfolders[] = {"Audio",  "audio",    "Sounds",   "sounds", "Images",
                                                        "images", "Pictures", "pictures", "Video",  "video",
                                                        "Videos", "videos",   "Media",    "media"};

// One stored path: the path itself, below the media root (relative paths
// only), below the project folder, then its file name under each base (the
// project folder, the media root, the search roots), directly and in each
// media sub-folder. Files reached twice (through a link) count once.
MediaResolveOutcome resolve_media_path_intelligent(std::string_view stored,
                                                   const std::optional<std::filesystem::path>& project_folder,
                                                   const std::optional<std::filesystem::path>& media_root,
                                                   const std::vector<std::filesystem::path>& search_roots);

// Whether the path names a regular file (links followed); false on any error.
bool is_existing_file(const std::filesystem::path& path);
bool is_existing_folder(const std::filesystem::path& path);

}  // namespace tiberlin::media
