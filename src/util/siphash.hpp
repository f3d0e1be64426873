#pragma once

// SipHash-1-3 with both keys zero: one compression round per 8-byte block,
// three finalization rounds. It gives stable identities (the same input
// hashes the same in every run and on every machine), not protection against
// chosen inputs.
//
// The hash covers the stream of bytes written, however the writes are split.
// Multi-byte values and texts have fixed byte forms so that hashes agree with
// the rest of the system's stored identities:
//   write_u64_le: the 8 bytes, least significant first;
//   write_str:    the text's bytes, then one 0xFF byte (so "ab","c" and
//                 "a","bc" hash differently).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tiberlin::util {

class SipHasher13 {
public:
    SipHasher13() = default;

    void write(std::span<const std::uint8_t> bytes) noexcept;
    void write_bytes(std::string_view bytes) noexcept;  // the bytes as they are, no terminator
    void write_u8(std::uint8_t value) noexcept;
    void write_u64_le(std::uint64_t value) noexcept;
    void write_str(std::string_view text) noexcept;

    // The hash of everything written so far; writing may go on afterwards.
    std::uint64_t finish() const noexcept;
    // finish() as 16 lower-case hex digits, most significant first.
    std::string hex() const;

private:
    void absorb(std::uint64_t block) noexcept;

    // Initial state: the SipHash constants xor-ed with keys that are zero.
    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;     // bytes not yet forming a whole block, little-endian
    std::size_t tail_len_ = 0;   // 0..7
    std::uint64_t length_ = 0;   // total bytes written (only its low byte is used)
};

// 16 lower-case hex digits of `value`, most significant first.
std::string hex_u64(std::uint64_t value);

}  // namespace tiberlin::util
