// The engine process: started by the desktop front end as a child, driven
// with JSON-RPC lines on standard input, answering on standard output and
// logging on standard error. It takes no arguments and ends once standard
// input has closed.

#include <unistd.h>

#include <csignal>
#include <memory>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "diagnostics/log_setup.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/server/server.hpp"

namespace {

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

}  // namespace

int main() {
    using namespace tiberlin;
    diagnostics::init_logging();
    // Writing to a closed standard output must fail as an error, not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    ipc::server::ServerOptions options;
    options.output_fd = claim_standard_output();

    auto engine = std::make_unique<core::Engine>(core::EngineEnvironment::from_process_environment());
    ipc::server::IpcServer::run(std::move(engine), std::move(options));

    diagnostics::logger("tiberlin")->info("Tiberlin exiting cleanly");
    return 0;
}
