#pragma once
// Whole files as text, for tests that check what was written.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tiberlin::testing {

// The file's bytes; empty when it cannot be opened.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tiberlin::testing
