/*
 * Runs external programs for the benchmarks and reports their success or timings. Each run spawns
 * a child with its standard output discarded, waits for it and counts only a normal exit with code
 * 0 as success. The ffmpeg helpers build an argument list and go through run_program, while
 * best_program_run spawns its children itself because it also needs their CPU usage. The helpers
 * that make media or take timings throw std::runtime_error when a run fails.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace tiberlin::bench {

// Takes argv by value because the spawn call wants mutable char pointers; they point into these
// strings, which must stay unchanged until the spawn.
bool run_program(std::vector<std::string> argv, std::string* stderr_text) {
    namespace fs = std::filesystem;
    const fs::path log = fs::temp_directory_path() / ("tiberlin-bench-" + std::to_string(::getpid()) + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_text ? log.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the wait fails, -1 remains, which does not decode as a normal exit, so the run counts as
    // failed.
    int status = -1;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    if (stderr_text != nullptr) {
        std::ifstream in(log);
        stderr_text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::error_code ec;
        fs::remove(log, ec);
    }
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void make_with_ffmpeg(const std::filesystem::path& out, const std::string& source,
                      const std::vector<std::string>& codec) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    // These arguments follow the input, so ffmpeg applies them to the output file named last.
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(out.string());
    if (!run_program(argv)) throw std::runtime_error("ffmpeg could not make " + out.string());
}

FfmpegTiming best_ffmpeg_timing(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-benchmark"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The two minima are kept separately and may come from different runs; rtime_ms stays at 1e300
    // if no log holds an "rtime=" entry.
    FfmpegTiming best{1e300, 1e300};
    for (int run = 0; run < 3; ++run) {
        std::string log;
        const auto start = std::chrono::steady_clock::now();
        if (!run_program(argv, &log)) throw std::runtime_error("ffmpeg failed: " + log);
        best.command_ms =
            std::min(best.command_ms,
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The last match is used, and 6 skips "rtime="; atof stops at the unit, so "rtime=0.250s"
        // gives 250 ms.
        if (const std::size_t at = log.rfind("rtime="); at != std::string::npos)
            best.rtime_ms = std::min(best.rtime_ms, 1000.0 * std::atof(log.c_str() + at + 6));
    }
    return best;
}

// Wall and CPU time both come from the run with the shortest wall time. With runs at 0 or below,
// nothing is spawned and 1e300 and 0 come back.
ProgramRun best_program_run(std::vector<std::string> argv, int runs) {
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    ProgramRun best{1e300, 0};
    for (int run = 0; run < runs; ++run) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = -1;
        rusage usage{};
        // wait4 gives this child's own usage, not that of every child so far.
        if (spawned == 0) ::wait4(pid, &status, 0, &usage);
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(argv[0] + " failed");
        if (wall < best.wall_ms) {
            const auto ms = [](const timeval& t) {
                return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
            };
            best.wall_ms = wall;
            // User plus system time: 1 s 500,000 µs and 0 s 20,000 µs give 1,520 ms, which can
            // exceed the wall time when the child uses several threads.
            best.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
        }
    }
    return best;
}

}  // namespace tiberlin::bench
