/*
 * Fills two maps keyed by path, stamping a file only after its probe found it readable.
 */
#include "ipc/server/media_looks.hpp"

#include "util/file_read.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::ipc::server {

void MediaLooks::look_at(const std::string& path, bool audio) {
    auto [seen, fresh] = probed.try_emplace(path);
    if (fresh) seen->second = util::probe_regular_file(path);
    // Tested on repeat calls too: a path first named without `audio` still gets its version when
    // named again with it.
    if (audio && seen->second == util::FileProbe::readable && !versions.contains(path))
        versions.emplace(path, util::file_stamp(path));
}

}  // namespace tiberlin::ipc::server
