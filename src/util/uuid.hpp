#pragma once

// Random (version 4) UUIDs as text: 36 lower-case characters in groups of
// 8-4-4-4-12, the version digit '4' at index 14 and the variant digit (one of
// 8, 9, a, b) at index 19. Uniqueness rests on the 122 random bits.

#include <array>
#include <cstdint>
#include <string>

namespace tiberlin::util {

// Sets the version and variant bits of `bytes` and writes them as UUID text.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// A version-4 UUID from the operating system's random source (getrandom,
// else /dev/urandom). Throws std::system_error when neither can be read,
// which a working system never does.
std::string new_uuid_v4();

// Where new identities come from; code that makes ids takes one of these so
// that tests can make the ids predictable.
class IdSource {
public:
    virtual ~IdSource() = default;
    virtual std::string new_id() = 0;
};

// New random ids from the operating system. Stateless and thread-safe.
class OsIdSource final : public IdSource {
public:
    std::string new_id() override;
};

}  // namespace tiberlin::util
