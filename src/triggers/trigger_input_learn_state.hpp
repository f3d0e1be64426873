#pragma once
// Trigger learn mode: idle, armed for the next input of a protocol (and
// profile), or holding the input it captured. Written as one object whose
// member "state" names the alternative.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/describe.hpp"
#include "triggers/trigger_inbox_candidate.hpp"
#include "triggers/trigger_input_protocol.hpp"

namespace tiberlin::triggers {

struct TriggerInputLearnState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    // Belongs to the vocabulary; nothing produces it.
    struct Arming {
        TriggerInputProtocol protocol = TriggerInputProtocol::osc;
        std::optional<std::string> profile_id;
        std::uint64_t started_at_ms = 0;
        bool operator==(const Arming&) const = default;
    };
    struct Armed {
        TriggerInputProtocol protocol = TriggerInputProtocol::osc;
        std::optional<std::string> profile_id;
        std::uint64_t armed_at_ms = 0;
        std::uint64_t timeout_at_ms = 0;
        bool filter_noise = false;
        bool operator==(const Armed&) const = default;
    };
    struct Captured {
        TriggerInputProtocol protocol = TriggerInputProtocol::osc;
        std::optional<std::string> profile_id;
        std::uint64_t captured_at_ms = 0;
        TriggerInboxCandidate candidate;
        bool operator==(const Captured&) const = default;
    };

    std::variant<Idle, Arming, Armed, Captured> state;

    bool operator==(const TriggerInputLearnState&) const = default;
};

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerInputLearnState::Idle, "TriggerInputLearnState::Idle", "idle");

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerInputLearnState::Arming, "TriggerInputLearnState::Arming", "arming",
                              member("protocol", &T::protocol),
                              member("profile_id", &T::profile_id),
                              member("started_at_ms", &T::started_at_ms));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerInputLearnState::Armed, "TriggerInputLearnState::Armed", "armed",
                              member("protocol", &T::protocol),
                              member("profile_id", &T::profile_id),
                              member("armed_at_ms", &T::armed_at_ms),
                              member("timeout_at_ms", &T::timeout_at_ms),
                              member("filter_noise", &T::filter_noise));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerInputLearnState::Captured,
                              "TriggerInputLearnState::Captured", "captured",
                              member("protocol", &T::protocol),
                              member("profile_id", &T::profile_id),
                              member("captured_at_ms", &T::captured_at_ms),
                              member("candidate", &T::candidate));

template <>
struct Describe<triggers::TriggerInputLearnState> {
    static constexpr std::string_view name = "TriggerInputLearnState";
    static constexpr std::string_view tag = "state";
    static constexpr auto variant = &triggers::TriggerInputLearnState::state;
};

}  // namespace tiberlin::json

TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::triggers::TriggerInputLearnState)

// Compiled once, in trigger_input_learn_state.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerInputLearnState::Idle)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerInputLearnState::Arming)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerInputLearnState::Armed)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerInputLearnState::Captured)
