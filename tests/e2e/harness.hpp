#pragma once
// Drives the real `tiberlin` binary over pipes: a fresh process per test with
// its own configuration, autosave and template directories, JSON-RPC lines in,
// stdout lines out (with a timeout), stderr collected.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiberlin::e2e {

// Path of the built engine binary (next to the test binary).
std::filesystem::path engine_binary();

class EngineProcess {
public:
    struct Options {
        std::map<std::string, std::string> env;  // extra or overriding variables
        std::vector<std::string> args;           // command-line arguments after the program name
        bool wait_for_ready = true;              // consume the engine_ready line
        // A virtual audio host's description (JSON text) for the engine to
        // play on: written to virtual_audio_description() and named by
        // TIBERLIN_VIRTUAL_AUDIO. Its relative "record" paths land in root().
        std::optional<std::string> virtual_audio;
        // False: this engine skips the sanitizer's leak check at exit, which
        // scans its whole heap (about a third of a short engine's life). For
        // tests that end many engines on the same path: they check a sample.
        bool leak_check = true;
    };

    EngineProcess();
    explicit EngineProcess(Options options);
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    const std::filesystem::path& root() const { return root_; }  // temp dir of this process
    std::filesystem::path config_dir() const { return root_ / "config"; }
    std::filesystem::path autosave_dir() const { return root_ / "autosave"; }
    std::filesystem::path templates_path() const { return root_ / "templates" / "templates.json"; }
    std::filesystem::path virtual_audio_description() const { return root_ / "virtual-audio.json"; }

    // Writes one line (a newline is added).
    void send(const std::string& line);
    // Writes the bytes as they are.
    void send_raw(std::string_view data);
    // The next stdout line, or none after the timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a request with this id and returns the reply line; every other
    // line met on the way (events) is kept in `events()`.
    std::optional<std::string> request(std::uint64_t id, const std::string& method, const std::string& params_json = "",
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    const std::vector<std::string>& events() const { return events_; }
    void clear_events() { events_.clear(); }

    // Closes stdin and waits for the exit status (-1 on timeout, after a kill).
    int close_and_wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for the exit status with stdin left open (-1 on timeout, after a kill).
    int wait_for_exit(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }
    // How many bytes the pipe of the engine's stdout holds.
    int output_pipe_capacity() const;
    // The most memory the process has held resident so far (VmHWM), in KiB;
    // 0 once it has ended.
    std::size_t peak_resident_kib() const;
    void kill_now();
    // Closes this end of the engine's stdout, as a front end that stops reading.
    void close_stdout();
    std::string stderr_text();
    // Waits until stderr holds `text`; false after the timeout.
    bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void start(const Options& options);
    // Reads what stdout and stderr hold, waiting at most `timeout` for
    // either (or for `also`, a descriptor to wake on, to become readable).
    bool fill(std::chrono::milliseconds timeout, int also = -1);

    std::filesystem::path root_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::string out_buffer_;
    std::string err_text_;
    std::vector<std::string> events_;
    std::optional<int> exit_status_;
    bool stdout_eof_ = false;
    bool stderr_eof_ = false;
};

}  // namespace tiberlin::e2e
