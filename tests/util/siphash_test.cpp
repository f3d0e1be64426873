/*
 * Holds SipHasher13 to an independent one-shot computation of the same hash. That reference is
 * first matched against a table of known answers under a non-zero key, then run with zero keys to
 * give the expected values for input written in pieces. Further tests pin the byte form of typed
 * writes, the separation of adjacent texts, reading the hash in mid-stream, and the hexadecimal
 * identities built from it.
 */
#include "util/siphash.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tiberlin::util {
namespace {

// A direct, one-shot SipHash-c-d over a whole message, written from the
// algorithm's description with no buffering, as the oracle for the streaming
// hasher. Keys and round counts are parameters so it can be checked against
// the published vectors, which use a non-zero key.
std::uint64_t reference_siphash(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds,
                                const std::vector<std::uint8_t>& m) {
    // The keys enter only here, each into two words, so zero keys leave the four constants as the
    // starting state.
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    };
    // The length rounded down to whole blocks: 13 bytes give 8 and leave 5 for the last word.
    const std::size_t whole = m.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t block = 0;
        // Little-endian whatever the host: the highest byte is shifted in first, so bytes 00 to 07
        // become 0x0706050403020100.
        for (int b = 7; b >= 0; --b) block = (block << 8) | m[i + b];
        v3 ^= block;
        for (int r = 0; r < c_rounds; ++r) round();
        v0 ^= block;
    }
    // The length's low byte takes the top eight bits and the leftover bytes, seven at most, the
    // lower 56, so they never overlap. This word is mixed in even when nothing is left over, as
    // for an empty message.
    std::uint64_t last = std::uint64_t{m.size() & 0xFF} << 56;
    for (std::size_t i = whole; i < m.size(); ++i) last |= std::uint64_t{m[i]} << (8 * (i - whole));
    v3 ^= last;
    for (int r = 0; r < c_rounds; ++r) round();
    v0 ^= last;
    v2 ^= 0xFF;
    for (int r = 0; r < d_rounds; ++r) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// Feeds the bytes in pieces that end at the given positions. Cuts are offsets from the start,
// ascending and within the input, or to - from would wrap. The end is appended as the last cut:
// five bytes with a cut at 2 are written as 2 and then 3.
std::uint64_t streamed(const std::vector<std::uint8_t>& bytes, std::vector<std::size_t> cuts) {
    SipHasher13 hasher;
    std::size_t from = 0;
    cuts.push_back(bytes.size());
    for (std::size_t to : cuts) {
        hasher.write(std::span(bytes).subspan(from, to - from));
        from = to;
    }
    return hasher.finish();
}

// The published SipHash-1-3 answers for key 00 01 .. 0f and messages
// 00 01 .. n-1, n = 0..63 (every tail length, up to seven whole blocks).
constexpr std::array<std::uint64_t, 64> kSip13Vectors{
    0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL,
    0x8bf80ab8e7ddf7fbULL, 0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL,
    0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL, 0x369095118d299a8eULL,
    0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
    0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL,
    0xd320d86d2a519956ULL, 0xcc4fdd1a7d908b66ULL, 0x9cf2689063dbd80cULL,
    0x8ffc389cb473e63eULL, 0xf21f9de58d297d1cULL, 0xc0dc2f46a6cce040ULL,
    0xb992abfe2b45f844ULL, 0x7ffe7b9ba320872eULL, 0x525a0e7fdae6c123ULL,
    0xf464aeb267349c8cULL, 0x45cd5928705b0979ULL, 0x3a3e35e3ca9913a5ULL,
    0xa91dc74e4ade3b35ULL, 0xfb0bed02ef6cd00dULL, 0x88d93cb44ab1e1f4ULL,
    0x540f11d643c5e663ULL, 0x2370dd1f8c21d1bcULL, 0x81157b6c16a7b60dULL,
    0x4d54b9e57a8ff9bfULL, 0x759f12781f2a753eULL, 0xcea1a3bebf186b91ULL,
    0x2cf508d3ada26206ULL, 0xb6101c2da3c33057ULL, 0xb3f47496ae3a36a1ULL,
    0x626b57547b108392ULL, 0xc1d2363299e41531ULL, 0x667cc1923f1ad944ULL,
    0x65704ffec8138825ULL, 0x24f280d1c28949a6ULL, 0xc2ca1cedfaf8876bULL,
    0xc2164bfc9f042196ULL, 0xa16e9c9368b1d623ULL, 0x49fb169c8b5114fdULL,
    0x9f3143f8df074c46ULL, 0xc6fdaf2412cc86b3ULL, 0x7eaf49d10a52098fULL,
    0x1cf313559d292f9aULL, 0xc44a30dda2f41f12ULL, 0x36fae98943a71ed0ULL,
    0x318fb34c73f0bce6ULL, 0xa27abf3670a7e980ULL, 0xb4bcc0db243c6d75ULL,
    0x23f8d852fdb71513ULL, 0x8f035f4da67d8a08ULL, 0xd89cd0e5b7e8f148ULL,
    0xf6f4e6bcf7a644eeULL, 0xaec59ad80f1837f2ULL, 0xc3b2f6154b6694e0ULL,
    0x9d199062b7bbb3a8ULL,
};

TEST(SipHashReference, MatchesPublishedSipHash13Vectors) {
    for (std::size_t n = 0; n < kSip13Vectors.size(); ++n) {
        // The two words are the key bytes 00 to 0f, read eight at a time with the lowest first.
        EXPECT_EQ(reference_siphash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 1, 3,
                                    counting_bytes(n)),
                  kSip13Vectors[n])
            << "length " << n;
    }
}

TEST(SipHasher13, EqualsReferenceWithZeroKeysHoweverTheInputIsSplit) {
    for (std::size_t n = 0; n <= 40; ++n) {
        const auto bytes = counting_bytes(n);
        const std::uint64_t expected = reference_siphash(0, 0, 1, 3, bytes);
        EXPECT_EQ(streamed(bytes, {}), expected) << "length " << n;
        // Cuts at 0 and at n make an empty write, which must not disturb the hash.
        for (std::size_t cut = 0; cut <= n; ++cut) {
            EXPECT_EQ(streamed(bytes, {cut}), expected) << "length " << n << " cut " << cut;
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t i = 1; i < n; ++i) every_byte.push_back(i);
        EXPECT_EQ(streamed(bytes, every_byte), expected) << "length " << n << " byte by byte";
    }
    // Longer inputs in uneven chunks: partial block, whole blocks, partial again.
    for (std::size_t n : {255, 256, 257, 1000}) {
        const auto bytes = counting_bytes(n);
        // The cut at 5 leaves five bytes of a block; the next 16 complete it, fill another and
        // leave five again. From length 255 to 256 the length byte wraps to 0.
        EXPECT_EQ(streamed(bytes, {3, 5, 21, 100, n - 1}), reference_siphash(0, 0, 1, 3, bytes))
            << "length " << n;
    }
}

TEST(SipHasher13, TypedWritesAreTheirByteForms) {
    SipHasher13 typed;
    typed.write_u8(0x7f);
    typed.write_u64_le(0x0102030405060708ULL);
    typed.write_str("cue");
    typed.write_str("");
    typed.write_bytes("raw");

    // The number goes in lowest byte first. Each write_str adds an 0xFF after its text, even after
    // an empty one; write_bytes adds nothing.
    const std::vector<std::uint8_t> bytes{0x7f, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                          'c',  'u',  'e',  0xFF, 0xFF, 'r',  'a',  'w'};
    EXPECT_EQ(typed.finish(), reference_siphash(0, 0, 1, 3, bytes));
}

TEST(SipHasher13, TextBoundariesChangeTheHash) {
    SipHasher13 ab_c;
    ab_c.write_str("ab");
    ab_c.write_str("c");
    SipHasher13 a_bc;
    a_bc.write_str("a");
    a_bc.write_str("bc");
    // With the 0xFF after each text the streams are 61 62 FF 63 FF and 61 FF 62 63 FF; without it
    // both would be the same three bytes.
    EXPECT_NE(ab_c.finish(), a_bc.finish());
}

TEST(SipHasher13, FinishDoesNotEndTheStream) {
    SipHasher13 hasher;
    hasher.write_str("osc|");
    const std::uint64_t first = hasher.finish();
    // finish leaves the state as it was, so asking twice gives one answer and later writes go on
    // from there.
    EXPECT_EQ(hasher.finish(), first);
    hasher.write_str("/go");

    SipHasher13 whole;
    whole.write_str("osc|");
    whole.write_str("/go");
    EXPECT_EQ(hasher.finish(), whole.finish());
}

TEST(SipHasher13, CandidateIdentitiesOfInputs) {
    struct Case {
        std::string_view text;
        std::string_view identity;
    };
    // These are literal values, so a change of key, round counts or text ending shows here even if
    // the reference were changed along with the hasher.
    const Case cases[] = {
        {"osc|/go", "inbox-f590f789ee9bb214"},
        {"midi|note_on|ch1|d160", "inbox-6584f72734fa5fed"},
        {"http|/show/go|post", "inbox-903b0a9e99c68b69"},
    };
    for (const auto& c : cases) {
        SipHasher13 hasher;
        hasher.write_str(c.text);
        EXPECT_EQ("inbox-" + hasher.hex(), c.identity) << c.text;
    }
}

TEST(HexU64, SixteenLowerCaseDigitsMostSignificantFirst) {
    EXPECT_EQ(hex_u64(0), "0000000000000000");
    // Leading zeros are kept, so the text is 16 digits long even for small values.
    EXPECT_EQ(hex_u64(0x1), "0000000000000001");
    EXPECT_EQ(hex_u64(0xF590F789EE9BB214ULL), "f590f789ee9bb214");
    EXPECT_EQ(hex_u64(~std::uint64_t{0}), "ffffffffffffffff");
}

}  // namespace
}  // namespace tiberlin::util
