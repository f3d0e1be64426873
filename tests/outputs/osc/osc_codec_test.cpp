/*
 * Checks the OSC encoder and decoder against bytes written out by hand and against each other.
 * Fixed cases pin the layout of arguments and bundles, the time conversion, the nesting limits and
 * the exact error texts. PacketMaker then supplies random packets, which must come back equal
 * after encoding and decoding. The last test cuts and alters such packets and adds noise; each
 * input must either be refused with a text or encode back to the very same bytes.
 */
#include "outputs/osc/osc_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tiberlin::outputs::osc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The special time tag that means "at once".
constexpr OscTime kImmediately{0, 1};

// NUL bytes inside the text survive only if the caller's view includes them. That is why literals
// here are wrapped as std::string(literal, length): without the length the string would end at the
// first NUL.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Packets written out as text, beside those given as bytes.
using osc::decode_packet;
// A function of this name in the unnamed namespace would hide the codec's own overload; the using
// declaration above keeps that one visible, both for the call below and for tests that pass Bytes.
Result<OscPacket> decode_packet(std::string_view text, OscText mode = OscText::strict) {
    return decode_packet(bytes_of(text), mode);
}

Bytes encoded(const OscPacket& packet) {
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    // After a failure the empty result goes back to the caller.
    auto bytes = encode_packet(packet);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    return bytes.value_or(Bytes{});
}

OscMessage message(std::string address, std::vector<OscType> arguments = {}) {
    return OscMessage{std::move(address), std::move(arguments)};
}

TEST(OscEncode, AddressWithOneIntIsSixteenBytes) {
    const Bytes bytes = encoded(message("/a/b", {OscType::of_int(1)}));
    // "/a/b" fills four bytes exactly, yet needs a terminating NUL, so it is padded to eight. The
    // tags ",i" take four and the integer four: 16 in total.
    EXPECT_EQ(bytes, bytes_of(std::string("/a/b\0\0\0\0,i\0\0\0\0\0\1", 16)));
}

TEST(OscEncode, MessageWithoutArgumentsHasTheBareComma) {
    EXPECT_EQ(encoded(message("/go")), bytes_of(std::string("/go\0,\0\0\0", 8)));
}

// Each argument kind alone after the address "/x": its tag string and bytes.
TEST(OscEncode, EveryArgumentKindHasItsTagAndLayout) {
    struct Case {
        const char* what;
        OscType argument;
        std::string tags;  // padded type-tag string
        // Argument bytes that follow the tags; empty for true, false, nil and infinitum, whose tag
        // says everything. An array's brackets also appear only in the tags, so [7, true] has just
        // the four bytes of the 7.
        std::string data;
    };
    const std::vector<Case> cases = {
        {"int", OscType::of_int(-2), std::string(",i\0\0", 4), std::string("\xFF\xFF\xFF\xFE", 4)},
        {"long", OscType::of_long(0x0102030405060708), std::string(",h\0\0", 4), std::string("\1\2\3\4\5\6\7\x8", 8)},
        {"float", OscType::of_float(1.5f), std::string(",f\0\0", 4), std::string("\x3F\xC0\0\0", 4)},
        {"double", OscType::of_double(2.25), std::string(",d\0\0", 4), std::string("\x40\x02\0\0\0\0\0\0", 8)},
        {"empty string", OscType::of_string(""), std::string(",s\0\0", 4), std::string("\0\0\0\0", 4)},
        {"3-byte string", OscType::of_string("abc"), std::string(",s\0\0", 4), std::string("abc\0", 4)},
        {"4-byte string", OscType::of_string("abcd"), std::string(",s\0\0", 4), std::string("abcd\0\0\0\0", 8)},
        {"blob", OscType(OscBlob{{1, 2, 3, 4, 5}}), std::string(",b\0\0", 4),
         std::string("\0\0\0\5\1\2\3\4\5\0\0\0", 12)},
        {"empty blob", OscType(OscBlob{}), std::string(",b\0\0", 4), std::string("\0\0\0\0", 4)},
        {"time", OscType(OscTime{1, 2}), std::string(",t\0\0", 4), std::string("\0\0\0\1\0\0\0\2", 8)},
        {"char", OscType(OscChar{U'x'}), std::string(",c\0\0", 4), std::string("\0\0\0x", 4)},
        {"colour", OscType(OscColor{255, 0, 16, 128}), std::string(",r\0\0", 4), std::string("\xFF\0\x10\x80", 4)},
        {"midi", OscType(OscMidiMessage{0, 0x90, 60, 100}), std::string(",m\0\0", 4), std::string("\0\x90<d", 4)},
        {"true", OscType::of_bool(true), std::string(",T\0\0", 4), ""},
        {"false", OscType::of_bool(false), std::string(",F\0\0", 4), ""},
        {"nil", OscType(OscNil{}), std::string(",N\0\0", 4), ""},
        {"infinitum", OscType(OscInfinitum{}), std::string(",I\0\0", 4), ""},
        {"array", OscType(OscArray{{OscType::of_int(7), OscType::of_bool(true)}}), std::string(",[iT]\0\0\0", 8),
         std::string("\0\0\0\7", 4)},
    };
    for (const auto& c : cases) {
        const Bytes bytes = encoded(message("/x", {c.argument}));
        // The message is the address padded to four bytes, then the tags, then the data. For the
        // five-byte blob, the data is a four-byte size, the five bytes and three of padding, 12 in
        // all.
        EXPECT_EQ(bytes, bytes_of(std::string("/x\0\0", 4) + c.tags + c.data)) << c.what;
        const auto back = decode_packet(bytes);
        ASSERT_TRUE(back.has_value()) << c.what << ": " << back.error();
        EXPECT_EQ(*back, OscPacket(message("/x", {c.argument}))) << c.what;
    }
}

TEST(OscEncode, BundleHoldsTimeTagAndSizedElements) {
    OscBundle inner{OscTime{5, 6}, {message("/b")}};
    OscBundle outer{OscTime{3908988800u, 2147483648u}, {message("/a", {OscType::of_int(1)}), inner}};
    // Each element is preceded by its size in bytes. The first is 0x0C: 4 for the address, 4 for
    // the tags, 4 for the integer. The inner bundle is 0x1C, or 28: 8 for the header, 8 for the
    // time tag, 4 for the size of its message and 8 for the message.
    const std::string expected = std::string("#bundle\0", 8) + std::string("\xE8\xFE\x6F\x80\x80\0\0\0", 8) +
                                 std::string("\0\0\0\x0C", 4) + std::string("/a\0\0,i\0\0\0\0\0\1", 12) +
                                 std::string("\0\0\0\x1C", 4) + std::string("#bundle\0\0\0\0\5\0\0\0\6", 16) +
                                 std::string("\0\0\0\x08", 4) + std::string("/b\0\0,\0\0\0", 8);
    const Bytes bytes = encoded(outer);
    EXPECT_EQ(bytes, bytes_of(expected));
    const auto back = decode_packet(bytes);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, OscPacket(outer));
}

TEST(OscEncode, RefusesWhatCannotBeRepresented) {
    EXPECT_EQ(encode_packet(message("a")).error(), "address must start with '/'");
    EXPECT_EQ(encode_packet(message("")).error(), "address must start with '/'");
    // The explicit length of 4 keeps the NUL inside the address. Written out, such a string would
    // end early for the reader, so the encoder has to refuse it.
    EXPECT_EQ(encode_packet(message(std::string("/a\0b", 4))).error(), "string contains a NUL byte");
    EXPECT_EQ(encode_packet(message("/a", {OscType::of_string(std::string("x\0", 2))})).error(),
              "string contains a NUL byte");

    OscType deep = OscType::of_int(1);
    // Each turn wraps the value in one more array, ending one level beyond the limit.
    for (std::size_t i = 0; i < kMaxOscNesting + 1; ++i) deep = OscType(OscArray{{deep}});
    EXPECT_EQ(encode_packet(message("/a", {deep})).error(), "arrays nested too deeply");

    OscPacket nested = message("/a");
    // The same for bundles, starting from a plain message, which does not itself count as a level.
    for (std::size_t i = 0; i < kMaxOscNesting + 1; ++i) nested = OscBundle{kImmediately, {nested}};
    EXPECT_EQ(encode_packet(nested).error(), "bundles nested too deeply");
}

TEST(OscTime, FromUnixMilliseconds) {
    // 500 ms become half of 2^32 in the fraction, 2,147,483,648; the seconds are shifted by the
    // 2,208,988,800 between 1900 and 1970.
    EXPECT_EQ(osc_time_from_unix_ms(1'700'000'000'500), (OscTime{3'908'988'800u, 2'147'483'648u}));
    EXPECT_EQ(osc_time_from_unix_ms(0), (OscTime{2'208'988'800u, 0}));
    // 999 * 2^32 / 1000 is 4,290,672,328.7, so the fraction is rounded down.
    EXPECT_EQ(osc_time_from_unix_ms(999), (OscTime{2'208'988'800u, 4'290'672'328u}));
    // The NTP era ends in 2036: the seconds wrap to 0.
    EXPECT_EQ(osc_time_from_unix_ms(2'085'978'496'000).seconds, 0u);
}

TEST(OscDecode, HostileBytesGiveTheirErrors) {
    struct Case {
        std::string bytes;
        std::string error;
    };
    // Pairs of input and exact error text. A blob size of 0x7FFFFFFF with nothing behind it is
    // reported as truncated, while 0x80000000 has the sign bit set and is reported as negative.
    // 0xD800 is a surrogate and so not a character. The element size 0xFFFFFFFC reads as -4. A tag
    // that cannot be printed is reported in hex.
    const std::vector<Case> cases = {
        {"", "packet is empty"},
        {"/ab", "packet size is not a multiple of 4"},
        {std::string("xyz\0", 4), "packet is neither a message nor a bundle"},
        {std::string("/abc", 4), "string is not terminated"},
        {std::string("/a\0\0", 4), "missing type tag string"},
        {std::string("/a\0\0i\0\0\0", 8), "type tag string must start with ','"},
        {std::string("/a\0x,\0\0\0", 8), "string padding is not zero"},
        {std::string("/a\0\0,q\0\0", 8), "unknown type tag 'q'"},
        {std::string("/a\0\0,\x01\0\0", 8), "unknown type tag 0x01"},
        {std::string("/a\0\0,i\0\0", 8), "argument data truncated"},
        {std::string("/a\0\0,\0\0\0\0\0\0\1", 12), "unexpected bytes after the last argument"},
        {std::string("/a\0\0,b\0\0\x7F\xFF\xFF\xFF", 12), "argument data truncated"},
        {std::string("/a\0\0,b\0\0\x80\0\0\0", 12), "blob size is negative"},
        {std::string("/a\0\0,b\0\0\0\0\0\1\7\1\0\0", 16), "blob padding is not zero"},
        {std::string("/a\0\0,c\0\0\0\0\xD8\0", 12), "char argument is not a character"},
        {std::string("/a\0\0,]\0\0", 8), "unbalanced ']' in type tags"},
        {std::string("/a\0\0,[i\0\0\0\0\1", 12), "unterminated array in type tags"},
        {std::string("/\xFF\0\0,\0\0\0", 8), "string is not valid UTF-8"},
        {std::string("#bun\0\0\0\0", 8), "invalid bundle header"},
        {std::string("#bundle\0\0\0\0\1", 12), "bundle time tag truncated"},
        {std::string("#bundle\0\0\0\0\0\0\0\0\1\xFF\xFF\xFF\xFC", 20), "bundle element size -4 is invalid"},
        {std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\0", 20), "bundle element size 0 is invalid"},
        {std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x08/a\0\0", 24), "bundle element truncated"},
        {std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x04xyz\0", 24), "packet is neither a message nor a bundle"},
    };
    for (const auto& c : cases) {
        const auto result = decode_packet(c.bytes);
        // ASSERT leaves the test here, so error() is never asked of a result that holds a packet.
        // The input is printed as byte values because it may contain NULs.
        ASSERT_FALSE(result.has_value()) << "decoded: " << ::testing::PrintToString(bytes_of(c.bytes));
        EXPECT_EQ(result.error(), c.error) << ::testing::PrintToString(bytes_of(c.bytes));
    }
}

// Packets from the network keep their ill-formed text as U+FFFD, in the
// address, string arguments and bundled messages alike; anything else that is
// wrong is still refused.
TEST(OscDecode, LossyTextReplacesIllFormedSequencesInAddressesAndStrings) {
    // Twelve bytes of address (nine of text, three of padding), four of tags and four of string.
    // Each of the two bad bytes in the address becomes its own three-byte U+FFFD, so the decoded
    // text is longer than the bytes it came from; the tags are found only if positions follow the
    // original bytes.
    const std::string bad_address("/cue/\xFF\xFEgo\0\0\0,s\0\0a\xC3\0\0", 20);
    const auto message_packet = decode_packet(bad_address, OscText::lossy);
    ASSERT_TRUE(message_packet.has_value()) << message_packet.error();
    EXPECT_EQ(*message_packet,
              OscPacket(OscMessage{"/cue/\xEF\xBF\xBD\xEF\xBF\xBDgo", {OscType::of_string("a\xEF\xBF\xBD")}}));
    EXPECT_EQ(decode_packet(bad_address).error(), "string is not valid UTF-8");

    // The bad text sits in a message inside a bundle, so the lossy mode has to be handed down to
    // the elements.
    std::string bundled = std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x08", 20) + std::string("/\x80\0\0,\0\0\0", 8);
    const auto bundle_packet = decode_packet(bundled, OscText::lossy);
    ASSERT_TRUE(bundle_packet.has_value()) << bundle_packet.error();
    const auto& content = std::get<OscBundle>(bundle_packet->value).content;
    ASSERT_EQ(content.size(), 1U);
    EXPECT_EQ(content.front(), OscPacket(OscMessage{"/\xEF\xBF\xBD", {}}));
    EXPECT_EQ(decode_packet(std::string("/\xFF\0\0,q\0\0", 8), OscText::lossy).error(), "unknown type tag 'q'");
}

TEST(OscDecode, NestingBeyondTheLimitIsRefusedWithoutDeepRecursion) {
    // The brackets are balanced, so depth is the only thing wrong with this message.
    std::string tags = "," + std::string(kMaxOscNesting + 1, '[') + std::string(kMaxOscNesting + 1, ']');
    std::string bytes = std::string("/a\0\0", 4) + tags;
    // Adds one to four NULs, never none: tags that already end on a multiple of four still need a
    // terminator.
    bytes.append(4 - bytes.size() % 4, '\0');
    EXPECT_EQ(decode_packet(bytes).error(), "arrays nested too deeply");

    // Thousands of opening brackets fail at the limit, not deep in the stack.
    std::string many = std::string("/a\0\0,", 5) + std::string(40'000, '[');
    many.append(4 - many.size() % 4, '\0');
    EXPECT_EQ(decode_packet(many).error(), "arrays nested too deeply");

    OscPacket nested = message("/a");
    // Exactly as many bundles as are allowed, so this packet must still decode.
    for (std::size_t i = 0; i < kMaxOscNesting; ++i) nested = OscBundle{kImmediately, {nested}};
    const Bytes ok = encoded(nested);
    EXPECT_TRUE(decode_packet(ok).has_value());
    // The extra outer bundle is put together by hand because the encoder refuses to write one
    // level too many. It consists of the header and time tag, the element's size with the highest
    // byte first, and the valid packet.
    Bytes too_deep = bytes_of(std::string("#bundle\0\0\0\0\0\0\0\0\1", 16));
    const auto size = static_cast<std::uint32_t>(ok.size());
    too_deep.insert(too_deep.end(), {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                     static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    too_deep.insert(too_deep.end(), ok.begin(), ok.end());
    EXPECT_EQ(decode_packet(too_deep).error(), "bundles nested too deeply");
}

// Random packets of every kind, for the round trip and the hostile-input runs.
class PacketMaker {
public:
    explicit PacketMaker(std::uint32_t seed) : rng_(seed) {}

    // Bundles are made only at depths 0 to 2, so they nest at most three deep and recursion ends.
    // They may be empty. Addresses are a slash and 1 to 12 lowercase letters, which keeps messages
    // encodable.
    OscPacket packet(int depth = 0) {
        if (depth < 3 && pick(4) == 0) {
            OscBundle bundle{OscTime{static_cast<std::uint32_t>(rng_()), static_cast<std::uint32_t>(rng_())}, {}};
            for (int i = 0, n = pick(4); i < n; ++i) bundle.content.push_back(packet(depth + 1));
            return bundle;
        }
        OscMessage m{"/" + text(1 + pick(12)), {}};
        for (int i = 0, n = pick(6); i < n; ++i) m.arguments.push_back(argument(0));
        return m;
    }

    std::uint32_t next() { return static_cast<std::uint32_t>(rng_()); }
    // Gives a number from 0 to n - 1. n must be positive, since zero would be a remainder by zero.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

private:
    std::string text(int length) {
        std::string s;
        for (int i = 0; i < length; ++i) s.push_back(static_cast<char>('a' + pick(26)));
        return s;
    }

    OscType argument(int depth) {
        // From depth 2 on, the draw stops at 13 and cannot reach the default branch that builds
        // arrays, so arrays nest at most two deep.
        switch (pick(depth < 2 ? 15 : 14)) {
            case 0:
                return OscType::of_int(static_cast<std::int32_t>(rng_()));
            case 1:
                return OscType::of_long(static_cast<std::int64_t>((std::uint64_t{next()} << 32) | next()));
            case 2:
                // Built from an integer, so it is always finite. A NaN would not compare equal to
                // itself and would fail the round trip without any codec error.
                return OscType::of_float(static_cast<float>(pick(100000)) / 7.0f);
            case 3:
                return OscType::of_double(static_cast<double>(rng_()) / 3.0);
            case 4:
                // Lengths 0 to 8 cover the empty string and each amount of padding, including the
                // exact multiples of four.
                return OscType::of_string(text(pick(9)));
            case 5: {
                OscBlob blob;
                for (int i = 0, n = pick(9); i < n; ++i) blob.bytes.push_back(static_cast<std::uint8_t>(rng_()));
                return OscType(std::move(blob));
            }
            case 6:
                return OscType(OscTime{next(), next()});
            case 7:
                // Gives 0x20 to 0x7E, printable ASCII, so a value the decoder rejects as no
                // character cannot occur.
                return OscType(OscChar{static_cast<char32_t>(0x20 + pick(0x5F))});
            case 8:
                return OscType(OscColor{static_cast<std::uint8_t>(rng_()), 1, 2, 3});
            case 9:
                return OscType(OscMidiMessage{1, static_cast<std::uint8_t>(rng_()), 60, 100});
            case 10:
                return OscType::of_bool(true);
            case 11:
                return OscType::of_bool(false);
            case 12:
                return OscType(OscNil{});
            case 13:
                return OscType(OscInfinitum{});
            default: {
                OscArray array;
                for (int i = 0, n = pick(4); i < n; ++i) array.items.push_back(argument(depth + 1));
                return OscType(std::move(array));
            }
        }
    }

    std::mt19937 rng_;  // result_type is wider than 32 bits here: use next()
};

TEST(OscCodec, RandomPacketsSurviveTheRoundTrip) {
    PacketMaker maker(20240611);
    for (int i = 0; i < 2000; ++i) {
        const OscPacket packet = maker.packet();
        const Bytes bytes = encoded(packet);
        ASSERT_EQ(bytes.size() % 4, 0u);
        const auto back = decode_packet(bytes);
        ASSERT_TRUE(back.has_value()) << back.error();
        ASSERT_EQ(*back, packet) << "case " << i;
    }
}

// Whatever decodes must be exactly what the encoder writes for it; whatever
// does not must fail with a text. Under the sanitizers any read outside the
// input fails the run.
void expect_decodes_canonically_or_fails(const Bytes& bytes, std::size_t& failures) {
    // Uses the default strict mode; lossy decoding would replace bad text and the bytes could not
    // match again.
    const auto decoded = decode_packet(bytes);
    if (!decoded) {
        ASSERT_FALSE(decoded.error().empty());
        ++failures;
        return;
    }
    const auto again = encode_packet(*decoded);
    ASSERT_TRUE(again.has_value()) << again.error();
    // Compares bytes, not packets, so an altered float that has become a NaN does not fail merely
    // for being unequal to itself.
    ASSERT_EQ(*again, bytes);
}

TEST(OscDecode, TenThousandTruncatedMutatedAndRandomPacketsNeverCrash) {
    PacketMaker maker(77);
    std::size_t cases = 0;
    std::size_t failures = 0;
    std::size_t truncated_messages = 0;
    while (cases < 10'000) {
        const OscPacket packet = maker.packet();
        const Bytes bytes = encoded(packet);

        // Cut short: a message always fails; a bundle may still be whole
        // when cut between two elements.
        const std::size_t cut = static_cast<std::size_t>(maker.pick(static_cast<int>(bytes.size())));
        const Bytes truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        // The tag string fixes how much data a message needs and nothing may follow it, so no
        // shorter piece of one can be complete.
        if (std::holds_alternative<OscMessage>(packet.value)) {
            EXPECT_FALSE(decode_packet(truncated).has_value());
            ++truncated_messages;
        }
        expect_decodes_canonically_or_fails(truncated, failures);

        // A few bytes changed anywhere.
        Bytes mutated = bytes;
        // Changes one to three bytes. Positions may repeat and a new value may equal the old one,
        // which does no harm, as the check accepts a packet that still decodes.
        for (int i = 0, n = 1 + maker.pick(3); i < n; ++i) {
            mutated[static_cast<std::size_t>(maker.pick(static_cast<int>(mutated.size())))] =
                static_cast<std::uint8_t>(maker.next());
        }
        expect_decodes_canonically_or_fails(mutated, failures);

        // Noise, sometimes behind a plausible start.
        Bytes noise(static_cast<std::size_t>(maker.pick(64)) * 4);
        for (auto& b : noise) b = static_cast<std::uint8_t>(maker.next());
        // About half of the noise starts with '/' or '#', so that it is taken for a message or a
        // bundle instead of failing at its first byte.
        if (!noise.empty() && maker.pick(2) == 0) noise[0] = maker.pick(2) == 0 ? '/' : '#';
        expect_decodes_canonically_or_fails(noise, failures);
        // Three inputs per packet: the loop runs 3,334 times and ends at 10,002 cases.
        cases += 3;
    }
    // Guards the test itself: about three in four packets are messages, so roughly 2,500 are
    // expected, and far fewer would mean that the truncation check hardly ran.
    EXPECT_GT(truncated_messages, 1000u);
    EXPECT_GT(failures, cases / 2);  // most hostile inputs are refused, not reinterpreted
}

}  // namespace
}  // namespace tiberlin::outputs::osc
