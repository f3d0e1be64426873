/*
 * Maps sample formats to names and byte sizes, picks the host a process plays through, and derives
 * channel counts and stream settings from the ranges a device lists. A selection made by
 * host_selection_from goes to host_for, which keeps the virtual host it made in statics under a
 * mutex. The functions that take a Device ask it for its ranges on every call and remember
 * nothing.
 */
#include "platform/devio/devio.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/devio/virtual_devio.hpp"

namespace tiberlin::platform::devio {

namespace {

struct SampleFormatRow {
    std::string_view name;
    std::size_t bytes;
};

// In the enumeration's order.
constexpr std::array<SampleFormatRow, 8> kSampleFormats{
    {{"I8", 1}, {"I16", 2}, {"I24", 3}, {"I32", 4}, {"F32", 4}, {"F64", 8}, {"U8", 1}, {"U16", 2}}};
// Rows are found by the enumeration's value, so a format inserted before U16 without its row stops
// the build here.
static_assert(std::size(kSampleFormats) == static_cast<std::size_t>(SampleFormat::U16) + 1);

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
    const auto index = static_cast<std::size_t>(format);
    // A value past the table reads as "unknown" instead of indexing out of bounds.
    return index < kSampleFormats.size() ? kSampleFormats[index].name : std::string_view("unknown");
}

std::size_t sample_format_bytes(SampleFormat format) {
    const auto index = static_cast<std::size_t>(format);
    return index < kSampleFormats.size() ? kSampleFormats[index].bytes : 4;
}

std::vector<SupportedOutputConfigRange> one_range_per_rate(std::uint32_t channels, std::span<const std::uint32_t> rates,
                                                           SampleFormat format) {
    std::vector<SupportedOutputConfigRange> ranges;
    if (channels == 0) return ranges;
    // Lowest and highest rate are equal, so contains() holds for that rate alone: 44100 and 48000
    // give two ranges, not one spanning both.
    for (const std::uint32_t rate : rates) ranges.push_back({channels, rate, rate, format});
    return ranges;
}

DevioResult<std::unique_ptr<InputStream>> Device::build_input_stream(const InputStreamConfig&, InputDataCallback,
                                                                     StreamErrorCallback) {
    return devio_failure("The device has no audio input");
}

std::optional<SampleFormat> sample_format_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kSampleFormats.size(); ++i) {
        if (kSampleFormats[i].name == name) return static_cast<SampleFormat>(i);
    }
    return std::nullopt;
}

HostSelection host_selection_from(const std::function<std::optional<std::string>(std::string_view)>& lookup) {
    auto path = lookup(kVirtualAudioVariable);
    if (!path || path->empty()) return {};
    return HostSelection{HostKind::virtual_host, std::move(*path)};
}

Result<std::shared_ptr<Host>> host_for(const HostSelection& selection) {
    if (selection.kind == HostKind::system) return system_host();
    // One virtual host per process, so that every user sees the same streams
    // and recordings.
    static std::mutex mutex;
    static std::shared_ptr<Host> made;
    static std::string made_from;
    // Held while the file is read too, so two callers at once cannot make two hosts for one path.
    std::lock_guard lock(mutex);
    if (made && made_from == selection.description_path) return made;
    auto host = VirtualHost::from_file(selection.description_path);
    // The statics stay as they were, so an earlier host still answers for its own path.
    if (!host) return fail(std::move(host.error()));
    made = std::move(*host);
    made_from = selection.description_path;
    return made;
}

DevioResult<std::uint32_t> output_channel_count(Device& device) {
    auto ranges = device.supported_output_configs();
    if (!ranges) return std::unexpected(std::move(ranges.error()));
    std::uint32_t channels = 0;
    // Every sample format counts here, whereas preferred_output_config looks at F32 ranges only.
    for (const auto& range : *ranges) channels = std::max(channels, range.channels);
    return channels;
}

std::optional<OutputConfig> preferred_output_config(Device& device) {
    constexpr std::uint32_t kPreferredRate = 48000;
    constexpr std::uint32_t kMostChannels = 32;
    auto ranges = device.supported_output_configs();
    if (!ranges) return std::nullopt;
    const SupportedOutputConfigRange* best = nullptr;
    for (const auto& range : *ranges) {
        if (range.sample_format != SampleFormat::F32 || range.channels == 0 || range.channels > kMostChannels) continue;
        const bool has = range.contains(kPreferredRate);
        const bool best_has = best != nullptr && best->contains(kPreferredRate);
        // Equal candidates keep the earlier one. With 2 channels at 44100, 2 at 48000, 8 at 44100
        // and 6 at 48000, the second replaces the first, the third loses for lacking 48000, and
        // the fourth wins on channels.
        if (best == nullptr || (has && !best_has) || (has == best_has && range.channels > best->channels))
            best = &range;
    }
    if (best == nullptr) return std::nullopt;
    // A range of 88200 to 192000 gives 88200, one of 8000 to 44100 gives 44100.
    const std::uint32_t rate = best->contains(kPreferredRate)           ? kPreferredRate
                               : best->min_sample_rate > kPreferredRate ? best->min_sample_rate
                                                                        : best->max_sample_rate;
    if (rate == 0) return std::nullopt;
    return OutputConfig{best->channels, rate, SampleFormat::F32};
}

}  // namespace tiberlin::platform::devio
