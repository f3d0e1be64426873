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

AnalysisProvenance current_provenance(const AudioAnalysisAsset& asset, std::uint64_t substrate_elapsed_ms) {
    return {kResultVersion,    asset.metadata.analysis_version, kOnsetVersion,       kBpmDetectionVersion,
            kFirstBeatVersion, asset.generated_at_ms,           substrate_elapsed_ms};
}

}  // namespace tiberlin::analysis::result
