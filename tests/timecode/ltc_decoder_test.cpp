// The LTC decoder against our generator, against libltc (both ways) and
// against hostile input.

#include "timecode/ltc_decoder.hpp"

#include <gtest/gtest.h>
#include <ltc.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/alloc_counter.hpp"
#include "support/ltc_bits_pcm.hpp"
#include "timecode/ltc_pcm.hpp"
#include "timecode/ltc_timecode.hpp"

namespace tiberlin::timecode {
namespace {

using testing::generate_pcm_from_bits;

// Lets a decoded frame be compared with the generator's own enumeration. The return after the
// switch is reached only by a value outside the enumerators.
TimecodeRate decoded_rate(LtcFrameRate rate) {
    switch (rate) {
        case LtcFrameRate::fps24: return TimecodeRate::fps24;
        case LtcFrameRate::fps25: return TimecodeRate::fps25;
        case LtcFrameRate::fps2997_ndf: return TimecodeRate::fps2997_non_drop;
        case LtcFrameRate::fps2997_df: return TimecodeRate::fps2997_drop;
        case LtcFrameRate::fps30: return TimecodeRate::fps30;
    }
    return TimecodeRate::fps25;
}

DecodedLtcFrame as_decoded(const LtcTimecode& tc) {
    return {tc.hours, tc.minutes, tc.seconds, tc.frames, decoded_rate(tc.rate)};
}

// Keeps the position beside the label, so a test can work out which generated frame a result
// belongs to without trusting the label under test.
struct Decoded {
    std::uint64_t sample;  // 1-based index of the sample that completed it
    DecodedLtcFrame frame;
};

// Runs a fresh decoder over the whole signal, so no lock or detected rate carries over between
// calls. One push yields at most one frame.
std::vector<Decoded> decode_all(const std::vector<float>& samples, std::uint32_t sample_rate) {
    NativeLtcDecoder decoder(sample_rate);
    std::vector<Decoded> out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (auto frame = decoder.push_sample(samples[i])) out.push_back({i + 1, *frame});
    }
    return out;
}

// Uses EXPECT because ASSERT needs a function that returns void. On failure the caller gets an
// empty signal, which its own check for decoded frames then reports.
std::vector<float> generated(const LtcTimecode& start, std::uint64_t frames, std::uint32_t sample_rate,
                             float level_dbfs = -20.0f) {
    auto seq = generate_ltc_pcm_sequence(start, frames, {sample_rate, level_dbfs, 1});
    EXPECT_TRUE(seq) << seq.error();
    return seq ? std::move(seq->samples) : std::vector<float>{};
}

TEST(NativeLtcDecoder, DecodesGeneratedCodeAtEveryRateAndSampleRateAcrossMidnight) {
    for (const LtcFrameRate rate : {LtcFrameRate::fps24, LtcFrameRate::fps25, LtcFrameRate::fps2997_ndf,
                                    LtcFrameRate::fps2997_df, LtcFrameRate::fps30}) {
        for (const std::uint32_t sample_rate : {44100u, 48000u, 96000u}) {
            SCOPED_TRACE(::testing::Message() << ltc_rate_label(rate) << " at " << sample_rate);
            // Six seconds from here put midnight in the middle: three seconds before it and three
            // after.
            const LtcTimecode start{23, 59, 57, 0, rate};
            const std::uint32_t labels = ltc_labels_per_second(rate);
            const std::uint64_t count = 6ULL * labels;
            const std::vector<float> samples = generated(start, count, sample_rate);
            const std::vector<Decoded> decoded = decode_all(samples, sample_rate);
            ASSERT_FALSE(decoded.empty());

            // Not always a whole number: 29.97 fps at 48 kHz gives 1601.6 samples a frame, so
            // positions are divided by the average length rather than a rounded one.
            const double samples_per_frame = static_cast<double>(samples.size()) / static_cast<double>(count);
            // Frame k ends near sample (k + 1) * samples_per_frame. Rounding absorbs a completion
            // up to half a frame early or late: at 25 fps and 48 kHz, a frame finished near sample
            // 97920 gives 51, so index 50.
            const auto index_of = [&](const Decoded& d) {
                return static_cast<std::uint64_t>(std::llround(static_cast<double>(d.sample) / samples_per_frame)) - 1;
            };
            const std::uint64_t first = index_of(decoded.front());
            // The rate comes from the frame numbers: two clean second
            // boundaries for 24, 25 and drop-frame; 30 without the flag needs
            // 64 frame lengths on top.
            const bool needs_average = rate == LtcFrameRate::fps2997_ndf || rate == LtcFrameRate::fps30;
            // At 25 fps the boundaries are frames 25 and 50, so frame 50 (23:59:59:00) is the
            // first one out. At 30 labels two boundaries would already be met at frame 60, which
            // is why 64 is a stricter bound there.
            EXPECT_GE(first, needs_average ? 64u : 2u * labels);
            if (!needs_average) {
                EXPECT_EQ(first, 2u * labels);
            }
            // The last frame's final bit ends with the signal: it may need
            // the edge that never comes.
            EXPECT_GE(index_of(decoded.back()), count - 2);
            // As many results as there are indices from first to last means no frame was skipped
            // or reported twice.
            ASSERT_EQ(decoded.size(), index_of(decoded.back()) - first + 1);
            for (std::size_t i = 0; i < decoded.size(); ++i) {
                ASSERT_EQ(index_of(decoded[i]), first + i);
                // The label is compared with the one counted from the start, so a correct position
                // with a wrong label fails too, including across midnight.
                ASSERT_EQ(decoded[i].frame, as_decoded(start.add_frames(static_cast<std::int64_t>(first + i))))
                    << "frame " << first + i;
            }
        }
    }
}

TEST(NativeLtcDecoder, DropFrameDoesNotExistOnTwentyFourOrTwentyFiveFrameCode) {
    for (const LtcFrameRate rate : {LtcFrameRate::fps25, LtcFrameRate::fps24}) {
        std::vector<bool> bits;
        LtcTimecode tc{1, 0, 0, 0, rate};
        for (int f = 0; f < 200; ++f) {
            auto frame = encode_ltc_frame(tc);
            ASSERT_TRUE(frame);
            // Bit 10 is the drop-frame flag. The rest of the frame stays valid, so the flag is
            // what must keep the code from being reported.
            frame->set(10);
            // Bit 0 goes first, which is the order the bits have on the wire.
            for (std::size_t b = 0; b < 80; ++b) bits.push_back((*frame)[b]);
            tc = tc.add_frames(1);
        }
        // 384000 samples at 25 fps and 400000 at 24. Both last over eight seconds, well past the
        // two second boundaries that would otherwise confirm the rate.
        const std::uint64_t n = 200ULL * 48000 / ltc_labels_per_second(rate);
        auto pcm = generate_pcm_from_bits(bits, n, {48000, -10.0f, 1});
        ASSERT_TRUE(pcm);
        EXPECT_TRUE(decode_all(pcm->samples, 48000).empty());
    }
}

TEST(NativeLtcDecoder, NonFiniteSampleResynchronises) {
    const LtcTimecode start{10, 0, 0, 0, LtcFrameRate::fps25};
    std::vector<float> samples = generated(start, 25 * 8, 48000);
    // 48000 / 25 samples.
    const std::size_t spf = 1920;
    // Sample 192007 lies in the first bit of frame 100 (10:00:04:00), just after the edge that
    // closes frame 99. The second boundary at frame 100 is lost with it, so the next two are
    // 10:00:05:00 and 10:00:06:00.
    samples[spf * 100 + 7] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Decoded> decoded = decode_all(samples, 48000);
    // Frames up to 99 decode; after the NaN, frame 100 is broken, 101 is the
    // first sync and goes unreported, and the rate needs two boundaries
    // again: 10:00:06:00 is the first frame out.
    std::vector<DecodedLtcFrame> frames;
    for (const auto& d : decoded) frames.push_back(d.frame);
    // Finding frame 99 first proves that decoding worked up to the break; the frame after it in
    // the list then shows how long recovery took.
    const auto it = std::find(frames.begin(), frames.end(), as_decoded(start.add_frames(99)));
    ASSERT_NE(it, frames.end());
    ASSERT_NE(it + 1, frames.end());
    EXPECT_EQ(*(it + 1), as_decoded(LtcTimecode{10, 0, 6, 0, LtcFrameRate::fps25}));
}

TEST(NativeLtcDecoder, DropFrameLabelsThatDoNotExistAreNeverReturned) {
    // 00:00:57;00 onwards crosses minute 1 (labels 00 and 01 are skipped by
    // counting); a hand-made frame that carries them is dropped.
    std::vector<bool> bits;
    LtcTimecode tc{0, 0, 55, 0, LtcFrameRate::fps2997_df};
    for (int f = 0; f < 200; ++f) {
        LtcTimecode wire = tc;
        // Reached at f = 150, after five seconds of 30 labels, where counting gives 00:01:00;02.
        // The altered copy only marks this frame; the change to the signal is made on the encoded
        // bits below.
        if (tc.minutes == 1 && tc.seconds == 0 && tc.frames == 2) wire.frames = 0;
        std::bitset<80> frame;
        auto encoded = encode_ltc_frame(tc);
        ASSERT_TRUE(encoded);
        frame = *encoded;
        if (wire.frames != tc.frames) {
            frame.reset(1);  // frame units 2 -> 0
        }
        for (std::size_t b = 0; b < 80; ++b) bits.push_back(frame[b]);
        tc = tc.add_frames(1);
    }
    // 320320 samples, or 1601.6 a frame. Multiplying before dividing keeps the total exact.
    auto pcm = generate_pcm_from_bits(bits, 200ULL * 1001 * 48000 / 30000, {48000, -10.0f, 1});
    ASSERT_TRUE(pcm);
    bool saw_minute_one = false;
    for (const auto& d : decode_all(pcm->samples, 48000)) {
        EXPECT_FALSE(d.frame.minutes == 1 && d.frame.seconds == 0 && d.frame.frames < 2);
        // Guards against passing because decoding stopped early. Only one more second boundary
        // follows the altered frame, too few to confirm a rate again, so the detected rate has to
        // survive the dropped label.
        if (d.frame.minutes == 1) saw_minute_one = true;
    }
    EXPECT_TRUE(saw_minute_one);
}

TEST(LabelRateDetector, ConfirmsOnTwoAgreeingBoundariesAndForgetsOnAnImpossibleFrame) {
    LabelRateDetector detector;
    std::optional<std::uint32_t> label;
    for (std::uint32_t s = 10; s < 13; ++s) {
        // Only the answer to the last frame of each second is kept. Second 10 has no boundary
        // behind it, 11 has one and 12 has the second.
        for (std::uint32_t f = 0; f < 25; ++f) label = detector.observe(s, f);
        EXPECT_EQ(label.has_value(), s == 12) << s;
    }
    EXPECT_EQ(label, 25u);
    // Frame 25 cannot exist at 25 fps: the detection is gone until it is
    // confirmed again.
    EXPECT_EQ(detector.observe(12, 25), std::nullopt);
    // One boundary after the loss is not enough, even though 25 had been confirmed before.
    EXPECT_EQ(detector.observe(13, 0), std::nullopt);

    // The day's last second to its first is a valid boundary.
    LabelRateDetector midnight;
    // Seconds count through the day, so 86399 is 23:59:59. The step from 86398 is the first
    // boundary, and the wrap to 0 must count as the second.
    for (std::uint32_t f = 0; f < 30; ++f) midnight.observe(86398, f);
    for (std::uint32_t f = 0; f < 30; ++f) midnight.observe(86399, f);
    EXPECT_EQ(midnight.observe(0, 0), 30u);
}

// --- libltc, both ways ------------------------------------------------------

struct LibltcRate {
    LtcFrameRate rate;
    // At 30000/1001 libltc's encoder sets the drop-frame flag by itself, so that row produces
    // drop-frame code.
    double fps;
    // Tells libltc's encoder where the polarity and binary group flag bits belong, which differs
    // between 25 fps and 30-label code.
    LTC_TV_STANDARD standard;
};
constexpr LibltcRate kLibltcRates[] = {
    {LtcFrameRate::fps25, 25.0, LTC_TV_625_50},
    {LtcFrameRate::fps2997_df, 30000.0 / 1001.0, LTC_TV_525_60},
    {LtcFrameRate::fps30, 30.0, LTC_TV_525_60},
};

TEST(NativeLtcDecoder, LibltcDecodesEveryFrameWeGenerateAfterItsOwnSync) {
    for (const auto& peer : kLibltcRates) {
        SCOPED_TRACE(ltc_rate_label(peer.rate));
        const LtcTimecode start{9, 59, 58, 0, peer.rate};
        const std::uint64_t count = 5ULL * ltc_labels_per_second(peer.rate);
        std::vector<float> samples = generated(start, count, 48000, -6.0f);
        // The first argument is the expected samples per frame, truncated to 1601 for 29.97;
        // libltc uses it as a starting estimate and then follows the signal.
        LTCDecoder* decoder = ltc_decoder_create(static_cast<int>(48000 / peer.fps), 256);
        ASSERT_NE(decoder, nullptr);
        std::vector<LtcTimecode> got;
        // A block of 1024 samples is shorter than a frame at these rates, and the queue is emptied
        // after each block, so its 256 places cannot overflow.
        for (std::size_t at = 0; at < samples.size(); at += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, samples.size() - at);
            ltc_decoder_write_float(decoder, samples.data() + at, n, static_cast<ltc_off_t>(at));
            LTCFrameExt frame;
            while (ltc_decoder_read(decoder, &frame)) {
                SMPTETimecode t;
                ltc_frame_to_time(&t, &frame.ltc, 0);
                got.push_back({t.hours, t.mins, t.secs, t.frame, peer.rate});
            }
        }
        ltc_decoder_free(decoder);
        // Leaves room for a frame lost while libltc finds sync and for a last one without its
        // closing edge.
        ASSERT_GE(got.size(), count - 2);
        std::int64_t first = -1;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i) {
            // Labels do not repeat within five seconds, so at most one index matches; -1 remains
            // if the first label was never generated.
            if (start.add_frames(i) == got.front()) first = i;
        }
        ASSERT_GE(first, 0);
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], start.add_frames(first + static_cast<std::int64_t>(i))) << i;
    }
}

TEST(NativeLtcDecoder, DecodesLibltcCodeExactly) {
    for (const auto& peer : kLibltcRates) {
        SCOPED_TRACE(ltc_rate_label(peer.rate));
        LTCEncoder* encoder = ltc_encoder_create(48000, peer.fps, peer.standard, 0);
        ASSERT_NE(encoder, nullptr);
        // Zeroed because only the time fields are set below, not the date or zone.
        SMPTETimecode t{};
        t.hours = 23;
        t.mins = 59;
        t.secs = 57;
        t.frame = 0;
        ltc_encoder_set_timecode(encoder, &t);
        const LtcTimecode start{23, 59, 57, 0, peer.rate};
        const std::uint64_t count = 6ULL * ltc_labels_per_second(peer.rate);
        std::vector<float> samples;
        for (std::uint64_t f = 0; f < count; ++f) {
            ltc_encoder_encode_frame(encoder);
            ltcsnd_sample_t* buffer = nullptr;
            // The final 1 resets the encoder's write position, so each call returns just the frame
            // encoded above.
            const int n = ltc_encoder_get_bufferptr(encoder, &buffer, 1);
            // libltc's samples are unsigned bytes centred on 128: 0 becomes -1, 128 becomes 0 and
            // 255 about 0.99.
            for (int i = 0; i < n; ++i) samples.push_back((static_cast<float>(buffer[i]) - 128.0f) / 128.0f);
            // Advancing after the encode makes 23:59:57:00 the first frame, matching start.
            ltc_encoder_inc_timecode(encoder);
        }
        ltc_encoder_free(encoder);

        const std::vector<Decoded> decoded = decode_all(samples, 48000);
        ASSERT_FALSE(decoded.empty());
        const auto first_address = decoded.front().frame;
        std::int64_t first = -1;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i) {
            if (as_decoded(start.add_frames(i)) == first_address) first = i;
        }
        ASSERT_GE(first, 0);
        // The sum is one past the last decoded index, so only the final frame may be missing: with
        // 150 frames, index 148 must be reached.
        EXPECT_GE(decoded.size() + static_cast<std::uint64_t>(first), count - 1);
        for (std::size_t i = 0; i < decoded.size(); ++i)
            ASSERT_EQ(decoded[i].frame, as_decoded(start.add_frames(first + static_cast<std::int64_t>(i)))) << i;
    }
}

// --- hostile input ----------------------------------------------------------

TEST(NativeLtcDecoder, TenMinutesOfHostileInputGiveNoFrameAndNoAllocation) {
    constexpr std::uint32_t kRate = 48000;
    constexpr std::uint64_t kTenMinutes = 600ULL * kRate;
    // One minute of each recorded signal, played round ten times.
    std::vector<float> reversed = generated({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 60, kRate, -6.0f);
    // Played backwards, the sync word arrives mirrored, so no forward frame can be found in
    // otherwise regular code.
    std::reverse(reversed.begin(), reversed.end());
    // 25 fps code made for 25/35 of the rate plays at 35 fps.
    std::vector<float> fast = generated({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 60, kRate * 25 / 35, -6.0f);

    struct Source {
        const char* name;
        // A plain function pointer: the lambdas capture nothing and get their recording through
        // self, so calling one allocates nothing that would spoil the count.
        float (*sample)(std::uint64_t i, const Source& self);
        // Not owned. Null for the computed signals; the recordings outlive the table.
        const std::vector<float>* recorded;
    };
    const Source sources[] = {
        {"white noise",
         [](std::uint64_t i, const Source&) {
             // The noise is a pure function of the sample index, so a failing run can be repeated
             // exactly.
             std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ULL;
             x ^= x >> 29;
             x *= 0xBF58476D1CE4E5B9ULL;
             x ^= x >> 32;
             // The shift leaves 53 bits and the divisor is 2^52, so the quotient runs from 0 to
             // just under 2 and the result spans -1 to 1.
             return static_cast<float>(static_cast<double>(x >> 11) / 4503599627370496.0 - 1.0);
         },
         nullptr},
        {"DC", [](std::uint64_t, const Source&) { return 0.7f; }, nullptr},
        {"silence", [](std::uint64_t, const Source&) { return 0.0f; }, nullptr},
        {"non-finite bursts",
         [](std::uint64_t i, const Source&) {
             // Bursts of 37 samples repeat every 148. The last kind is finite but alternates
             // between the extremes of float, so differences and squares of it overflow.
             switch ((i / 37) % 4) {
                 case 0: return std::numeric_limits<float>::infinity();
                 case 1: return -std::numeric_limits<float>::infinity();
                 case 2: return std::numeric_limits<float>::quiet_NaN();
                 default: return (i % 2) ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
             }
         },
         nullptr},
        {"reversed LTC", [](std::uint64_t i, const Source& s) { return (*s.recorded)[i % s.recorded->size()]; },
         &reversed},
        {"35 fps LTC", [](std::uint64_t i, const Source& s) { return (*s.recorded)[i % s.recorded->size()]; }, &fast},
    };
    for (const Source& source : sources) {
        NativeLtcDecoder decoder(kRate);
        std::uint64_t frames = 0;
        // Created after the decoder, so memory its constructor takes is not counted, only what the
        // pushes take.
        const tiberlin::testing::ThreadAllocations allocations;
        for (std::uint64_t i = 0; i < kTenMinutes; ++i) {
            if (decoder.push_sample(source.sample(i, source))) ++frames;
        }
        EXPECT_EQ(allocations.count(), 0u) << source.name;
        EXPECT_EQ(frames, 0u) << source.name;
    }
}

}  // namespace
}  // namespace tiberlin::timecode
