#include "project/path.hpp"

#include <vector>

#include "util/utf8.hpp"
#include "util/path_text.hpp"

namespace tiberlin::project {

namespace {

// Components as path comparison sees them: a leading "/" is a component of
// its own; empty and "." components fall away.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') out.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") out.push_back(part);
        start = slash + 1;
    }
    return out;
}

}  // namespace

Result<std::filesystem::path> validate_project_path(std::string_view path) {
    auto checked = util::path_from_text(path);
    if (!checked) return checked;
    const std::filesystem::path& p = *checked;
    if (!p.is_absolute()) return fail("Project path must be absolute");
    for (const auto& component : p) {
        if (component == "..") return fail("Project path cannot contain parent-directory references");
    }
    // The text after the last dot of the final component; a name without a
    // dot (or one whose only dot leads it) has no extension.
    const std::string name = p.filename().string();
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string_view extension =
        has_extension ? std::string_view(name).substr(dot + 1) : std::string_view();
    if (!has_extension || util::first_invalid_utf8(extension) != std::string_view::npos ||
        (extension != "json" && extension != "lumatrel")) {
        return fail("Project path must have a .json or .lumatrel extension");
    }
    return checked;
}

std::optional<std::string> make_media_path_project_relative(std::string_view media_path, std::string_view folder) {
    if (folder.empty() || media_path.empty() || media_path.front() != '/') return std::nullopt;
    const auto media = components(media_path);
    const auto base = components(folder);
    if (media.size() <= base.size()) return std::nullopt;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (media[i] != base[i]) return std::nullopt;
    }
    std::string out;
    for (std::size_t i = base.size(); i < media.size(); ++i) {
        if (!out.empty()) out += '/';
        out += media[i];
    }
    return out;
}

std::string normalize_path_separators(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

std::string resolve_media_path(std::string_view stored, const std::filesystem::path& folder) {
    if (stored.empty()) return std::string();
    const std::filesystem::path p(stored);
    if (p.is_absolute()) return std::string(stored);
    return (folder / p).string();
}

}  // namespace tiberlin::project
