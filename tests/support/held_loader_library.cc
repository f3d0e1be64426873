// A library whose constructor runs, as every constructor of a library being
// opened does, with the dynamic loader's lock held. It tells the test it has
// started (a byte on TIBERLIN_HELD_LOADER_STARTED_FD), then waits for a byte
// on TIBERLIN_HELD_LOADER_RELEASE_FD: a library load as long as the test
// wants, such as FFmpeg's opened on first use.
#include <cstdlib>
#include <unistd.h>

__attribute__((constructor)) static void hold_the_loader() {
    const char* started = getenv("TIBERLIN_HELD_LOADER_STARTED_FD");
    const char* release = getenv("TIBERLIN_HELD_LOADER_RELEASE_FD");
    if (started == nullptr || release == nullptr) return;
    char byte = 1;
    if (write(std::atoi(started), &byte, 1) != 1) return;
    if (read(std::atoi(release), &byte, 1) != 1) return;
}
