#pragma once
// Threads that were told to stop but may still be inside a call that cannot
// be interrupted (a platform opening a device that does not answer). Whoever
// gave up waiting on one hands it over here instead of letting it run
// unowned; the process joins them all before it ends.

#include <chrono>
#include <thread>

namespace tiberlin::util {

// Keeps `thread` until join_late_threads. A thread that cannot be joined is
// ignored.
void adopt_late_thread(std::thread thread);

// Joins every thread handed over so far, waiting for each to end. The
// process calls it once its engine has gone; it also runs when the process
// exits, for threads handed over later.
void join_late_threads();

// The same, giving up after `limit`: false when a thread is still inside
// its call then (a device server that never answers). The process cannot
// wait for such a thread and cannot unwind past it either (its libraries'
// state is in use), so it must end with std::_Exit once its own work is
// done; the thread waiting for them is left to that end.
bool join_late_threads_within(std::chrono::milliseconds limit);

}  // namespace tiberlin::util
