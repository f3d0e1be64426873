#pragma once
// OSC 1.0 packets to bytes and back.
//
// Encoding lays a packet out as OSC 1.0 does: strings NUL-terminated and
// padded with NULs to 4 bytes, numbers big-endian, bundles as "#bundle", the
// 8-byte time tag and each element after its 32-bit size.
//
// Decoding takes bytes from the network and therefore trusts nothing: every
// read is bounds-checked, sizes and nesting are limited, and any malformed
// input gives an error text, never an exception or a read past the end. It is
// strict where OSC 1.0 is: a packet is a multiple of 4 bytes, padding bytes
// are zero, a message carries a type-tag string, strings are UTF-8, and no
// bytes may follow the last argument. Whatever decodes re-encodes to the same
// bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "outputs/osc/osc_packet.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::osc {

// Arrays and bundles nested deeper than this are refused both ways, so that a
// hostile packet cannot drive the recursion arbitrarily deep.
inline constexpr std::size_t kMaxOscNesting = 32;

// Fails when the packet cannot be represented: an address that does not
// start with '/', a string holding a NUL byte, a blob or bundle element of
// 2 GiB or more, or nesting beyond kMaxOscNesting.
Result<std::vector<std::uint8_t>> encode_packet(const OscPacket& packet);
Result<std::vector<std::uint8_t>> encode_message(const OscMessage& message);

// What decoding does with a string that is not UTF-8: `strict` refuses the
// packet; `lossy` makes each ill-formed sequence U+FFFD, for packets taken
// in from the network (util::lossy_utf8).
enum class OscText { strict, lossy };

Result<OscPacket> decode_packet(std::span<const std::uint8_t> bytes, OscText text = OscText::strict);

// The type tag of an argument ('i', 'T', '[' for an array...).
char type_tag(const OscType& argument);

}  // namespace tiberlin::outputs::osc
