#pragma once
// Hands a test the path of every stat, lstat and open (std::filesystem's
// status and exists, util::file_stamp, a probe, a decoder opening the file)
// the calling thread makes, for tests of code that must not look at a file at some
// moment, such as under the engine lock:
//
//   std::vector<std::string> looked;
//   {
//       testing::FileLooks looks([&](std::string_view path) { looked.emplace_back(path); });
//       ... the code under test ...
//   }

#include <functional>
#include <string_view>

namespace tiberlin::testing {

class FileLooks {
public:
    // Looks made while `seen` runs are not handed to it.
    explicit FileLooks(std::function<void(std::string_view path)> seen);
    ~FileLooks();
    FileLooks(const FileLooks&) = delete;
    FileLooks& operator=(const FileLooks&) = delete;

private:
    std::function<void(std::string_view)> seen_;
    std::function<void(std::string_view)>* outer_;
};

}  // namespace tiberlin::testing
