/*
 * Keeps file streams opened in advance and offers them to the current thread. put and put_failure
 * both go through hold, so a key has at most one entry, stream or error, and taking an entry
 * removes it. PreparedStreamsScope publishes a store through a thread-local pointer that current()
 * reads.
 */
#include "audio/prepared_streams.hpp"

#include <algorithm>

namespace tiberlin::audio {

namespace {

thread_local PreparedStreams* offered_streams = nullptr;

}  // namespace

void PreparedStreams::hold(PreparedStreamKey key, Result<file_stream::Started> outcome) {
    auto held = std::ranges::find(streams_, key, &decltype(streams_)::value_type::first);
    if (held != streams_.end()) {
        held->second = std::move(outcome);
        return;
    }
    streams_.emplace_back(std::move(key), std::move(outcome));
}

void PreparedStreams::put(PreparedStreamKey key, file_stream::Started stream) {
    hold(std::move(key), std::move(stream));
}

void PreparedStreams::put_failure(PreparedStreamKey key, std::string error) {
    hold(std::move(key), fail(std::move(error)));
}

std::optional<Result<file_stream::Started>> PreparedStreams::take_outcome(const PreparedStreamKey& key) {
    auto held = std::ranges::find(streams_, key, &decltype(streams_)::value_type::first);
    if (held == streams_.end()) return std::nullopt;
    std::optional<Result<file_stream::Started>> outcome(std::move(held->second));
    streams_.erase(held);
    return outcome;
}

std::optional<file_stream::Started> PreparedStreams::take(const PreparedStreamKey& key) {
    // A held failure makes holds() false, so it stays in the store and the double dereference
    // below meets a stream.
    if (!holds(key)) return std::nullopt;
    return std::move(**take_outcome(key));
}

bool PreparedStreams::holds(const PreparedStreamKey& key) const {
    auto held = std::ranges::find(streams_, key, &decltype(streams_)::value_type::first);
    return held != streams_.end() && held->second.has_value();
}

// Keeps a plain pointer, so the store must outlive the scope. Nested scopes must end in reverse
// order on their own thread, since each end restores the outer store.
PreparedStreamsScope::PreparedStreamsScope(PreparedStreams& streams) : outer_(offered_streams) {
    offered_streams = &streams;
}

PreparedStreamsScope::~PreparedStreamsScope() { offered_streams = outer_; }

PreparedStreams* PreparedStreamsScope::current() { return offered_streams; }

}  // namespace tiberlin::audio
