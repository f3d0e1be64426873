#pragma once
// A sleeping worker's wakes held back while a holder of the engine lock runs
// (the engine README's "Threads and the engine lock"): woken at once, the
// worker would take the holder's processor while every GO waits for the
// lock. The worker, finding `holds` above zero, sets `owed` and sleeps on;
// the last hold to go gives that wake.

#include <memory>
#include <mutex>
#include <utility>

namespace tiberlin::util {

// A hold on the wakes of the worker whose `holds` and `owed` `mutex` guards
// and whose `changed` it sleeps on; `keep` is what keeps those alive while
// the hold does (none when their owner outlives every hold). Should its
// making fail, the hold goes at once.
template <class Mutex, class Changed>
std::shared_ptr<const void> hold_wakes(Mutex& mutex, int& holds, bool& owed, Changed& changed,
                                       std::shared_ptr<const void> keep = nullptr) {
    {
        std::lock_guard lock(mutex);
        ++holds;
    }
    return std::shared_ptr<const void>(&holds, [&mutex, &holds, &owed, &changed, keep = std::move(keep)](const void*) {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            wake = --holds == 0 && std::exchange(owed, false);
        }
        if (wake) changed.notify_all();
    });
}

}  // namespace tiberlin::util
