#include "util/background_priority.hpp"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tiberlin::util {

void run_in_background() {
#if defined(__linux__)
    constexpr int kBackgroundNice = 10;
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0 && current < kBackgroundNice) (void)::setpriority(PRIO_PROCESS, self, kBackgroundNice);
#endif
}

}  // namespace tiberlin::util
