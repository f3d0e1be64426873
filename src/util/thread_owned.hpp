#pragma once

#include <pthread.h>

namespace tiberlin::util {

// One T per thread, made at the thread's first use and freed when it ends.
// A `thread_local` with a destructor registers that destructor with the C
// runtime at first use, and the registration takes the dynamic loader's lock:
// a thread whose first use falls while another thread loads a library (the
// decoders and libcurl are opened on first use) waits out the whole load,
// under the engine lock when it holds it. A thread key's destructor needs no
// registration. Made at namespace scope, before any thread uses it; the key
// is never deleted, since threads may end after the statics are gone.
template <class T>
class ThreadOwned {
public:
    ThreadOwned() { pthread_key_create(&key_, [](void* object) { delete static_cast<T*>(object); }); }
    ThreadOwned(const ThreadOwned&) = delete;
    ThreadOwned& operator=(const ThreadOwned&) = delete;

    // The thread's T, or null before its first `get`.
    T* existing() const { return static_cast<T*>(pthread_getspecific(key_)); }

    T& get() {
        if (auto* object = static_cast<T*>(pthread_getspecific(key_))) return *object;
        auto* object = new T();
        pthread_setspecific(key_, object);
        return *object;
    }

private:
    pthread_key_t key_{};
};

}  // namespace tiberlin::util
