#include "e2e/harness.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tiberlin::e2e {

namespace {

std::filesystem::path make_temp_root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tiberlin-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::filesystem::path engine_binary() {
    // The test binary and the engine are built into the same directory.
    return std::filesystem::canonical("/proc/self/exe").parent_path() / "tiberlin";
}

EngineProcess::EngineProcess() : EngineProcess(Options{}) {}

EngineProcess::EngineProcess(Options options) {
    root_ = make_temp_root();
    std::filesystem::create_directories(config_dir());
    std::filesystem::create_directories(autosave_dir());
    std::filesystem::create_directories(templates_path().parent_path());
    start(options);
    if (options.wait_for_ready) {
        // Only a hang reaches this bound: a sanitized engine starting beside
        // several others on a loaded machine has taken over ten seconds, and an
        // engine that dies at start ends its output at once.
        auto ready = read_line(std::chrono::seconds(60));
        if (!ready || ready->find("\"engine_ready\"") == std::string::npos) {
            // No destructor runs for a constructor that throws: end the child here.
            kill_now();
            const std::string text = stderr_text();
            close(stdin_fd_);
            close(stdout_fd_);
            close(stderr_fd_);
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
            throw std::runtime_error("engine did not report ready: " + ready.value_or("<nothing>") + "\n" + text);
        }
    }
}

void EngineProcess::start(const Options& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec: an engine started later must not inherit this one's
    // stdin, or closing it would never reach this engine as end of input.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["LUMATREL_CONFIG_DIR"] = config_dir().string();
    env["LUMATREL_AUTOSAVE_DIR"] = autosave_dir().string();
    env["LUMATREL_TEMPLATES_PATH"] = templates_path().string();
    env["HOME"] = root_.string();
    env["XDG_CACHE_HOME"] = (root_ / "cache").string();
    // The PulseAudio client keeps a runtime directory; without one of the
    // test's own it makes /tmp/pulse-<random> for every new HOME and leaves
    // it there. The names come from an unseeded rand(), so each engine
    // steps over every name the runs before it left: starts grew with
    // every run on the machine.
    env["PULSE_RUNTIME_PATH"] = (root_ / "pulse").string();
    env["NO_COLOR"] = "1";
    env["TIBERLIN_LOG"] = "info";
    // A JACK server no one runs, unless the test names its own: the engine's
    // MIDI watcher would otherwise join any "default" server on the machine,
    // one that another test run (or a person) starts and stops under it.
    env["JACK_DEFAULT_SERVER"] = "tiberlin-e2e-none-" + root_.filename().string();
    env["JACK_NO_START_SERVER"] = "1";
    if (options.virtual_audio) {
        std::ofstream description(virtual_audio_description(), std::ios::binary | std::ios::trunc);
        description << *options.virtual_audio;
        if (!description.flush()) throw std::runtime_error("cannot write the virtual audio description");
        env["TIBERLIN_VIRTUAL_AUDIO"] = virtual_audio_description().string();
    }
    for (const auto& [k, v] : options.env) env[k] = v;
    if (!options.leak_check) {
        // The last setting of an option wins.
        std::string& asan = env["ASAN_OPTIONS"];
        asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    }
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string binary = engine_binary().string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Spawned, not forked: a fork copies the page tables of this whole
    // sanitized, threaded test process for every engine started.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_init(&attributes);
    // The engine must set up its own signals, not inherit the test's.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(fmt::format("spawn failed: {}", std::strerror(spawned)));
    pid_ = pid;
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    stderr_fd_ = err_pipe[0];
    set_nonblocking(stdout_fd_);
    set_nonblocking(stderr_fd_);
    // A test that stops writing to a dead engine must fail, not die.
    signal(SIGPIPE, SIG_IGN);
}

EngineProcess::~EngineProcess() {
    if (!exit_status_) close_and_wait(std::chrono::seconds(5));
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (stderr_fd_ >= 0) close(stderr_fd_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void EngineProcess::send(const std::string& line) { send_raw(line + "\n"); }

void EngineProcess::send_raw(std::string_view data) {
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = write(stdin_fd_, data.data() + off, data.size() - off);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            throw std::runtime_error("write to engine failed: " + std::string(std::strerror(errno)));
        }
        off += static_cast<std::size_t>(n);
    }
}

bool EngineProcess::fill(std::chrono::milliseconds timeout, int also) {
    pollfd fds[3] = {
        {stdout_eof_ ? -1 : stdout_fd_, POLLIN, 0}, {stderr_eof_ ? -1 : stderr_fd_, POLLIN, 0}, {also, POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[65536];
    if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(stderr_fd_, buf, sizeof buf);
        if (n > 0) err_text_.append(buf, static_cast<std::size_t>(n));
        if (n == 0) stderr_eof_ = true;
    }
    bool got = false;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(stdout_fd_, buf, sizeof buf);
        if (n > 0) out_buffer_.append(buf, static_cast<std::size_t>(n));
        if (n == 0) stdout_eof_ = true;
        got = n > 0;
    }
    return got;
}

std::optional<std::string> EngineProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto nl = out_buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = out_buffer_.substr(0, nl);
            out_buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (stdout_eof_ || left.count() <= 0) return std::nullopt;
        fill(left);
    }
}

std::optional<std::string> EngineProcess::request(std::uint64_t id, const std::string& method,
                                                  const std::string& params_json, std::chrono::milliseconds timeout) {
    std::string line = fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}")", id, method);
    if (!params_json.empty()) line += ",\"params\":" + params_json;
    line += "}";
    send(line);
    const std::string id_marker = fmt::format("\"id\":{},", id);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto got = read_line(left);
        if (!got) return std::nullopt;
        if (got->find(id_marker) != std::string::npos && got->find("\"method\":\"event\"") == std::string::npos) {
            return got;
        }
        events_.push_back(*got);
    }
}

int EngineProcess::close_and_wait(std::chrono::milliseconds timeout) {
    if (exit_status_) return *exit_status_;
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);
        stdin_fd_ = -1;
    }
    return wait_for_exit(timeout);
}

int EngineProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (exit_status_) return *exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Readable once the engine has ended: the wait sleeps until then, or
    // until the engine writes, instead of looking every few milliseconds.
    // Without one (an old kernel) it looks every 20 ms.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    int status = 0;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Keep draining so a chatty engine never blocks on a full pipe.
        fill(ended >= 0 ? std::max(left, std::chrono::milliseconds(0)) : std::chrono::milliseconds(20), ended);
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (ended >= 0) close(ended);
            kill_now();
            exit_status_ = -1;
            return -1;
        }
    }
    if (ended >= 0) close(ended);
    while (!stdout_eof_ && fill(std::chrono::milliseconds(0))) {
    }
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *exit_status_;
}

std::size_t EngineProcess::peak_resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(6)));
    }
    return 0;
}

int EngineProcess::output_pipe_capacity() const { return ::fcntl(stdout_fd_, F_GETPIPE_SZ); }

void EngineProcess::kill_now() {
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        exit_status_ = 128 + SIGKILL;
    }
}

void EngineProcess::close_stdout() {
    if (stdout_fd_ >= 0) close(stdout_fd_);
    stdout_fd_ = -1;
    stdout_eof_ = true;
}

std::string EngineProcess::stderr_text() {
    // Drain what is there now without waiting.
    while (!stderr_eof_) {
        pollfd p{stderr_fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        char buf[65536];
        const ssize_t n = read(stderr_fd_, buf, sizeof buf);
        if (n <= 0) {
            stderr_eof_ = n == 0;
            break;
        }
        err_text_.append(buf, static_cast<std::size_t>(n));
    }
    return err_text_;
}

bool EngineProcess::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (stderr_text().find(text) != std::string::npos) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (stderr_eof_ || left.count() <= 0) return false;
        pollfd p{stderr_fd_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
    }
}

}  // namespace tiberlin::e2e
