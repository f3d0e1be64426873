#pragma once
// The events the diagnostic audio tap writes beside its recordings, one JSON
// object per line, for the end-to-end suites that check what reached a device.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "support/files.hpp"

namespace tiberlin::e2e {

// The tap's events of one kind in the order written; lines that do not read
// are skipped (the last one may still be half written).
inline std::vector<json::Value> tap_events(const std::filesystem::path& file, std::string_view kind) {
    std::vector<json::Value> out;
    const std::string text = ::tiberlin::testing::read_file(file);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto value = json::parse(text.substr(start, end - start));
        start = end + 1;
        const json::Value* k = value ? value->find("kind") : nullptr;
        if (!k || !k->as_string() || *k->as_string() != kind) continue;
        out.push_back(std::move(*value));
    }
    return out;
}

}  // namespace tiberlin::e2e
