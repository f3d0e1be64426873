#include "inputs/ports_let_go.hpp"

#include <unistd.h>

#include <list>
#include <mutex>
#include <utility>

namespace tiberlin::inputs::ports_let_go {

namespace {

struct Kept {
    int type;
    std::string address;
    std::uint16_t port;
    int fd;
};

struct Registry {
    std::mutex mutex;
    std::list<Kept> kept;
};

// Never destroyed: an owner may go on a thread still ending (a listener
// joined late) while the process's statics are being destroyed.
Registry& registry() {
    static Registry& instance = *new Registry;
    return instance;
}

}  // namespace

std::shared_ptr<const void> keep(int type, std::string address, std::uint16_t port, int fd) {
    const int copy = ::dup(fd);
    if (copy < 0) return nullptr;
    Registry& r = registry();
    std::list<Kept>::iterator entry;
    {
        const std::lock_guard lock(r.mutex);
        entry = r.kept.insert(r.kept.end(), Kept{type, std::move(address), port, copy});
    }
    // The entry stays where it is while others come and go (a list).
    return std::shared_ptr<const void>(nullptr, [entry](const void*) {
        Registry& r = registry();
        int left = -1;
        {
            const std::lock_guard lock(r.mutex);
            left = entry->fd;
            r.kept.erase(entry);
        }
        if (left >= 0) ::close(left);
    });
}

int take(int type, const std::string& address, std::uint16_t port) {
    if (port == 0) return -1;
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    for (Kept& kept : r.kept) {
        if (kept.fd >= 0 && kept.type == type && kept.port == port && kept.address == address)
            return std::exchange(kept.fd, -1);
    }
    return -1;
}

}  // namespace tiberlin::inputs::ports_let_go
