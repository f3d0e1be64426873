#pragma once
// The OSC show feed: one snapshot as the messages a lighting desk or a
// dashboard follows (lock, armed and next cue, every current cue's timing,
// status and semantic data, summary counts), in a fixed order, under the
// snapshot's time tag.

#include <cstddef>
#include <vector>

#include "outputs/osc/osc_packet.hpp"

namespace tiberlin::showfeed {
struct ShowFeedSnapshot;
}

namespace tiberlin::outputs::osc {

// The largest UDP payload over IPv4; a feed bundle larger than this would be
// refused by the socket.
inline constexpr std::size_t kMaxFeedDatagram = 65'507;

// Every feed message of the snapshot, in order.
std::vector<OscMessage> feed_messages(const showfeed::ShowFeedSnapshot& snapshot);

// The feed as bundles with the snapshot's time tag: one bundle while it fits
// in `max_bytes`, else several, in order, each within it (a single message
// larger than that goes alone).
std::vector<OscBundle> feed_bundles(const showfeed::ShowFeedSnapshot& snapshot,
                                    std::size_t max_bytes = kMaxFeedDatagram);

// The byte size of a message as OSC 1.0 encodes it.
std::size_t encoded_size(const OscMessage& message);

}  // namespace tiberlin::outputs::osc
