#pragma once
// The tempo an operator gives a beat-grid analysis to compare against: what
// the request carries and what a waiting request keeps.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tiberlin::analysis::bpm_analysis {

// Only a tapped tempo can change the proposal; every source asks for a trust
// verdict.
enum class BpmReferenceSource : std::uint8_t { TapTempo, Manual, Detected, Grid, Other };

BpmReferenceSource reference_source_from_text(std::optional<std::string_view> text);

struct BpmReference {
    double reference_bpm = 0;  // finite and above 0
    BpmReferenceSource reference_source = BpmReferenceSource::Other;

    bool operator==(const BpmReference&) const = default;
};

// None unless `bpm` is a finite tempo above 0.
std::optional<BpmReference> make_reference(std::optional<double> bpm, std::optional<std::string_view> source);

}  // namespace tiberlin::analysis::bpm_analysis
