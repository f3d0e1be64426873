#pragma once
// Inside access to the OSC output for the tests that must see what no
// operation lists: the ids of the profile senders it holds.

#include <mutex>
#include <string>
#include <vector>

#include "outputs/osc/sender.hpp"

namespace tiberlin::outputs::osc {

struct OscSenderTestView {
    static std::vector<std::string> profile_ids(const OscSender& sender) {
        std::lock_guard lock(sender.profiles_mutex_);
        std::vector<std::string> ids;
        ids.reserve(sender.profiles_.size());
        for (const auto& [id, profile] : sender.profiles_) ids.push_back(id);
        return ids;
    }
};

}  // namespace tiberlin::outputs::osc
