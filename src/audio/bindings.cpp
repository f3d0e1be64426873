#include "audio/bindings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "json/json.hpp"
#include "util/atomic_file.hpp"
#include "util/file_read.hpp"
#include "util/os_error.hpp"

namespace tiberlin::audio {

namespace fs = std::filesystem;

namespace {

using util::os_error_text;

// A bindings file holds a few devices per bus; the limit is the one every
// file the engine reads whole shares, for its writer as for its reader.
constexpr util::FileReadLimits kAudioBindingsFileLimits{.too_large_text = "Audio bindings file is too large"};

// Characters that cannot stand in a file name on every platform.
bool unsafe_in_file_name(char c) { return std::string_view(" \"*/:<>?\\|").find(c) != std::string_view::npos; }

}  // namespace

AudioOutputBinding AudioOutputBinding::make(std::string bus_id, const OutputDeviceInfo& device,
                                            std::uint16_t first_channel, std::uint16_t channel_count) {
    AudioOutputBinding b;
    b.bus_id = std::move(bus_id);
    b.device_fingerprint =
        device.fingerprint ? *device.fingerprint : OutputDeviceInfo::compute_fingerprint(device.name, device.channels);
    b.device_name_label = device.name;
    b.first_channel = first_channel;
    b.channel_count = channel_count;
    return b;
}

Result<void> AudioOutputBinding::validate_explicit_map(const std::vector<std::uint16_t>& map,
                                                       std::uint16_t channel_count,
                                                       std::optional<std::uint16_t> device_channels) {
    if (map.empty() || map.size() != channel_count)
        return fail("channel_map must contain exactly channel_count outputs");
    if (device_channels) {
        for (auto channel : map) {
            if (channel >= *device_channels) return fail("channel_map contains an unavailable device output");
        }
    }
    return {};
}

Result<AudioBindingStore> AudioBindingStore::open(fs::path folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("Cannot create audio binding dir: {}", os_error_text(ec)));
    return AudioBindingStore(std::move(folder));
}

fs::path AudioBindingStore::file_path(const std::optional<std::string>& project_path) const {
    if (!project_path) return folder_ / "audio-bindings.json";
    std::string stem = fs::path(*project_path).stem().string();
    std::replace_if(stem.begin(), stem.end(), unsafe_in_file_name, '_');
    return folder_ / (stem + ".json");
}

Result<AudioBindingMap> AudioBindingStore::load(const std::optional<std::string>& project_path) const {
    const fs::path path = file_path(project_path);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return AudioBindingMap{};
    auto content = util::read_regular_file(path, kAudioBindingsFileLimits);
    if (!content) {
        const util::FileReadError& error = content.error();
        return fail(fmt::format("Cannot read audio bindings: {}", error.kind == util::FileReadError::Kind::system
                                                                      ? os_error_text(error.system_error)
                                                                      : error.message));
    }
    auto file = json::from_text<AudioBindingsFile>(*content);
    if (!file) {
        return fail(fmt::format("Audio bindings at {} are malformed: {}. Recovering with empty bindings.",
                                path.string(), file.error()));
    }
    if (file->schema_version > kAudioBindingsSchemaVersion) {
        return fail(fmt::format("Audio bindings version {} is newer than supported version {}.", file->schema_version,
                                kAudioBindingsSchemaVersion));
    }
    return std::move(file->bindings);
}

Result<void> AudioBindingStore::save(const std::optional<std::string>& project_path,
                                     const AudioBindingMap& bindings) const {
    const fs::path path = file_path(project_path);
    const std::string text = json::to_text(AudioBindingsFile{kAudioBindingsSchemaVersion, bindings});
    const util::AtomicWriteOptions options{
        .system_message_only = true,
        .os_error_code = true,
        .temporary_extension = "tmp",
        .report_directory_sync_failure = false,
        .size_limit = kAudioBindingsFileLimits,
        .failure_text =
            [](util::AtomicWriteStep step, std::string_view reason) {
                using Step = util::AtomicWriteStep;
                if (step == Step::CreateTemp) return fmt::format("Cannot create temp audio bindings file: {}", reason);
                if (step == Step::Write || step == Step::SyncFile) {
                    return fmt::format("Cannot write temp audio bindings file: {}", reason);
                }
                return fmt::format("Cannot finalize audio bindings file: {}", reason);
            },
    };
    return util::write_file_atomic(path, text, options);
}

void AudioBindingResolver::set_binding(AudioOutputBinding binding) {
    std::string key = binding.bus_id;
    bindings_.insert_or_assign(std::move(key), std::move(binding));
    stamp_.touch();
}

void AudioBindingResolver::remove_binding(std::string_view bus_id) {
    if (auto it = bindings_.find(std::string(bus_id)); it != bindings_.end()) {
        bindings_.erase(it);
        stamp_.touch();
    }
}

ResolvedAudioBinding AudioBindingResolver::resolve_bus(const AudioBus& bus,
                                                       const std::vector<OutputDeviceInfo>& devices) const {
    ResolvedAudioBinding out;
    out.bus_id = bus.id;
    out.bus_name = bus.name;
    out.bus_role = bus.role;

    auto it = bindings_.find(bus.id);
    if (it == bindings_.end()) {
        out.status = AudioBindingStatus::unbound;
        out.reason = fmt::format("Bus '{}' has no workstation-local device binding.", bus.name);
        return out;
    }
    const AudioOutputBinding& binding = it->second;
    out.binding = binding;
    if (!binding.enabled) {
        out.status = AudioBindingStatus::unbound;
        out.reason = fmt::format("Binding for bus '{}' is disabled.", bus.name);
        return out;
    }

    std::vector<const OutputDeviceInfo*> matches;
    for (const auto& device : devices) {
        if (device.fingerprint && *device.fingerprint == binding.device_fingerprint) matches.push_back(&device);
    }
    if (matches.empty()) {
        out.status = AudioBindingStatus::device_missing;
        out.reason =
            fmt::format("Bound device '{}' for bus '{}' is not available.", binding.device_name_label, bus.name);
        return out;
    }
    if (matches.size() > 1) {
        out.status = AudioBindingStatus::device_ambiguous;
        out.device = *matches.front();
        out.reason = fmt::format("Bus '{}' fingerprint matches {} available devices.", bus.name, matches.size());
        return out;
    }
    const OutputDeviceInfo& device = *matches.front();
    out.device = device;
    const std::uint32_t device_channels = device.channels.value_or(0);

    std::vector<std::uint16_t> channels;
    if (binding.channel_map && !binding.channel_map->empty()) {
        channels = *binding.channel_map;
    } else {
        const std::uint32_t end = std::uint32_t{binding.first_channel} + binding.channel_count;
        if (binding.channel_count == 0 || end > 65535) {
            out.status = AudioBindingStatus::channel_range_invalid;
            out.reason = fmt::format("Bus '{}' binding has an empty channel range.", bus.name);
            return out;
        }
        for (std::uint32_t c = binding.first_channel; c < end; ++c) channels.push_back(static_cast<std::uint16_t>(c));
    }
    const std::uint16_t highest = *std::max_element(channels.begin(), channels.end());
    out.channel_map = std::move(channels);
    if (highest < device_channels) {
        out.status = AudioBindingStatus::resolved;
        return out;
    }
    out.status = AudioBindingStatus::channel_capability_changed;
    out.reason = fmt::format("Bus '{}' requires channel {} but device '{}' reports {} channels.", bus.name,
                             static_cast<unsigned>(highest) + 1, device.name, device_channels);
    return out;
}

std::vector<ResolvedAudioBinding> AudioBindingResolver::resolve_all(
    const std::vector<AudioBus>& buses, const std::vector<OutputDeviceInfo>& devices) const {
    std::vector<ResolvedAudioBinding> out;
    out.reserve(buses.size());
    for (const auto& bus : buses) out.push_back(resolve_bus(bus, devices));
    return out;
}

}  // namespace tiberlin::audio

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::AudioOutputBinding)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::AudioBindingsFile)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::ResolvedAudioBinding)
