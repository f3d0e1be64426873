#pragma once
// Inside access to the runtime records for the tests that must see what no
// operation shows: the open command's context and every event the bus
// holds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/runtime/runtime_records.hpp"

namespace tiberlin::core {

struct RuntimeRecordsTestView {
    static const std::optional<std::string>& correlation_id(const RuntimeRecords& records) {
        return records.current_correlation_id_;
    }
    static void forget_correlation_id(RuntimeRecords& records) { records.current_correlation_id_.reset(); }
    static const std::optional<std::string>& command_id(const RuntimeRecords& records) {
        return records.current_command_id_;
    }
    // Pointers into the ring's records, which stay while the ring holds them.
    static std::vector<const runtime_events::RuntimeEvent*> events(const RuntimeRecords& records) {
        std::vector<const runtime_events::RuntimeEvent*> out;
        records.recent_events().for_each([&](const runtime_events::RuntimeEvent& e) { out.push_back(&e); });
        return out;
    }
    static std::uint64_t next_sequence(const RuntimeRecords& records) {
        return records.runtime_events_.next_sequence();
    }
};

}  // namespace tiberlin::core
