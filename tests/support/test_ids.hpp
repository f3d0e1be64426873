#pragma once
// Ids for tests: a source of predictable ones, and a check of the form the
// engine's own ids take (util/uuid.hpp).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/uuid.hpp"

namespace tiberlin::util {

// Well-formed version-4 ids drawn from a fixed sequence: the same seed gives
// the same ids, different seeds give different ones. Not thread-safe.
class SeededIdSource final : public IdSource {
public:
    explicit SeededIdSource(std::uint64_t seed) noexcept : state_(seed) {}

    std::string new_id() override {
        std::array<std::uint8_t, 16> bytes{};
        for (std::size_t half = 0; half < 2; ++half) {
            const std::uint64_t word = splitmix64();
            for (std::size_t b = 0; b < 8; ++b) bytes[half * 8 + b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
        return format_uuid_v4(bytes);
    }

private:
    // splitmix64: a tiny generator with full 64-bit output, enough for test ids.
    std::uint64_t splitmix64() noexcept {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    std::uint64_t state_;
};

// Whether `text` is a version-4 UUID text: 36 lower-case characters in
// groups of 8-4-4-4-12, '4' at index 14 and one of 8, 9, a, b at index 19.
inline bool is_uuid_v4_text(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        const bool lower_hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (dash_position ? c != '-' : !lower_hex) return false;
    }
    const char variant = text[19];
    return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace tiberlin::util
