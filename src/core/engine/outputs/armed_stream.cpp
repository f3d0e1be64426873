#include "core/engine/outputs/armed_stream.hpp"

#include <sys/stat.h>

#include <utility>

#include "util/look_watch.hpp"
#include "util/path_text.hpp"

namespace tiberlin::core {

std::optional<ArmedFileVersion> armed_file_version(const std::string& path) {
    if (!util::path_from_text(path)) return std::nullopt;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    ArmedFileVersion version;
    version.stamp.modified_seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    version.stamp.modified_nanos = static_cast<std::uint32_t>(status.st_mtim.tv_nsec);
    version.stamp.size = static_cast<std::uint64_t>(status.st_size);
    version.device = static_cast<std::uint64_t>(status.st_dev);
    version.inode = static_cast<std::uint64_t>(status.st_ino);
    return version;
}

namespace {

struct VersionAsk {
    std::string path;
    std::uint64_t generation = 0;
};

struct VersionSeen {
    std::uint64_t generation = 0;
    std::optional<ArmedFileVersion> version;
};

}  // namespace

class ArmedStream::Watch : public util::LookWatch<VersionAsk, VersionSeen> {
public:
    Watch() : LookWatch([](VersionAsk ask) { return VersionSeen{ask.generation, armed_file_version(ask.path)}; }) {}
};

ArmedStream::ArmedStream() = default;
ArmedStream::~ArmedStream() = default;

void ArmedStream::keep(cue::CueId cue, audio::PreparedStreamKey key, audio::file_stream::Started stream,
                       ArmedFileVersion version) {
    streams_.clear();
    streams_.put(key, std::move(stream));
    held_ = Held{std::move(cue), std::move(key), version, ++generation_};
}

bool ArmedStream::held_for(const cue::CueId& cue, const std::optional<audio::PreparedStreamKey>& key) const {
    return held_ && held_->cue == cue && streams_.holds(key ? *key : held_->key);
}

void ArmedStream::keep_only_for(const std::optional<cue::CueId>& cue,
                                const std::optional<audio::PreparedStreamKey>& key) {
    if (!held_) return;
    if (!cue || !held_for(*cue, key)) drop();
}

void ArmedStream::drop() {
    streams_.clear();
    held_.reset();
}

void ArmedStream::ask_look() {
    if (!held_ || streams_.empty()) return;
    if (!watch_) watch_ = std::make_unique<Watch>();
    (void)watch_->request(VersionAsk{held_->key.path, held_->generation});
}

std::optional<std::string> ArmedStream::take_look() {
    if (!watch_) return std::nullopt;
    std::optional<VersionSeen> seen = watch_->take();
    if (!seen || !held_ || seen->generation != held_->generation || seen->version == held_->version)
        return std::nullopt;
    std::string path = held_->key.path;
    drop();
    return path;
}

util::WakesHeld ArmedStream::hold_wakes() { return watch_ ? watch_->hold_wakes() : util::WakesHeld(); }

void ArmedStream::wait_for_look() {
    if (watch_) watch_->wait_idle();
}

}  // namespace tiberlin::core
