#include "triggers/midi_endpoint_info.hpp"

#include <fmt/format.h>

#include "util/port_id.hpp"

namespace tiberlin::triggers {

std::string MidiEndpointInfo::sanitized_id(std::string_view name, std::size_t position) {
    return fmt::format("{}_{}", util::port_id_words(name), position);
}

}  // namespace tiberlin::triggers

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::MidiEndpointInfo)
