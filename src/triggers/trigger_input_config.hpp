#pragma once
// The listener configuration of the trigger inputs, as the front end edits
// it and the engine keeps it. Written only (requests are read member by
// member); some optional members are left out when absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::triggers {

struct OscInputConfig {
    bool enabled = false;
    std::string bind_address = "0.0.0.0";
    std::uint16_t port = 9000;
    std::optional<std::string> profile_id;
    std::optional<std::string> profile_name;
    std::optional<std::string> remote_host;  // only datagrams from this address
    std::optional<std::uint16_t> remote_port;
    bool operator==(const OscInputConfig&) const = default;
};

struct MidiInputConfig {
    bool enabled = false;
    std::optional<std::string> input_id;  // port name or stable endpoint id
    std::optional<std::string> profile_id;
    std::optional<std::string> input_name;
    bool operator==(const MidiInputConfig&) const = default;
};

struct HttpInputConfig {
    std::string bind_address = "127.0.0.1";
    bool enabled = false;
    std::uint16_t port = 8080;
    bool operator==(const HttpInputConfig&) const = default;
};

struct TriggerInputConfig {
    OscInputConfig osc;
    MidiInputConfig midi;
    HttpInputConfig http;
    bool runtime_execution_enabled = true;
    std::uint32_t max_triggers_per_second = 100;  // 0 counts as 1
    std::uint64_t trigger_queue_capacity = 256;   // 0 counts as 1
    bool operator==(const TriggerInputConfig&) const = default;
};

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(triggers::OscInputConfig, "OscInputConfig",
                       member("enabled", &T::enabled),
                       member("bind_address", &T::bind_address),
                       member("port", &T::port),
                       member("profile_id", &T::profile_id).omit_when_none(),
                       member("profile_name", &T::profile_name).omit_when_none(),
                       member("remote_host", &T::remote_host).omit_when_none(),
                       member("remote_port", &T::remote_port).omit_when_none());

TIBERLIN_JSON_DESCRIBE(triggers::MidiInputConfig, "MidiInputConfig",
                       member("enabled", &T::enabled),
                       member("input_id", &T::input_id),
                       member("profile_id", &T::profile_id).omit_when_none(),
                       member("input_name", &T::input_name).omit_when_none());

TIBERLIN_JSON_DESCRIBE(triggers::HttpInputConfig, "HttpInputConfig",
                       member("bind_address", &T::bind_address),
                       member("enabled", &T::enabled),
                       member("port", &T::port));

TIBERLIN_JSON_DESCRIBE(triggers::TriggerInputConfig, "TriggerInputConfig",
                       member("osc", &T::osc),
                       member("midi", &T::midi),
                       member("http", &T::http),
                       member("runtime_execution_enabled", &T::runtime_execution_enabled),
                       member("max_triggers_per_second", &T::max_triggers_per_second),
                       member("trigger_queue_capacity", &T::trigger_queue_capacity));

}  // namespace tiberlin::json

// Compiled once, in trigger_input_config.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::OscInputConfig)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::MidiInputConfig)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::HttpInputConfig)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerInputConfig)
