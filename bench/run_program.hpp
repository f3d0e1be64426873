#pragma once
// Runs the outside programs the benchmarks compare against (ffmpeg) or make
// their media with.

#include <string>
#include <vector>

namespace tiberlin::bench {

// Runs `argv` (looked up on PATH) with standard output thrown away and
// standard error kept in `stderr_text` when given; true when it exits 0.
bool run_program(std::vector<std::string> argv, std::string* stderr_text = nullptr);

}  // namespace tiberlin::bench
