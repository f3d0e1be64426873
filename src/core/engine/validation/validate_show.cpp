#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/engine/media/files_probed.hpp"
#include "core/engine/validation/show_validation.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "platform/filedec/decoder.hpp"
#include "util/unique_fd.hpp"

namespace tiberlin::core {

namespace {

// The buffered reader the decoder recognises a file through.
constexpr std::size_t kRecogniseBufferBytes = 8192;

std::string_view kind_label(const cue::Cue* cue) {
    if (!cue) return "Media";
    switch (cue->cue_type) {
        case cue::CueType::audio:
            return "Audio";
        case cue::CueType::image:
            return "Image";
        case cue::CueType::video:
            return "Video";
        default:
            return "Media";
    }
}

ValidationDiagnostic media_finding(ValidationSeverity severity, std::optional<std::string> cue_id, std::string message) {
    return ValidationDiagnostic{severity, "media", std::move(cue_id), std::move(message)};
}

ValidationDiagnostic hierarchy(ValidationSeverity severity, const cue::Cue& cue, std::string message) {
    return ValidationDiagnostic{severity, "hierarchy", cue.id.text, std::move(message)};
}

// Whether the decoder recognises the file's format; nothing is decoded.
bool decoder_accepts(int fd) {
    platform::filedec::DecoderOptions options;
    options.read_buffer_bytes = kRecogniseBufferBytes;
    return platform::filedec::open_audio_file_decoder(fd, options).has_value();
}

// The diagnostic of an existing regular file, if any: it cannot be opened,
// or (audio) the decoder refuses it.
std::optional<ValidationDiagnostic> check_readable(const cue::Cue& cue, const std::string& path) {
    // Never waits: the path was a regular file a moment ago, and should it
    // have become a FIFO since, O_NONBLOCK keeps the open from waiting for a
    // writer; it is then refused below like any other non-file.
    const util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        const std::string reason = std::generic_category().message(errno);
        return media_finding(ValidationSeverity::error, cue.id.text,
                     fmt::format("{} file is not readable: {}", kind_label(&cue), reason));
    }
    if (cue.cue_type != cue::CueType::audio) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || !decoder_accepts(file.get())) {
        return media_finding(ValidationSeverity::warning, cue.id.text,
                     fmt::format("Unsupported or corrupt audio format: {}", path));
    }
    return std::nullopt;
}

}  // namespace

std::vector<ValidationDiagnostic> validate_show_cues(const cue::CueRecords& cues) {
    std::vector<ValidationDiagnostic> out;

    // The first cue of each id.
    std::unordered_map<std::string_view, const cue::Cue*> by_id;
    for (const cue::Cue& cue : cues) by_id.try_emplace(cue.id.text, &cue);
    const auto first = [&](std::string_view id) -> const cue::Cue* {
        const auto found = by_id.find(id);
        return found == by_id.end() ? nullptr : found->second;
    };

    // Media, in cue order; missing paths are gathered, in the order first met.
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> missing;
    std::unordered_map<std::string_view, std::size_t> missing_index;
    for (const cue::Cue& cue : cues) {
        const std::optional<std::string>* path = readiness_media_path(cue);
        if (!path || !*path) continue;
        const std::string& text = **path;
        if (text.empty()) {
            out.push_back(media_finding(ValidationSeverity::error, cue.id.text,
                                fmt::format("{} file path is empty", kind_label(&cue))));
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_regular_file(text, ec)) {
            if (auto finding = check_readable(cue, text)) out.push_back(std::move(*finding));
            continue;
        }
        const auto [it, inserted] = missing_index.try_emplace(text, missing.size());
        if (inserted) missing.emplace_back(text, std::vector<std::string_view>{});
        missing[it->second].second.push_back(cue.id.text);
    }
    for (const auto& [path, ids] : missing) {
        if (ids.size() == 1) {
            out.push_back(media_finding(ValidationSeverity::error, std::string(ids.front()),
                                fmt::format("{} file does not exist: {}", kind_label(first(ids.front())), path)));
        } else {
            out.push_back(media_finding(ValidationSeverity::info, std::nullopt,
                                fmt::format("{} cues reference missing file: {}", ids.size(), path)));
        }
    }

    // Parents that do not exist.
    for (const cue::Cue& cue : cues) {
        if (!cue.parent_id || first(cue.parent_id->text)) continue;
        out.push_back(hierarchy(ValidationSeverity::error, cue, "Invalid parent reference: parent cue does not exist"));
        out.push_back(hierarchy(ValidationSeverity::warning, cue, "Orphan cue: parent does not exist"));
    }

    // Cycles: each cue on one is reported by its own walk. A walk that runs
    // into a loop the cue is not part of ends at the first id seen twice.
    std::unordered_set<std::string_view> visited;
    for (const cue::Cue& cue : cues) {
        visited.clear();
        const cue::Cue* at = first(cue.id.text);
        std::optional<std::string_view> current;
        if (at && at->parent_id) current = at->parent_id->text;
        while (current) {
            if (*current == cue.id.text) {
                out.push_back(hierarchy(ValidationSeverity::error, cue, "Recursive hierarchy detected"));
                break;
            }
            if (!visited.insert(*current).second) break;
            at = first(*current);
            if (!at || !at->parent_id) break;
            current = at->parent_id->text;
        }
    }
    return out;
}

}  // namespace tiberlin::core
