#include "util/uuid.hpp"

#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/test_ids.hpp"

namespace tiberlin::util {
namespace {

TEST(UuidText, FormatSetsVersionAndVariantWhateverTheBytes) {
    struct Case {
        std::array<std::uint8_t, 16> bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {{}, "00000000-0000-4000-8000-000000000000"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
          0xff, 0xff},
         "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
          0xcd, 0xef},
         "01234567-89ab-4def-8123-456789abcdef"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_uuid_v4(c.bytes), c.text);
        EXPECT_TRUE(is_uuid_v4_text(c.text));
    }
}

TEST(UuidText, RecognisesOnlyTheCanonicalForm) {
    const std::string_view rejected[] = {
        "",
        "01234567-89ab-4def-8123-456789abcde",    // short
        "01234567-89ab-4def-8123-456789abcdef0",  // long
        "01234567-89AB-4DEF-8123-456789ABCDEF",   // upper case
        "01234567-89ab-3def-8123-456789abcdef",   // version 3
        "01234567-89ab-4def-c123-456789abcdef",   // variant c
        "01234567-89ab-4def-7123-456789abcdef",   // variant 7
        "0123456789ab-4def-8123-456789abcdef--",  // dashes misplaced
        "01234567-89ab-4deg-8123-456789abcdef",   // not hex
    };
    for (auto text : rejected) EXPECT_FALSE(is_uuid_v4_text(text)) << text;
}

TEST(OsIdSource, GivesWellFormedDistinctIdsWithRandomVariants) {
    OsIdSource source;
    std::set<std::string> seen;
    std::set<char> variants;
    // More ids than one read of random bytes from the system makes.
    for (int i = 0; i < 600; ++i) {
        const std::string id = source.new_id();
        ASSERT_TRUE(is_uuid_v4_text(id)) << id;
        variants.insert(id[19]);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 600u);
    // All four variant digits turn up in 600 draws unless the two random
    // bits are lost (chance of a false alarm about 4 * 0.75^600).
    EXPECT_EQ(variants.size(), 4u);
}

TEST(SeededIdSource, SameSeedSameSequenceOtherSeedOtherIds) {
    SeededIdSource a(42);
    SeededIdSource b(42);
    SeededIdSource c(43);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = a.new_id();
        EXPECT_TRUE(is_uuid_v4_text(id)) << id;
        EXPECT_EQ(id, b.new_id());
        EXPECT_NE(id, c.new_id());
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace tiberlin::util
