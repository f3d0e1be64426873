/*
 * Parses the bytes of one datagram into a packet by recursive descent. The first byte selects
 * message or bundle; a bundle cuts out each element and sends it through the same entry point with
 * its own cursor, so an element cannot read into its neighbour. A message reads its address and
 * type tags, then takes one value after another from the cursor as the tags direct. The first
 * error ends the whole decode and travels up as a failed Result, without a partial packet. One
 * depth count covers both bundles and arrays.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <string>

#include "util/utf8.hpp"
#include "outputs/osc/osc_codec.hpp"

namespace tiberlin::outputs::osc {

namespace {

constexpr std::string_view kBundleHeader = "#bundle";

// A cursor over untrusted bytes: every read checks what is left first.
class Reader {
public:
    // Holds a view, not a copy, so the bytes must outlive the decode. Strings and blobs are copied
    // out, and the finished packet does not refer to the buffer.
    Reader(std::span<const std::uint8_t> bytes, OscText text) : bytes_(bytes), text_(text) {}

    OscText text_policy() const { return text_; }

    bool at_end() const { return pos_ == bytes_.size(); }
    // Cannot wrap, because pos_ moves only over bytes already known to exist.
    std::size_t remaining() const { return bytes_.size() - pos_; }

    Result<std::span<const std::uint8_t>> take(std::size_t n) {
        // Comparing with what is left, instead of adding n to pos_, keeps a huge n from
        // overflowing. A refused read leaves the cursor where it was.
        if (n > remaining()) return fail("argument data truncated");
        auto part = bytes_.subspan(pos_, n);
        pos_ += n;
        return part;
    }

    Result<std::uint32_t> u32() {
        auto part = take(4);
        if (!part) return fail(std::move(part.error()));
        const auto& b = *part;
        // Shifting makes the result independent of the host's byte order: 00 00 01 02 gives 258.
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
               std::uint32_t{b[3]};
    }

    Result<std::uint64_t> u64() {
        auto high = u32();
        if (!high) return fail(std::move(high.error()));
        auto low = u32();
        if (!low) return fail(std::move(low.error()));
        return (std::uint64_t{*high} << 32) | *low;
    }

    // Padding after `used` bytes up to the next multiple of 4; must be zeros.
    Result<void> padding(std::size_t used, const char* what) {
        // After 5 bytes, 4 - 1 = 3 bytes of padding; after 8, 4 - 0 = 4, which the outer % 4 turns
        // into 0.
        const std::size_t pad = (4 - used % 4) % 4;
        auto part = take(pad);
        if (!part) return fail(fmt::format("{} padding truncated", what));
        if (std::any_of(part->begin(), part->end(), [](std::uint8_t b) { return b != 0; })) {
            return fail(fmt::format("{} padding is not zero", what));
        }
        return {};
    }

    // An OSC string: UTF-8 text, a NUL, zero padding to 4 bytes.
    Result<std::string> string() {
        const auto rest = bytes_.subspan(pos_);
        const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        if (nul == rest.end()) return fail("string is not terminated");
        const auto length = static_cast<std::size_t>(nul - rest.begin());
        std::string text(reinterpret_cast<const char*>(rest.data()), length);
        if (util::first_invalid_utf8(text) != std::string::npos) {
            if (text_ == OscText::strict) return fail("string is not valid UTF-8");
            text = util::lossy_utf8(text);
        }
        // Advances by the length in the packet, not by text.size(), which the lossy replacement
        // may have changed. The extra 1 is the NUL.
        pos_ += length + 1;
        if (auto r = padding(length + 1, "string"); !r) return fail(std::move(r.error()));
        return text;
    }

private:
    std::span<const std::uint8_t> bytes_;
    OscText text_;
    std::size_t pos_ = 0;
};

// Declared ahead because bundle() and decode() call each other.
Result<OscPacket> decode(std::span<const std::uint8_t> bytes, std::size_t depth, OscText text);

// What `read` read, made an argument by `make`; a failed read passes its error on.
template <class T, class Make>
Result<OscType> argument(Result<T> read, Make make) {
    if (!read) return fail(std::move(read.error()));
    return make(std::move(*read));
}

Result<OscType> scalar(char tag, Reader& in) {
    switch (tag) {
        case 'i':
            // The wire value is two's complement, so 0xFFFFFFFF becomes -1.
            return argument(in.u32(), [](std::uint32_t v) { return OscType::of_int(static_cast<std::int32_t>(v)); });
        case 'h':
            return argument(in.u64(), [](std::uint64_t v) { return OscType::of_long(static_cast<std::int64_t>(v)); });
        case 'f':
            // Reinterprets the bits as a float; a plain cast would convert the integer's numeric
            // value instead.
            return argument(in.u32(), [](std::uint32_t v) { return OscType::of_float(std::bit_cast<float>(v)); });
        case 'd':
            return argument(in.u64(), [](std::uint64_t v) { return OscType::of_double(std::bit_cast<double>(v)); });
        case 's':
            return argument(in.string(), [](std::string v) { return OscType::of_string(std::move(v)); });
        case 'b': {
            auto size = in.u32();
            if (!size) return fail(std::move(size.error()));
            // OSC sizes are signed 32-bit numbers, so a set top bit means a negative size.
            if (*size > 0x7FFFFFFFu) return fail("blob size is negative");
            auto data = in.take(*size);
            if (!data) return fail(std::move(data.error()));
            OscBlob blob{std::vector<std::uint8_t>(data->begin(), data->end())};
            // The 4-byte size field keeps the alignment, so only the data counts: a blob of 5
            // bytes is followed by 3 zeros.
            if (auto r = in.padding(*size, "blob"); !r) return fail(std::move(r.error()));
            return OscType(std::move(blob));
        }
        case 't': {
            auto seconds = in.u32();
            if (!seconds) return fail(std::move(seconds.error()));
            auto fraction = in.u32();
            if (!fraction) return fail(std::move(fraction.error()));
            return OscType(OscTime{*seconds, *fraction});
        }
        case 'c': {
            auto v = in.u32();
            if (!v) return fail(std::move(v.error()));
            // Refuses values beyond the Unicode range and the surrogates, neither of which is a
            // character.
            if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return fail("char argument is not a character");
            return OscType(OscChar{static_cast<char32_t>(*v)});
        }
        case 'r':
        case 'm': {
            auto b = in.take(4);
            if (!b) return fail(std::move(b.error()));
            const auto& x = *b;
            if (tag == 'r') return OscType(OscColor{x[0], x[1], x[2], x[3]});
            return OscType(OscMidiMessage{x[0], x[1], x[2], x[3]});
        }
        // For these four the tag itself is the value, and nothing is taken from the cursor.
        case 'T':
            return OscType::of_bool(true);
        case 'F':
            return OscType::of_bool(false);
        case 'N':
            return OscType(OscNil{});
        case 'I':
            return OscType(OscInfinitum{});
        default:
            break;
    }
    // A printable tag is quoted as it is; other bytes appear in hex, which keeps control
    // characters out of the error text. The unsigned cast matters where char is signed.
    const auto byte = static_cast<unsigned char>(tag);
    if (byte >= 0x20 && byte < 0x7F) return fail(fmt::format("unknown type tag '{}'", tag));
    return fail(fmt::format("unknown type tag 0x{:02X}", static_cast<unsigned>(byte)));
}

// Reads the arguments of `tags` from position `i` on, up to the ']' that
// closes the current array (`in_array`) or the end of the tags.
Result<void> arguments(std::string_view tags, std::size_t& i, Reader& in, std::vector<OscType>& out, std::size_t depth,
                       bool in_array) {
    // `i` is shared by reference with the nested calls. For ",i[ff]s" the inner call starts after
    // '[', reads two floats and consumes ']', and the outer loop goes on at 's'. Brackets take no
    // argument bytes.
    while (i < tags.size()) {
        const char tag = tags[i++];
        if (tag == ']') {
            if (!in_array) return fail("unbalanced ']' in type tags");
            return {};
        }
        if (tag == '[') {
            // The depth includes the bundles around the message: inside two bundles it starts at
            // 2, which leaves room for 30 nested arrays.
            if (depth + 1 > kMaxOscNesting) return fail("arrays nested too deeply");
            OscArray array;
            if (auto r = arguments(tags, i, in, array.items, depth + 1, true); !r) return r;
            out.emplace_back(std::move(array));
            continue;
        }
        auto value = scalar(tag, in);
        if (!value) return fail(std::move(value.error()));
        out.push_back(std::move(*value));
    }
    if (in_array) return fail("unterminated array in type tags");
    return {};
}

Result<OscPacket> message(Reader& in, std::size_t depth) {
    OscMessage message;
    auto address = in.string();
    if (!address) return fail(std::move(address.error()));
    message.address = std::move(*address);
    // Without this check the next read would report an unterminated string instead of the missing
    // tags.
    if (in.at_end()) return fail("missing type tag string");
    auto tags = in.string();
    if (!tags) return fail(std::move(tags.error()));
    // A lone "," is valid and means a message without arguments.
    if (tags->empty() || tags->front() != ',') return fail("type tag string must start with ','");
    std::size_t i = 1;
    if (auto r = arguments(*tags, i, in, message.arguments, depth, false); !r) return fail(std::move(r.error()));
    // Leftover bytes mean that the tags and the data disagree.
    if (!in.at_end()) return fail("unexpected bytes after the last argument");
    return OscPacket(std::move(message));
}

Result<OscPacket> bundle(Reader& in, std::size_t depth) {
    if (depth + 1 > kMaxOscNesting) return fail("bundles nested too deeply");
    auto header = in.string();
    if (!header) return fail(std::move(header.error()));
    if (*header != kBundleHeader) return fail("invalid bundle header");
    auto seconds = in.u32();
    // The second half is read only if the first succeeded; the 0 merely fills the variable, since
    // the next line fails on `seconds` anyway.
    auto fraction = seconds ? in.u32() : Result<std::uint32_t>(0);
    if (!seconds || !fraction) return fail("bundle time tag truncated");
    OscBundle bundle;
    bundle.time = OscTime{*seconds, *fraction};
    // A bundle may end right after its time tag, which gives empty content.
    while (!in.at_end()) {
        auto size = in.u32();
        if (!size) return fail("bundle element size truncated");
        if (*size == 0 || *size % 4 != 0 || *size > 0x7FFFFFFFu) {
            // Printed as signed, the way OSC defines the size: 0xFFFFFFFC shows as -4.
            return fail(fmt::format("bundle element size {} is invalid", static_cast<std::int32_t>(*size)));
        }
        auto element_bytes = in.take(*size);
        if (!element_bytes) return fail("bundle element truncated");
        // The element inherits the text policy and goes one level deeper, so the nesting limit
        // holds across the recursion.
        auto element = decode(*element_bytes, depth + 1, in.text_policy());
        if (!element) return fail(std::move(element.error()));
        bundle.content.push_back(std::move(*element));
    }
    return OscPacket(std::move(bundle));
}

// Runs for the whole datagram and again for each bundle element. The empty check must come first,
// because bytes[0] is read below.
Result<OscPacket> decode(std::span<const std::uint8_t> bytes, std::size_t depth, OscText text) {
    if (bytes.empty()) return fail("packet is empty");
    if (bytes.size() % 4 != 0) return fail("packet size is not a multiple of 4");
    Reader in(bytes, text);
    if (bytes[0] == '/') return message(in, depth);
    if (bytes[0] == '#') return bundle(in, depth);
    return fail("packet is neither a message nor a bundle");
}

}  // namespace

Result<OscPacket> decode_packet(std::span<const std::uint8_t> bytes, OscText text) { return decode(bytes, 0, text); }

}  // namespace tiberlin::outputs::osc
