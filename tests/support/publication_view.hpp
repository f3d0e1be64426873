#pragma once
// Inside access to the publisher for the tests that must plant what a
// synchronisation has to replace, or follow the show feed's own delivery.

#include "core/engine/publish/publication.hpp"

namespace tiberlin::core {

struct PublicationTestView {
    static EngineState& state(Publication& publication) { return publication.state_; }
    static showfeed::ShowFeedPublisher& show_feed(Publication& publication) { return publication.show_feed_; }
    // Waits for the file watch's look under way, if one was ever asked for.
    static void wait_for_file_look(Publication& publication) {
        if (publication.file_look_) publication.file_look_->wait_idle();
    }
};

}  // namespace tiberlin::core
