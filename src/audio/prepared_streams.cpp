#include "audio/prepared_streams.hpp"

#include <algorithm>

namespace tiberlin::audio {

namespace {

thread_local PreparedStreams* offered_streams = nullptr;

}  // namespace

void PreparedStreams::put(PreparedStreamKey key, file_stream::Started stream) {
    auto held = std::ranges::find(streams_, key, &std::pair<PreparedStreamKey, file_stream::Started>::first);
    if (held != streams_.end()) {
        held->second = std::move(stream);
        return;
    }
    streams_.emplace_back(std::move(key), std::move(stream));
}

std::optional<file_stream::Started> PreparedStreams::take(const PreparedStreamKey& key) {
    auto held = std::ranges::find(streams_, key, &std::pair<PreparedStreamKey, file_stream::Started>::first);
    if (held == streams_.end()) return std::nullopt;
    std::optional<file_stream::Started> stream(std::move(held->second));
    streams_.erase(held);
    return stream;
}

bool PreparedStreams::holds(const PreparedStreamKey& key) const {
    return std::ranges::find(streams_, key, &std::pair<PreparedStreamKey, file_stream::Started>::first) !=
           streams_.end();
}

void PreparedStreams::drop_path(std::string_view path) {
    std::erase_if(streams_, [&](const auto& held) { return held.first.path == path; });
}

PreparedStreamsScope::PreparedStreamsScope(PreparedStreams& streams) : outer_(offered_streams) {
    offered_streams = &streams;
}

PreparedStreamsScope::~PreparedStreamsScope() { offered_streams = outer_; }

PreparedStreams* PreparedStreamsScope::current() { return offered_streams; }

}  // namespace tiberlin::audio
