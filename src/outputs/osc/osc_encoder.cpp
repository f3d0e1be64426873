/*
 * Flattens a packet tree into one growing byte buffer, in big-endian order with each finished item
 * ending on a four-byte boundary. A message is written as address, type tags and argument data; a
 * bundle writes its header and then calls back into the packet step for each element, putting a
 * size in front. Tags and data come from two separate walks over the same arguments, so both must
 * visit them in the same order. The first failure is passed up and the partly filled buffer is
 * dropped with its encoder.
 */
#include <bit>
#include <limits>
#include <string>

#include "outputs/osc/osc_codec.hpp"

namespace tiberlin::outputs::osc {

namespace {

// Sizes go out as 32 bits; this bound, 2147483647, keeps them nonnegative when read as signed.
constexpr std::size_t kMaxChunk = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Joins several lambdas into one visitor, where an exact parameter type wins. Keep a handler for
// each alternative: without the bool one, a bool would still compile by promoting to the int32
// handler.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

class Encoder {
public:
    std::vector<std::uint8_t> bytes;

    // `depth` counts the bundles already open around this packet.
    Result<void> packet(const OscPacket& packet, std::size_t depth) {
        if (const auto* message = std::get_if<OscMessage>(&packet.value)) return this->message(*message, depth);
        return bundle(std::get<OscBundle>(packet.value), depth);
    }

    // Array nesting continues from the bundle depth, so both draw on one limit.
    Result<void> message(const OscMessage& message, std::size_t depth) {
        if (message.address.empty() || message.address.front() != '/') {
            return fail("address must start with '/'");
        }
        if (auto r = string(message.address); !r) return r;
        // The comma is written even without arguments, giving the four bytes ',' 0 0 0.
        std::string tags = ",";
        // This walk also enforces the nesting limit, so it must run before arguments(), which
        // recurses without a depth check.
        if (auto r = append_tags(tags, message.arguments, depth); !r) return r;
        if (auto r = string(tags); !r) return r;
        return arguments(message.arguments);
    }

private:
    void u32(std::uint32_t v) {
        // Highest byte first: 0x01020304 is appended as 01 02 03 04.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    // Alignment is measured from the start of the buffer, which works because whatever precedes an
    // item already fills whole four-byte groups.
    void pad() {
        while (bytes.size() % 4 != 0) bytes.push_back(0);
    }

    Result<void> string(std::string_view text) {
        // The terminator marks the end of the text, so a NUL inside would cut it short for the
        // reader.
        if (text.find('\0') != std::string_view::npos) return fail("string contains a NUL byte");
        bytes.insert(bytes.end(), text.begin(), text.end());
        // The terminator is added before padding, so "abc" takes 4 bytes and "abcd" takes 8.
        bytes.push_back(0);
        pad();
        return {};
    }

    // Nested arrays become brackets: an int followed by an array of a float and a string yields
    // "i[fs]". type_tag() supplies the opening bracket, and the closing one follows the recursion.
    Result<void> append_tags(std::string& tags, const std::vector<OscType>& arguments, std::size_t depth) {
        for (const auto& argument : arguments) {
            tags.push_back(type_tag(argument));
            if (const auto* array = std::get_if<OscArray>(&argument.value)) {
                if (depth + 1 > kMaxOscNesting) return fail("arrays nested too deeply");
                if (auto r = append_tags(tags, array->items, depth + 1); !r) return r;
                tags.push_back(']');
            }
        }
        return {};
    }

    Result<void> arguments(const std::vector<OscType>& arguments) {
        for (const auto& argument : arguments) {
            if (auto r = this->argument(argument); !r) return r;
        }
        return {};
    }

    Result<void> argument(const OscType& argument) {
        return std::visit(Overloaded{
                              [this](std::int32_t v) -> Result<void> {
                                  u32(static_cast<std::uint32_t>(v));
                                  return {};
                              },
                              [this](std::int64_t v) -> Result<void> {
                                  u64(static_cast<std::uint64_t>(v));
                                  return {};
                              },
                              [this](float v) -> Result<void> {
                                  // Copies the bit pattern instead of converting the number: 1.0f
                                  // becomes 3F 80 00 00.
                                  u32(std::bit_cast<std::uint32_t>(v));
                                  return {};
                              },
                              [this](double v) -> Result<void> {
                                  u64(std::bit_cast<std::uint64_t>(v));
                                  return {};
                              },
                              [this](const std::string& v) -> Result<void> { return string(v); },
                              [this](const OscBlob& v) -> Result<void> {
                                  // Checked before the cast below, which would silently drop the
                                  // high bits of a larger size.
                                  if (v.bytes.size() > kMaxChunk) return fail("blob larger than 2 GiB");
                                  // The size excludes padding: a 5-byte blob writes 5, its bytes
                                  // and three zeros, 12 bytes in all.
                                  u32(static_cast<std::uint32_t>(v.bytes.size()));
                                  bytes.insert(bytes.end(), v.bytes.begin(), v.bytes.end());
                                  pad();
                                  return {};
                              },
                              [this](const OscTime& v) -> Result<void> {
                                  u32(v.seconds);
                                  u32(v.fraction);
                                  return {};
                              },
                              [this](const OscChar& v) -> Result<void> {
                                  u32(static_cast<std::uint32_t>(v.value));
                                  return {};
                              },
                              [this](const OscColor& v) -> Result<void> {
                                  // Four single bytes keep the alignment, so no padding is needed.
                                  bytes.insert(bytes.end(), {v.red, v.green, v.blue, v.alpha});
                                  return {};
                              },
                              [this](const OscMidiMessage& v) -> Result<void> {
                                  bytes.insert(bytes.end(), {v.port, v.status, v.data1, v.data2});
                                  return {};
                              },
                              [](bool) -> Result<void> { return {}; },
                              [](const OscNil&) -> Result<void> { return {}; },
                              [](const OscInfinitum&) -> Result<void> { return {}; },
                              [this](const OscArray& v) -> Result<void> { return arguments(v.items); },
                          },
                          argument.value);
    }

    Result<void> bundle(const OscBundle& bundle, std::size_t depth) {
        // Refusing here, before anything is written or visited, also bounds the recursion between
        // packet() and bundle().
        if (depth + 1 > kMaxOscNesting) return fail("bundles nested too deeply");
        (void)string("#bundle");
        u32(bundle.time.seconds);
        u32(bundle.time.fraction);
        for (const auto& element : bundle.content) {
            // Kept as an index, since appending the element may reallocate the buffer and
            // invalidate a pointer.
            const std::size_t size_at = bytes.size();
            u32(0);  // the element's size, filled in below
            if (auto r = packet(element, depth + 1); !r) return r;
            // The size field itself is not counted. For an empty bundle as first element, size_at
            // is 16 and the buffer ends at 36, so the size is 36 - 16 - 4 = 16.
            const std::size_t size = bytes.size() - size_at - 4;
            if (size > kMaxChunk) return fail("bundle element larger than 2 GiB");
            for (int i = 0; i < 4; ++i) {
                bytes[size_at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
            }
        }
        return {};
    }
};

}  // namespace

// A bool's value lives in its tag alone, which is why argument() writes no data for it. An array
// gives just its opening bracket; append_tags() closes it.
char type_tag(const OscType& argument) {
    return std::visit(Overloaded{
                          [](std::int32_t) { return 'i'; },
                          [](std::int64_t) { return 'h'; },
                          [](float) { return 'f'; },
                          [](double) { return 'd'; },
                          [](const std::string&) { return 's'; },
                          [](const OscBlob&) { return 'b'; },
                          [](const OscTime&) { return 't'; },
                          [](const OscChar&) { return 'c'; },
                          [](const OscColor&) { return 'r'; },
                          [](const OscMidiMessage&) { return 'm'; },
                          [](bool v) { return v ? 'T' : 'F'; },
                          [](const OscNil&) { return 'N'; },
                          [](const OscInfinitum&) { return 'I'; },
                          [](const OscArray&) { return '['; },
                      },
                      argument.value);
}

Result<std::vector<std::uint8_t>> encode_packet(const OscPacket& packet) {
    Encoder encoder;
    if (auto r = encoder.packet(packet, 0); !r) return fail(std::move(r.error()));
    // The explicit move matters: returning a member of a local object would otherwise copy the
    // whole buffer.
    return std::move(encoder.bytes);
}

Result<std::vector<std::uint8_t>> encode_message(const OscMessage& message) {
    Encoder encoder;
    if (auto r = encoder.message(message, 0); !r) return fail(std::move(r.error()));
    return std::move(encoder.bytes);
}

}  // namespace tiberlin::outputs::osc
