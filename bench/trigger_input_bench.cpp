// The per-input costs of external triggers: the candidate id of identity
// texts of 8, 32 and 64 bytes (every listener hashes every input), decoding
// an input through the 23-control pad profile (its last control, a fader, so
// every control is tried), and matching one input against 1,000 mappings
// (OSC sources, one of which matches; addresses in mixed case and padded so
// that normalising is not skipped).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "inputs/matcher.hpp"
#include "inputs/profiles.hpp"
#include "triggers/mapping.hpp"

namespace tiberlin::inputs {
namespace {

void BM_ComputeCandidateId(benchmark::State& state) {
    const auto text_bytes = static_cast<std::size_t>(state.range(0));
    // "osc|" and the address make up the identity text.
    CandidateIdentity identity;
    identity.address = "/" + std::string(text_bytes - 5, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(compute_candidate_id(identity, std::nullopt));
    state.SetLabel(std::to_string(candidate_identity_text(identity, std::nullopt).size()) + " bytes");
}
BENCHMARK(BM_ComputeCandidateId)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kNanosecond);

void BM_DecodeThroughPadProfile(benchmark::State& state) {
    HardwareProfileRegistry registry;
    registry.load_builtin_profiles();
    const HardwareProfile& akai = *registry.find("akai_apc_mini_mkii");
    triggers::TriggerInboxCandidate candidate;
    candidate.protocol = triggers::TriggerInputProtocol::midi;
    candidate.profile_id = "akai_apc_mini_mkii";
    candidate.display_name = "control_change Ch1 56";
    candidate.message_type = "control_change";
    candidate.payload_summary = "status=B0 data1=56 data2=64";
    for (auto _ : state) benchmark::DoNotOptimize(akai.decode(candidate));
}
BENCHMARK(BM_DecodeThroughPadProfile)->Unit(benchmark::kMicrosecond);

void BM_MatchOneInputAgainstMappings(benchmark::State& state) {
    std::vector<triggers::TriggerMapping> mappings(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        mappings[i].id = "m" + std::to_string(i);
        mappings[i].source =
            triggers::TriggerSource{triggers::TriggerSource::Osc{"", " /Show/Cue/" + std::to_string(i), {}}};
    }
    CandidateIdentity identity;
    identity.address = "/show/cue/" + std::to_string(mappings.size() / 2);
    for (auto _ : state) {
        std::size_t matched = 0;
        for (const auto& m : mappings) matched += mapping_matches_identity(m, identity) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_MatchOneInputAgainstMappings)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::inputs
