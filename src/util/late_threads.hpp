#pragma once
// Threads that were told to stop but may still be inside a call that cannot
// be interrupted (a platform opening a device that does not answer). Whoever
// gave up waiting on one hands it over here instead of letting it run
// unowned; the process joins them all before it ends.

#include <thread>

namespace tiberlin::util {

// Keeps `thread` until join_late_threads. A thread that cannot be joined is
// ignored.
void adopt_late_thread(std::thread thread);

// Joins every thread handed over so far, waiting for each to end. The
// process calls it once its engine has gone; it also runs when the process
// exits, for threads handed over later.
void join_late_threads();

}  // namespace tiberlin::util
