/*
 * Checks the diagnostic tap by what it leaves on disk: a file of JSON event lines and one WAV file
 * per recorded stream, all under a common path prefix. The tests drive a Tap, or the free
 * functions beside it, then read the files back as raw bytes. The regular WAV files are read only
 * after their stream is finalised, because the expected header sizes are those of the finished
 * file. Two tests put FIFOs where the files would be, to see that a stuck reader or none at all
 * never makes the caller wait.
 */
#include "audio/diag_tap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_sink.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::audio::diag_tap {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Starts at the highest byte of a little-endian value: 0C 04 00 00 gives 0x40C, which is 1036.
// Without the cast to unsigned char, a byte such as 0x80 would be sign-extended where char is
// signed and set all the higher bits.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Expects the 44-byte header to be there: the subtraction is unsigned, so a shorter string would
// ask for a huge vector. Bytes after the last whole float are left out by the division. The copy
// goes through memcpy because the string gives no float alignment.
std::vector<float> floats_after_header(const std::string& bytes) {
    std::vector<float> out((bytes.size() - 44) / 4);
    std::memcpy(out.data(), bytes.data() + 44, out.size() * 4);
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own scratch
// directory. The tap gets the prefix `P` inside it and adds suffixes such as `.events.jsonl`.
class DiagTapTest : public ::testing::Test {
protected:
    std::string prefix() const { return (dir_.path() / "P").string(); }
    std::filesystem::path file(const std::string& suffix) const { return dir_.path() / ("P" + suffix); }

    testing::ScratchDir dir_;
};

TEST_F(DiagTapTest, EventsAreSortedCompactLinesWithTheTime) {
    {
        Tap tap(prefix());
        tap.event(json::Value::object({{"kind", "voice_stop"}, {"key", "k"}}));
        // Values that are not objects have no keys to keep, and their content is not logged: the
        // line holds just the time.
        tap.event(json::Value::array({1, 2}));
        tap.event(json::Value("text"));
        // A `t` that the event brings itself wins over the tap's time, and the keys of nested
        // objects are sorted too.
        tap.event(json::Value::object({{"t", "mine"}, {"a", json::Value::object({{"z", 1}, {"b", nullptr}})}}));
        tap.event(voice_start_event("cue-1", "/show/a.wav", 1500, true, "default", "main", 10.0f));
    }
    const auto lines = lines_of(read_text(file(".events.jsonl")));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\{"key":"k","kind":"voice_stop","t":[0-9]+\})"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\{"t":[0-9]+\})"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\{"t":[0-9]+\})"))) << lines[2];
    EXPECT_EQ(lines[3], R"({"a":{"b":null,"z":1},"t":"mine"})");
    EXPECT_TRUE(std::regex_match(
        lines[4], std::regex(R"(\{"bus_id":"main","delay_ms":10\.0,"device_fp":"default","key":"cue-1","kind":"voice_start",)"
                             R"("loop":true,"offset_ms":1500,"path":"/show/a.wav","t":[0-9]+\})")))
        << lines[4];
}

TEST_F(DiagTapTest, AFreshTapTruncatesTheEventsFileAtItsFirstEvent) {
    {
        Tap first(prefix());
        first.event(json::Value::object({{"n", 1}}));
        first.event(json::Value::object({{"n", 2}}));
    }
    Tap second(prefix());
    EXPECT_EQ(lines_of(read_text(file(".events.jsonl"))).size(), 2u);
    second.event(json::Value::object({{"n", 3}}));
    // The second tap is still alive here, so an event has to be in the file by the time event()
    // returns.
    const auto lines = lines_of(read_text(file(".events.jsonl")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(R"({"n":3,)")) << lines[0];
}

TEST_F(DiagTapTest, DisabledTapWritesNothing) {
    Tap tap(std::nullopt);
    EXPECT_FALSE(tap.enabled());
    tap.event(json::Value::object({{"kind", "voice_stop"}}));
    // A disabled tap hands out no recorder, so callers have to test the pointer before they
    // record.
    EXPECT_EQ(tap.recorder("default", 2, 48000), nullptr);
    tap.finalize();
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST(DiagTapSetup, PrefixFromTheEnvironmentValue) {
    EXPECT_EQ(prefix_from_environment_value(nullptr), std::nullopt);
    EXPECT_EQ(prefix_from_environment_value(""), std::nullopt);
    // FF and FE never occur in UTF-8, so this value is refused, whereas the two-byte letter C3 A4
    // further down is kept unchanged.
    EXPECT_EQ(prefix_from_environment_value("/tmp/\xff\xfe"), std::nullopt);
    EXPECT_EQ(prefix_from_environment_value("/tmp/tap"), "/tmp/tap");
    EXPECT_EQ(prefix_from_environment_value("/tmp/t\xC3\xA4p"), "/tmp/t\xC3\xA4p");
}

// Replacement works per character, not per byte, and runs are not merged: `../x.y` turns into
// three underscores, x, one underscore and y. With dots and slashes gone, a label cannot lead out
// of the prefix's directory.
TEST(DiagTapSetup, LabelsKeepAsciiLettersDigitsAndDashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b", "a_b"},
        {"default", "default"},
        {"0123abcdef-XYZ", "0123abcdef-XYZ"},
        {"d\xC3\xA9v", "d_v"},            // one two-byte letter, one underscore
        {"\xF0\x9F\x94\x8A", "_"},        // a four-byte character
        {"../x.y", "___x_y"},
        {"", ""},
    };
    for (const auto& [label, expected] : cases) EXPECT_EQ(sanitize_label(label), expected) << label;
}

// The RIFF size leaves out its own first 8 bytes, so 1000 data bytes give 44 - 8 + 1000 = 1036.
// Format 3 is IEEE float; with 2 channels of 4 bytes a frame takes 8 bytes, and 48000 frames a
// second make 384000 bytes.
TEST(DiagTapSetup, WavHeaderLayout) {
    const auto h = write_wav_header(2, 48000, 1000);
    const std::string bytes(reinterpret_cast<const char*>(h.data()), h.size());
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), 1036u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u16_at(bytes, 20), 3);
    EXPECT_EQ(u16_at(bytes, 22), 2);
    EXPECT_EQ(u32_at(bytes, 24), 48000u);
    EXPECT_EQ(u32_at(bytes, 28), 384000u);
    EXPECT_EQ(u16_at(bytes, 32), 8);
    EXPECT_EQ(u16_at(bytes, 34), 32);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), 1000u);
}

TEST_F(DiagTapTest, FinalisedStreamsHoldEveryBlockUnderAMatchingHeader) {
    Tap tap(prefix());
    const auto stereo = tap.recorder("a b", 2, 48000);
    std::vector<float> expected;
    for (int b = 0; b < 40; ++b) {
        std::vector<float> block(256 * 2);
        // Each sample is unique, since blocks start 1000 apart and hold 512 values, so a lost or
        // swapped block would show. Division by a power of two keeps the values exact, which lets
        // the test compare floats for equality.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(b * 1000 + i) / 65536.0f;
        stereo->record(block);
        expected.insert(expected.end(), block.begin(), block.end());
    }
    const float other[3] = {0.5f, 0.25f, 0.125f};
    tap.recorder("other", 1, 44100)->record(other);
    tap.finalize();

    const std::string bytes = read_text(file(".a_b.wav"));
    ASSERT_EQ(bytes.size(), 44 + expected.size() * 4);
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(u16_at(bytes, 22), 2);
    EXPECT_EQ(u32_at(bytes, 24), 48000u);
    EXPECT_EQ(floats_after_header(bytes), expected);

    const std::string mono = read_text(file(".other.wav"));
    EXPECT_EQ(u16_at(mono, 22), 1);
    EXPECT_EQ(u32_at(mono, 24), 44100u);
    EXPECT_EQ(u32_at(mono, 40), 12u);
    EXPECT_EQ(floats_after_header(mono), std::vector<float>(other, other + 3));
}

TEST_F(DiagTapTest, FinalisingOneStreamLeavesTheOthersRecording) {
    Tap tap(prefix());
    const float block[2] = {0.5f, -0.5f};
    const auto a = tap.recorder("a", 2, 48000);
    const auto b = tap.recorder("b", 2, 48000);
    a->record(block);
    b->record(block);
    tap.finalize_stream("a");
    EXPECT_EQ(u32_at(read_text(file(".a.wav")), 40), 8u);
    // Finished: what comes after is dropped.
    a->record(block);
    b->record(block);
    tap.finalize();
    EXPECT_EQ(u32_at(read_text(file(".a.wav")), 40), 8u);
    EXPECT_EQ(u32_at(read_text(file(".b.wav")), 40), 16u);
}

// The writer of a FIFO is stuck at its header until the reader drains the
// pipe, so the render side's blocks pile up in the ring: record must drop
// what does not fit, not wait, and the writer must report the gap once it
// goes on. At 8000 Hz the ring holds two seconds: 15 blocks of 1024 frames
// and room for a half block.
TEST_F(DiagTapTest, ALaggingWriterLosesBlocksAndReportsTheGap) {
    constexpr std::size_t kFrames = 1024;
    constexpr std::size_t kBlockBytes = kFrames * 2 * 4;
    ASSERT_EQ(::mkfifo(file(".slow.wav").c_str(), 0600), 0);
    // The tap opens its files without waiting, so the reader is there
    // first; a full pipe then holds the writer at its header, before it has
    // taken any block.
    const int fd = ::open(file(".slow.wav").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Kept open until the end, so the reader never sees the end of the
    // stream before the tap's writer has the FIFO open.
    const int fill = ::open(file(".slow.wav").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fill, 0);
    std::size_t filler = 0;
    const std::vector<char> junk(4096, 'x');
    // Writes until the pipe takes no more and the non-blocking write fails. The count is kept
    // because these bytes come out ahead of the tap's header and have to be cut off later.
    for (ssize_t n; (n = ::write(fill, junk.data(), junk.size())) > 0;) filler += static_cast<std::size_t>(n);
    diagnostics::ScopedCapture capture;
    Tap tap(prefix());
    const auto recorder = tap.recorder("slow", 2, 8000);
    // Two seconds are 16000 frames. Blocks 0 to 14 take 15360 of them and leave 640, too few for
    // the 1024 of blocks 15 to 19, which are dropped whole; the last 512 frames fit again.
    for (int b = 0; b < 20; ++b) {
        const std::vector<float> block(kFrames * 2, static_cast<float>(b));
        recorder->record(block);
    }
    const std::vector<float> last(kFrames, 7.0f);
    recorder->record(last);

    std::string bytes;
    auto read_until = [&](std::size_t size) {
        char buf[65536];
        while (bytes.size() < size) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
    };
    // The header, the 15 blocks that fit the ring and the half block.
    read_until(filler + 44 + 15 * kBlockBytes + kBlockBytes / 2);
    tap.finalize();
    ::close(fill);
    // This size is never reached, so the loop runs to the end of the stream. That end comes only
    // because the test's own write end was closed just before and the tap has finished its stream.
    read_until(std::size_t(-1));
    ::close(fd);

    ASSERT_GE(bytes.size(), filler);
    bytes.erase(0, filler);
    ASSERT_EQ(bytes.size(), 44 + 15 * kBlockBytes + kBlockBytes / 2);
    const auto samples = floats_after_header(bytes);
    EXPECT_EQ(samples[0], 0.0f);
    // Every sample carries its block's number, so value 14 directly followed by 7 shows that the
    // gap lies between block 14 and the half block.
    EXPECT_EQ(samples[15 * kFrames * 2 - 1], 14.0f);
    EXPECT_EQ(samples[15 * kFrames * 2], 7.0f);
    // 5 blocks of 1024 frames went missing.
    EXPECT_TRUE(capture->contains(diagnostics::Level::warn, "[diag-tap] dropped 5120 frames on '"));
}

// Files that nobody reads (FIFOs without a reader) must not hold the
// events call, the writer, or the finalisation that waits for it.
TEST_F(DiagTapTest, AFifoWithoutReaderNeverHoldsTheTap) {
    ASSERT_EQ(::mkfifo(file(".events.jsonl").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(file(".default.wav").c_str(), 0600), 0);
    Tap tap(prefix());
    tap.event(json::Value::object({{"kind", "voice_stop"}}));
    const float block[4] = {1, 2, 3, 4};
    tap.recorder("default", 2, 48000)->record(block);
    tap.finalize();
    // The tap can still be used after finalize(): a new label gets a new stream, and the second
    // call finishes that one.
    tap.recorder("other", 2, 48000)->record(block);
    tap.finalize();
    EXPECT_TRUE(std::filesystem::is_regular_file(file(".other.wav")));
}

}  // namespace
}  // namespace tiberlin::audio::diag_tap
