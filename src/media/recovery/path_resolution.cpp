#include "media/recovery/path_resolution.hpp"

#include <set>
#include <system_error>

#include "project/path.hpp"
#include "util/unicode.hpp"

namespace tiberlin::media {

namespace fs = std::filesystem;

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Exactly two characters, an ASCII letter and ":".
bool is_drive_component(std::string_view component) {
    return component.size() == 2 && component[1] == ':' && ascii_letter(component[0]);
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// The parent folder as text with "/" separators; empty when there is none.
std::string parent_text(std::string_view path) { return path_text(fs::path(path).parent_path()); }

}  // namespace

std::string path_text(const fs::path& path) { return project::normalize_path_separators(path.native()); }

// A name with a NUL inside would be checked as the shorter name before it.
bool is_existing_file(const fs::path& path) {
    if (path.empty() || path.native().find('\0') != std::string::npos) return false;
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_existing_folder(const fs::path& path) {
    if (path.empty() || path.native().find('\0') != std::string::npos) return false;
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string media_identity(std::string_view path, const std::optional<fs::path>& project_folder) {
    std::string form(path);
    if (project_folder) {
        if (auto relative = project::make_media_path_project_relative(path, project_folder->native()))
            form = std::move(*relative);
    }
    return util::to_lower_full(project::normalize_path_separators(form));
}

bool looks_absolute(std::string_view path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    return path.size() >= 2 && path[1] == ':' && ascii_letter(path[0]);
}

std::vector<std::string_view> split_path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string_view last_path_component(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string build_root_from_components(const std::vector<std::string_view>& components, std::size_t count,
                                       bool leading_slash, std::optional<std::string_view> drive) {
    count = std::min(count, components.size());
    std::string root;
    std::size_t first = 0;
    if (drive) {
        root.append(*drive).push_back('/');
        first = 1;
    } else if (leading_slash) {
        root.push_back('/');
    }
    for (std::size_t i = first; i < count; ++i) root.append(components[i]).push_back('/');
    if (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

std::optional<std::pair<std::string, std::string>> infer_media_root(std::string_view stored, std::string_view new_path,
                                                                    const std::optional<fs::path>& project_folder) {
    if (util::trim_white_space(stored).empty() || util::trim_white_space(new_path).empty()) return std::nullopt;
    const std::string s = project::normalize_path_separators(stored);
    const std::string n = project::normalize_path_separators(new_path);

    std::string a = s;
    if (project_folder && !looks_absolute(s) && !fs::path(s).is_absolute()) a = path_text(*project_folder / s);

    const std::vector<std::string_view> old_parts = split_path_components(a);
    const std::vector<std::string_view> new_parts = split_path_components(n);
    if (old_parts.empty() || new_parts.empty()) return std::nullopt;
    const std::size_t i = old_parts.size();
    const std::size_t j = new_parts.size();
    std::size_t k = 0;
    while (k < std::min(i, j) && old_parts[i - 1 - k] == new_parts[j - 1 - k]) ++k;
    if (k < 2) return std::nullopt;

    auto drive_of = [](const std::vector<std::string_view>& parts) -> std::optional<std::string_view> {
        if (is_drive_component(parts.front())) return parts.front();
        return std::nullopt;
    };

    std::string old_root;
    if (k < i) {
        // The slash follows the absolute form: a relative stored path taken
        // below the project folder gives a root below that (absolute) folder.
        old_root = build_root_from_components(old_parts, i - k, !a.empty() && a.front() == '/', drive_of(old_parts));
    } else if (looks_absolute(s)) {
        old_root = parent_text(a);
    } else if (project_folder) {
        old_root = path_text(*project_folder);
    }

    std::string new_root;
    if (k < j) {
        new_root = build_root_from_components(new_parts, j - k, !n.empty() && n.front() == '/', drive_of(new_parts));
    } else if (looks_absolute(s)) {
        new_root = parent_text(n);
    } else if (!s.empty() && n.size() >= s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0) {
        new_root = without_trailing_slashes(n.substr(0, n.size() - s.size()));
    } else {
        new_root = parent_text(n);
    }
    return std::make_pair(std::move(old_root), std::move(new_root));
}

MediaResolveOutcome resolve_media_path_intelligent(std::string_view stored,
                                                   const std::optional<fs::path>& project_folder,
                                                   const std::optional<fs::path>& media_root,
                                                   const std::vector<fs::path>& search_roots) {
    auto exact = [](fs::path path) {
        MediaResolveOutcome outcome;
        outcome.candidates = {path};
        outcome.resolved = std::move(path);
        outcome.status = MediaResolveStatus::exact;
        return outcome;
    };
    if (util::trim_white_space(stored).empty()) return {};
    const fs::path stored_path(stored);
    if (is_existing_file(stored_path)) return exact(stored_path);
    if (media_root) {
        // An absolute path below a chosen folder is found by its name in
        // the folder's index, not here.
        if (looks_absolute(stored)) return {};
        if (fs::path below = *media_root / stored_path; is_existing_file(below)) return exact(std::move(below));
    }
    if (project_folder) {
        fs::path direct = stored_path.is_absolute() ? stored_path : *project_folder / stored_path;
        if (is_existing_file(direct)) return exact(std::move(direct));
    }

    const std::string_view name = last_path_component(stored);
    if (name.empty()) return {};

    std::vector<const fs::path*> bases;
    if (project_folder) bases.push_back(&*project_folder);
    if (media_root) bases.push_back(&*media_root);
    for (const fs::path& root : search_roots) bases.push_back(&root);

    MediaResolveOutcome outcome;
    std::set<std::string> seen;
    auto consider = [&](fs::path path) {
        if (!is_existing_file(path)) return;
        std::error_code ec;
        fs::path canonical = fs::canonical(path, ec);
        std::string key = ec ? path.native() : canonical.native();
        if (!seen.insert(std::move(key)).second) return;
        outcome.candidates.push_back(std::move(path));
    };
    for (const fs::path* base : bases) {
        consider(*base / name);
        for (std::string_view sub : kMediaSubfolders) consider(*base / sub / name);
    }

    if (outcome.candidates.size() == 1) {
        outcome.resolved = outcome.candidates.front();
        outcome.status = MediaResolveStatus::single;
    } else if (outcome.candidates.size() > 1) {
        outcome.status = MediaResolveStatus::ambiguous;
    }
    return outcome;
}

}  // namespace tiberlin::media
