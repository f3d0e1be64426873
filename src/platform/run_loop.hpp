#pragma once

#include <chrono>

namespace tiberlin::platform {

// The main thread's idle step: gives the platform's main-thread event loop a
// chance to run for at most `max_wait`. On Linux there is no such loop (no
// system service delivers its callbacks to the main thread; device and MIDI
// callbacks arrive on their own threads), so it returns at once and the caller
// paces itself.
void run_loop_once(std::chrono::milliseconds max_wait);

}  // namespace tiberlin::platform
