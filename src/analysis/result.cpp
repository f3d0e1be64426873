#include "analysis/result.hpp"

#include "util/siphash.hpp"

namespace tiberlin::analysis::result {

namespace {

void write_u32_le(util::SipHasher13& hasher, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) hasher.write_u8(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::string compute_analysis_id(const AudioAnalysisMetadata& metadata, std::uint64_t generated_at_ms,
                                std::uint32_t result_version, std::uint32_t substrate_version) {
    util::SipHasher13 hasher;
    hasher.write_str(metadata.file_path);
    hasher.write_u64_le(metadata.file_size);
    hasher.write_u64_le(metadata.file_modified_ms);
    write_u32_le(hasher, metadata.analysis_version);
    hasher.write_u64_le(generated_at_ms);
    write_u32_le(hasher, result_version);
    write_u32_le(hasher, substrate_version);
    return hasher.hex();
}

}  // namespace tiberlin::analysis::result

namespace tiberlin::analysis {

AudioAnalysisResult AudioAnalysisResult::from_asset(const AudioAnalysisAsset& asset,
                                                    const AnalysisProvenance& provenance) {
    AudioAnalysisResult out;
    out.analysis_id = result::compute_analysis_id(asset.metadata, asset.generated_at_ms, provenance.result_version,
                                                  provenance.substrate_version);
    out.provenance = provenance;
    out.metadata = asset.metadata;
    out.waveform_levels = asset.waveform_levels;
    out.channel_waveform_levels = asset.channel_waveform_levels;
    out.frequency_levels = asset.frequency_levels;
    out.onset_curve = asset.onset_curve;
    return out;
}

}  // namespace tiberlin::analysis

namespace tiberlin::analysis::result {

AnalysisProvenance current_provenance(const AudioAnalysisAsset& asset, std::uint64_t substrate_elapsed_ms) {
    return {kResultVersion,    asset.metadata.analysis_version, kOnsetVersion,       kBpmDetectionVersion,
            kFirstBeatVersion, asset.generated_at_ms,           substrate_elapsed_ms};
}

}  // namespace tiberlin::analysis::result
