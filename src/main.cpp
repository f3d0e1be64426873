// The engine process: started by the desktop front end as a child, driven
// with JSON-RPC lines on standard input, answering on standard output and
// logging on standard error. It takes no arguments and ends, with status 0,
// once standard input has closed, standard output has failed, or SIGTERM,
// SIGINT or SIGHUP has arrived; the requests already written to it are
// answered first. Every thread it started has ended when `main` returns.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stop_token>
#include <string_view>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "diagnostics/log_setup.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/server/server.hpp"
#include "ipc/server/termination_signals.hpp"
#include "util/joiner.hpp"

#if defined(__SANITIZE_ADDRESS__)
// libjack opens its metadata database (Berkeley DB) with every client; when
// the database file cannot be opened, libdb leaves its allocations behind.
// Not ours to free: the leak check passes over them. RtMidi's JACK output
// makes a ring buffer at each attempt to open its client and drops the one
// of an attempt the server turned away; we make none ourselves. RtAudio's
// PulseAudio listing leaves one libpulse operation (88 bytes) behind per
// listing; libpulse is built without frame pointers, so its allocations are
// known by the library alone (our own probe frees everything it makes).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdb-\nleak:jack_ringbuffer_create\nleak:libpulse.so\n";
}
// The clean-exit line stays the last line of the log: the leak check's table
// of suppressed allocations would otherwise follow it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

// How long the end waits for threads still inside a platform call: a
// device server that accepts and never answers must not hold the exit.
constexpr std::chrono::milliseconds kLateThreadWait{500};

// Standard output carries the JSON-RPC stream and nothing else. The server
// writes to a private copy of it, and descriptor 1 itself is pointed at
// standard error, so a stray print from anywhere in the process (a library's
// diagnostics) lands in the log instead of corrupting the stream.
int claim_standard_output() {
    const int stream = ::dup(STDOUT_FILENO);
    if (stream < 0) return STDOUT_FILENO;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(stream);
        return STDOUT_FILENO;
    }
    return stream;
}

// A line of many megabytes (an analysis's result, a large state) crosses a
// pipe of the default 64 KiB in hundreds of turns of writer and reader, and
// every line behind it (a cue_started) waits for them all. A 1 MiB pipe
// takes it in a sixteenth of the turns: with the reader on another
// processor, in about a third of the time. Where the system allows no pipe
// that large, it stays as it is.
void widen_output_pipe(int stream) {
    constexpr int kOutputPipeBytes = 1 << 20;
    struct stat status {};
    if (::fstat(stream, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    (void)::fcntl(stream, F_SETPIPE_SZ, kOutputPipeBytes);
}

}  // namespace

int main() {
    using namespace tiberlin;
    diagnostics::init_logging();
    // Writing to a closed standard output must fail as an error, not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    int status = EXIT_SUCCESS;
    bool threads_left = false;
    {
        // Before the engine starts any thread, so that every thread leaves
        // the termination signals to the watcher.
        std::stop_source stop;
        ipc::server::TerminationSignals signals([&stop](std::string_view name) {
            diagnostics::logger("tiberlin")->info("Received {}, shutting down", name);
            stop.request_stop();
        });

        ipc::server::ServerOptions options;
        options.output_fd = claim_standard_output();
        widen_output_pipe(options.output_fd);
        options.stop = stop.get_token();

        try {
            auto engine = std::make_unique<core::Engine>(core::EngineEnvironment::from_process_environment());
            ipc::server::IpcServer::run(std::move(engine), std::move(options));
        } catch (const std::exception& e) {
            // The engine and the server have ended their threads on the way out.
            diagnostics::logger("tiberlin")->error("Fatal error: {}", e.what());
            status = EXIT_FAILURE;
        } catch (...) {
            diagnostics::logger("tiberlin")->error("Fatal error");
            status = EXIT_FAILURE;
        }
        // Listeners that gave up on a platform call end once it returns. A
        // device server that never answers would keep the process for good:
        // after a while it ends without them.
        if (!util::join_late_threads_within(kLateThreadWait)) {
            threads_left = true;
            diagnostics::logger("tiberlin")
                ->warn("A device call has not returned after {} ms; ending without waiting for it",
                       kLateThreadWait.count());
        }
    }  // the watcher ends here, so nothing is logged after the last line

    if (status == EXIT_SUCCESS) diagnostics::logger("tiberlin")->info("Tiberlin exiting cleanly");
    // Writes what is queued and joins the log's writer thread.
    diagnostics::shutdown_logging();
    // Static destructors would wait on, or pull libraries from under, the
    // threads still inside a call: the process ends here instead.
    if (threads_left) std::_Exit(status);
    return status;
}
