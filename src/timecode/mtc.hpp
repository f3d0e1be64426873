#pragma once
// MIDI Time Code: the quarter-frame and full-frame messages, the parser that
// finds them in raw MIDI bytes, the assembler of quarter-frame sets, the
// receiver that keeps the monitor's status, and the builders of both
// messages. Plain data and pure functions; the engine owns the one receiver.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "timecode/mtc_input_summary.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_rate.hpp"

namespace tiberlin::timecode {

// The two-bit rate code of both messages.
enum class MtcFrameRate : std::uint8_t { fps24 = 0, fps25 = 1, fps30_drop = 2, fps30 = 3 };

struct MtcQuarterFrame {
    std::uint8_t piece = 0;  // 0 to 7
    std::uint8_t value = 0;  // 0 to 15
    bool operator==(const MtcQuarterFrame&) const = default;
};

struct MtcFullFrame {
    MtcFrameRate rate = MtcFrameRate::fps25;
    std::uint32_t hours = 0;  // 0 to 31
    // The raw bytes, not yet checked against their ranges.
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    std::uint32_t frames = 0;
    bool operator==(const MtcFullFrame&) const = default;
};

using MtcMessage = std::variant<MtcQuarterFrame, MtcFullFrame>;

// Every MTC message in the bytes, in order; everything else is skipped. A
// System Exclusive message without its end stops the scan.
std::vector<MtcMessage> parse_mtc_bytes(std::span<const std::uint8_t> bytes);

// The same scan, handing each message to `on_message` instead of collecting
// them (no allocation).
template <class OnMessage>
void scan_mtc_bytes(std::span<const std::uint8_t> bytes, OnMessage&& on_message) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b == 0xF1) {
            if (i + 1 < n && bytes[i + 1] < 0x80) {
                on_message(MtcMessage(MtcQuarterFrame{static_cast<std::uint8_t>(bytes[i + 1] >> 4),
                                                      static_cast<std::uint8_t>(bytes[i + 1] & 0x0F)}));
            }
            i += 2;
        } else if (b == 0xF0) {
            std::size_t end = i + 1;
            while (end < n && bytes[end] != 0xF7) ++end;
            if (end >= n) return;
            if (end - i + 1 == 10 && bytes[i + 1] == 0x7F && bytes[i + 3] == 0x01 && bytes[i + 4] == 0x01) {
                const std::uint8_t hr = bytes[i + 5];
                on_message(MtcMessage(MtcFullFrame{static_cast<MtcFrameRate>((hr >> 5) & 0x03),
                                                   static_cast<std::uint32_t>(hr & 0x1F), bytes[i + 6],
                                                   bytes[i + 7], bytes[i + 8]}));
            }
            i = end + 1;
        } else {
            ++i;
        }
    }
}

class MtcQuarterFrameBuffer {
public:
    struct Incomplete {};
    struct Invalid {};
    // A set of eight: its time, and whether its pieces came as a source
    // running forward sends them (0 to 7 in a row), the one order whose
    // timing is known.
    struct Complete {
        Timecode timecode;
        bool forward = false;
    };
    using FeedResult = std::variant<Complete, Incomplete, Invalid>;

    // A piece above 7 is invalid and changes nothing. A completed set of
    // eight empties the buffer, valid or not. A piece 0 straight after a 7
    // (or a 7 straight after a 0) starts a new set: the pieces before it
    // belong to an older time and would mix two positions.
    FeedResult feed(std::uint8_t piece, std::uint8_t value);
    void clear() {
        present_.fill(false);
        last_piece_.reset();
        ascending_ = 0;
    }

private:
    std::array<bool, 8> present_{};
    std::array<std::uint8_t, 8> values_{};
    std::optional<std::uint8_t> last_piece_;
    // How many pieces arrived in a row as 0, 1, 2, ...
    std::uint8_t ascending_ = 0;
};

struct MtcReceiver {
    std::optional<std::uint64_t> last_message_at_ms;
    std::optional<std::string> last_error;
    MtcQuarterFrameBuffer buffer;
    std::optional<Timecode> last_timecode;
    std::uint64_t quarter_frame_count = 0;
    std::uint64_t full_frame_count = 0;
    std::uint64_t invalid_message_count = 0;
    std::uint64_t lost_signal_count = 0;
    std::uint64_t signal_timeout_ms = 250;
    bool enabled = false;
    std::optional<TimecodeRate> frame_rate;
    MtcInputState state = MtcInputState::disabled;
    // While a forward quarter-frame stream is followed: the position in
    // quarter frames and the last piece, so that each next piece moves the
    // position on by a quarter frame.
    std::optional<std::uint64_t> running_quarter_frames;
    std::uint8_t last_quarter_piece = 0;

    // A forward set gives its time plus two frames: its last piece arrives
    // as the source reaches the second frame after the one it names. In
    // between, each piece in order advances the position a quarter frame.
    // Does nothing while monitoring is off.
    void process_message(const MtcMessage& message, std::uint64_t now_ms);
    // Forgets what was received (buffer, timecode, rate, counts, error); the
    // state, the enabled flag and the message time stay.
    void clear_reception();
    // The receiver's part of the monitor record; the device members are the
    // engine's to fill.
    MtcInputSummary to_summary() const;
};

// Ten bytes: F0 7F 7F 01 01 hr mn sc fr F7.
std::array<std::uint8_t, 10> build_mtc_full_frame_bytes(const Timecode& timecode);
// Sixteen bytes: the eight quarter frames, pieces 0 to 7.
std::array<std::uint8_t, 16> build_mtc_quarter_frame_bytes(const Timecode& timecode);

}  // namespace tiberlin::timecode
