/*
 * Hashes a byte stream piece by piece. Written bytes gather in the tail until eight form a block,
 * which is mixed into the four state words. The typed writers all reduce to one byte writer, and
 * finishing works on a copy of the state, so more can be written afterwards.
 */
#include "util/siphash.hpp"

#include <bit>

#include <fmt/format.h>

namespace tiberlin::util {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;
};

// Additions wrap modulo 2^64. The order of steps and the rotation counts are part of the hash:
// changing one changes the stored identities.
inline void sip_round(State& s) noexcept {
    s.v0 += s.v1;
    s.v1 = std::rotl(s.v1, 13);
    s.v1 ^= s.v0;
    s.v0 = std::rotl(s.v0, 32);
    s.v2 += s.v3;
    s.v3 = std::rotl(s.v3, 16);
    s.v3 ^= s.v2;
    s.v0 += s.v3;
    s.v3 = std::rotl(s.v3, 21);
    s.v3 ^= s.v0;
    s.v2 += s.v1;
    s.v1 = std::rotl(s.v1, 17);
    s.v1 ^= s.v2;
    s.v2 = std::rotl(s.v2, 32);
}

}  // namespace

void SipHasher13::absorb(std::uint64_t block) noexcept {
    State s{v0_, v1_, v2_, v3_};
    s.v3 ^= block;
    sip_round(s);
    s.v0 ^= block;
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

// Once the top-up loop ends, either the tail is empty or the input is used up, so whole blocks
// never overtake waiting bytes. Writing 3 bytes and then 7 tops up with 5, absorbs one block and
// keeps 2.
void SipHasher13::write(std::span<const std::uint8_t> bytes) noexcept {
    length_ += bytes.size();
    std::size_t i = 0;
    // Top up a partial block first.
    while (tail_len_ != 0 && i < bytes.size()) {
        tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_len_);
        if (++tail_len_ == 8) {
            absorb(tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    // Whole blocks straight from the input, read little-endian whatever the host order.
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t block = 0;
        for (std::size_t b = 0; b < 8; ++b) block |= std::uint64_t{bytes[i + b]} << (8 * b);
        absorb(block);
    }
    // At most 7 bytes are left and the tail is empty if there are any, so the shift stays below
    // 64.
    for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * tail_len_++);
}

void SipHasher13::write_bytes(std::string_view bytes) noexcept {
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher13::write_u8(std::uint8_t value) noexcept {
    write(std::span<const std::uint8_t>(&value, 1));
}

// Shifting the bytes out gives the same order on any host.
void SipHasher13::write_u64_le(std::uint64_t value) noexcept {
    std::uint8_t bytes[8];
    for (std::size_t b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(value >> (8 * b));
    write(bytes);
}

void SipHasher13::write_str(std::string_view text) noexcept {
    write_bytes(text);
    write_u8(0xFF);
}

std::uint64_t SipHasher13::finish() const noexcept {
    // The last block carries the remaining bytes and, in its top byte, the
    // total length modulo 256.
    const std::uint64_t last = tail_ | ((length_ & 0xFF) << 56);
    State s{v0_, v1_, v2_, v3_};
    s.v3 ^= last;
    sip_round(s);
    s.v0 ^= last;
    // Sets the final rounds apart from those of an ordinary block.
    s.v2 ^= 0xFF;
    sip_round(s);
    sip_round(s);
    sip_round(s);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string SipHasher13::hex() const { return hex_u64(finish()); }

std::string hex_u64(std::uint64_t value) { return fmt::format("{:016x}", value); }

}  // namespace tiberlin::util
