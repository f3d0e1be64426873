#include "project/schema/member_scan.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "json/json.hpp"
#include "util/utf8.hpp"

namespace tiberlin::project {
namespace {

// The first read; each further one takes twice as much.
constexpr std::size_t kFirstScanBytes = std::size_t{16} << 10;

std::string member_marker(std::string_view key) { return fmt::format("\n  \"{}\": ", key); }

// Where the value starting at `from` ends: before the next top-level
// member's line or the document's closing brace.
std::size_t value_end(std::string_view text, std::size_t from) {
    const std::size_t next = text.find(",\n  \"", from);
    const std::size_t close = text.find("\n}", from);
    return std::min(next, close);
}

std::optional<std::string> valid_text(std::string_view text) {
    if (text.empty() || util::first_invalid_utf8(text) != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::optional<std::string> leading_member(const util::RegularFileParts& file, std::string_view key) {
    const std::string marker = member_marker(key);
    for (std::size_t window = kFirstScanBytes;; window *= 2) {
        window = std::min(window, kMemberScanLimit);
        const auto head = file.read(0, window);
        if (!head) return std::nullopt;
        const std::size_t at = head->find(marker);
        if (at != std::string::npos) {
            const std::size_t start = at + marker.size();
            const std::size_t end = value_end(*head, start);
            if (end != std::string::npos) return valid_text(std::string_view(*head).substr(start, end - start));
        }
        if (head->size() < window || window == kMemberScanLimit) return std::nullopt;
    }
}

std::optional<std::string> trailing_member(const util::RegularFileParts& file, std::string_view key) {
    const std::string marker = member_marker(key);
    for (std::size_t window = kFirstScanBytes;; window *= 2) {
        window = std::min(window, kMemberScanLimit);
        const std::uint64_t from = file.size() > window ? file.size() - window : 0;
        const auto tail = file.read(from, window);
        if (!tail) return std::nullopt;
        const std::size_t at = tail->rfind(marker);
        if (at != std::string::npos) {
            // The last member runs to the document's closing brace.
            const std::size_t close = tail->find_last_not_of(" \t\r\n");
            const std::size_t start = at + marker.size();
            if (close == std::string::npos || close < start || (*tail)[close] != '}') return std::nullopt;
            const std::string_view value = std::string_view(*tail).substr(start, close - start);
            return valid_text(value.substr(0, value.find_last_not_of(" \t\r\n") + 1));
        }
        if (from == 0 || window == kMemberScanLimit) return std::nullopt;
    }
}

std::optional<ProjectMetadata> read_project_metadata(const std::filesystem::path& path) {
    const auto file = util::RegularFileParts::open(path);
    if (!file) return std::nullopt;
    const auto text = leading_member(*file, "metadata");
    if (!text) return std::nullopt;
    auto metadata = json::from_text<ProjectMetadata>(*text);
    if (!metadata) return std::nullopt;
    return std::move(*metadata);
}

}  // namespace tiberlin::project
