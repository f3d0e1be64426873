#pragma once
// Building the analysis result of a file from its analysis asset, and the
// result's stable id.

#include <cstdint>
#include <string>

#include "analysis/audio_analysis_result.hpp"
#include "analysis/audio_asset.hpp"

namespace tiberlin::analysis::result {

// The versions of the algorithms behind a result built today.
inline constexpr std::uint32_t kResultVersion = 1;
inline constexpr std::uint32_t kOnsetVersion = 1;
inline constexpr std::uint32_t kBpmDetectionVersion = 1;
inline constexpr std::uint32_t kFirstBeatVersion = 1;

// 16 lower-case hex digits of SipHash-1-3 over the file's identity (as the
// asset's disk-cache name), the asset's generation time and both versions:
// stable across restarts until the asset is recomputed.
std::string compute_analysis_id(const AudioAnalysisMetadata& metadata, std::uint64_t generated_at_ms,
                                std::uint32_t result_version, std::uint32_t substrate_version);

// The provenance of a result built now from `asset`.
AnalysisProvenance current_provenance(const AudioAnalysisAsset& asset, std::uint64_t substrate_elapsed_ms);

}  // namespace tiberlin::analysis::result
