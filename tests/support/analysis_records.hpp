#pragma once
// Analysis records the engine never builds whole: an asset with nothing
// analysed, and the whole analysis result of an asset as one record (the
// event the engine pieces together from rendered text is held to what this
// record writes).

#include <utility>

#include "analysis/audio_analysis_result.hpp"
#include "analysis/audio_asset.hpp"
#include "analysis/result.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::testing {

// As for a file that cannot be decoded: the metadata and nothing else.
inline analysis::AudioAnalysisAsset analysis_stub(analysis::AudioAnalysisMetadata metadata) {
    analysis::AudioAnalysisAsset asset;
    asset.metadata = std::move(metadata);
    asset.generated_at_ms = util::wall_clock_ms();
    return asset;
}

// Copies of the asset's metadata, levels and curve with `provenance` and
// the id; no suggestions attached.
inline analysis::AudioAnalysisResult analysis_result_from_asset(const analysis::AudioAnalysisAsset& asset,
                                                                const analysis::AnalysisProvenance& provenance) {
    analysis::AudioAnalysisResult out;
    out.analysis_id = analysis::result::compute_analysis_id(asset.metadata, asset.generated_at_ms,
                                                            provenance.result_version, provenance.substrate_version);
    out.provenance = provenance;
    out.metadata = asset.metadata;
    out.waveform_levels = asset.waveform_levels;
    out.channel_waveform_levels = asset.channel_waveform_levels;
    out.frequency_levels = asset.frequency_levels;
    out.onset_curve = asset.onset_curve;
    return out;
}

}  // namespace tiberlin::testing
