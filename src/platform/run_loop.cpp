#include "platform/run_loop.hpp"

namespace tiberlin::platform {

void run_loop_once(std::chrono::milliseconds /*max_wait*/) {
    // Intentionally empty on Linux: see the header. A macOS build would run
    // the CoreFoundation run loop here for up to max_wait.
}

}  // namespace tiberlin::platform
