#include "run_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tiberlin::bench {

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

}  // namespace tiberlin::bench
