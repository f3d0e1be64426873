#pragma once
// Runs the outside programs the benchmarks compare against (ffmpeg) or make
// their media with.

#include <filesystem>
#include <string>
#include <vector>

namespace tiberlin::bench {

// Runs `argv` (looked up on PATH) with standard output thrown away and
// standard error kept in `stderr_text` when given; true when it exits 0.
bool run_program(std::vector<std::string> argv, std::string* stderr_text = nullptr);

// Writes `out` with ffmpeg from the lavfi `source`, encoded with `codec`
// (ffmpeg options); throws when ffmpeg fails.
void make_with_ffmpeg(const std::filesystem::path& out, const std::string& source,
                      const std::vector<std::string>& codec);

struct FfmpegTiming {
    double rtime_ms = 0;    // ffmpeg's own -benchmark real time
    double command_ms = 0;  // the whole command, process start-up included
};

// The best of three runs of `ffmpeg -nostdin -hide_banner -benchmark` with
// `args` after it; throws when ffmpeg fails.
FfmpegTiming best_ffmpeg_timing(const std::vector<std::string>& args);

// One run of a program, measured from outside: wall time and the CPU time
// of the process (user and system). Its resident peak is not given: a
// spawned child starts with its parent's high-water mark.
struct ProgramRun {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// The best (least wall time) of `runs` runs of `argv`, output thrown away;
// throws when the program fails.
ProgramRun best_program_run(std::vector<std::string> argv, int runs = 3);

}  // namespace tiberlin::bench
