#pragma once
// The word part of a MIDI port's stable id, shared by the input and output
// port lists so that one port name gives the same words on both sides.

#include <string>
#include <string_view>

namespace tiberlin::util {

// The name's ASCII letters and digits, lower-cased, in words joined by "_";
// every other character (letters outside ASCII included) separates words,
// and empty words vanish. "APC mini mk2 (Control)" -> "apc_mini_mk2_control".
std::string port_id_words(std::string_view name);

}  // namespace tiberlin::util
