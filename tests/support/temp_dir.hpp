/*
 * Ties a freshly made directory to the lifetime of one object, contents included.
 */
#pragma once
// A temporary folder of its own for one test, removed at its end.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tiberlin::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tiberlin-test-XXXXXX").string();
        // `mkdtemp` overwrites the trailing X characters in place, so it needs a writable buffer;
        // `path_` is set only on success.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        // The `error_code` overload reports failure without throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same folder twice.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tiberlin::testing
