#include "preflight/timecode_checks.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_config.hpp"
#include "util/unicode.hpp"

namespace tiberlin::preflight {

namespace {

using timecode::TimecodeMode;

bool blank_or_absent(const std::optional<std::string>& text) { return !text || util::trim_white_space(*text).empty(); }

struct Flags {
    bool any_trigger = false;
    bool any_metadata = false;
    bool invalid_metadata = false;
};

class TimecodeSection {
public:
    TimecodeSection(const timecode::TimecodeConfig& config, PreflightResult& out)
        : config_(config), rate_(timecode::rate_label(config.rate)), out_(out) {
        if (auto start = timecode::Timecode::parse(config.start_timecode, config.rate)) {
            start_position_ = start->frame_count;
        }
    }

    // False when the cue's trigger is present but switched off: such a cue
    // goes straight on to the next one.
    bool check_trigger(const cue::Cue& cue) {
        if (!cue.timecode_trigger) return true;
        const cue::TimecodeTrigger& trigger = *cue.timecode_trigger;
        if (!trigger.enabled) return false;
        flags.any_trigger = true;
        auto parsed = timecode::Timecode::parse_strict(trigger.timecode, config_.rate);
        if (!parsed) {
            out_.add_error(cue.id.text, "timecode.invalid_trigger", "Invalid timecode trigger",
                           fmt::format("Timecode: Cue '{}' has invalid trigger '{}' at {}: {}", cue.name,
                                       trigger.timecode, rate_, parsed.error()));
            return true;
        }
        const std::uint64_t position = parsed->frame_count;
        if (config_.mode == TimecodeMode::internal && position < start_position_) {
            out_.add_warning(cue.id.text, "timecode.trigger_before_start", "Timecode trigger before start",
                             fmt::format("Timecode: Cue '{}' trigger '{}' is earlier than the project start timecode "
                                         "'{}' at {}. It will not fire unless the clock is seeked backward.",
                                         cue.name, trigger.timecode, config_.start_timecode, rate_));
        }
        const auto [it, inserted] = triggers_.try_emplace(position, cue.id.text);
        if (!inserted) {
            out_.add_warning(cue.id.text, "timecode.duplicate_trigger", "Duplicate timecode trigger",
                             fmt::format("Timecode: Cue '{}' shares trigger '{}' with cue '{}' at {}. Only one will "
                                         "fire deterministically.",
                                         cue.name, trigger.timecode, it->second, rate_));
        }
        return true;
    }

    void check_metadata(const cue::Cue& cue) {
        if (!cue.timecode_metadata || !cue.timecode_metadata->enabled) return;
        const cue::TimecodeMetadata& metadata = *cue.timecode_metadata;
        flags.any_metadata = true;
        if (config_.mode == TimecodeMode::disabled) {
            out_.add_warning(cue.id.text, "timecode.metadata_while_disabled",
                             "Cue timecode metadata ignored while timecode disabled",
                             fmt::format("Timecode: Cue '{}' has metadata enabled but project timecode is disabled. "
                                         "The metadata will not be used at runtime.",
                                         cue.name));
        }
        std::optional<std::uint64_t> start;
        if (blank_or_absent(metadata.start_timecode)) {
            out_.add_warning(cue.id.text, "timecode.metadata_missing_start", "Cue timecode metadata missing start",
                             fmt::format("Timecode: Cue '{}' metadata is enabled but has no start timecode. Provide a "
                                         "start timecode for the cue.",
                                         cue.name));
        } else if (auto parsed = timecode::Timecode::parse_strict(*metadata.start_timecode, config_.rate)) {
            start = parsed->frame_count;
        } else {
            out_.add_warning(cue.id.text, "timecode.invalid_metadata_start", "Invalid cue timecode start",
                             fmt::format("Timecode: Cue '{}' metadata start '{}' is invalid at {}.", cue.name,
                                         *metadata.start_timecode, rate_));
            flags.invalid_metadata = true;
        }
        if (!blank_or_absent(metadata.end_timecode)) {
            auto end = timecode::Timecode::parse_strict(*metadata.end_timecode, config_.rate);
            if (!end) {
                out_.add_warning(cue.id.text, "timecode.invalid_metadata_end", "Invalid cue timecode end",
                                 fmt::format("Timecode: Cue '{}' metadata end '{}' is invalid at {}.", cue.name,
                                             *metadata.end_timecode, rate_));
            } else if (start && end->frame_count <= *start) {
                out_.add_warning(cue.id.text, "timecode.metadata_end_before_start",
                                 "Cue timecode end is before or equal to start",
                                 fmt::format("Timecode: Cue '{}' metadata end is before or equal to its start at {}. "
                                             "The cue would have zero or negative duration.",
                                             cue.name, rate_));
            }
        }
        if (metadata.chase_policy != cue::TimecodeChasePolicy::none) {
            out_.add_warning(cue.id.text, "timecode.chase_policy_unavailable", "Timecode chase policy not available",
                             fmt::format("Cue '{}' uses chase policy '{}', but runtime timecode chase is not available "
                                         "in this Beta. The policy will be stored but ignored.",
                                         cue.name, json::debug_name(metadata.chase_policy)));
        }
    }

    void check_duplicate_start(const cue::Cue& cue) {
        if (!cue.timecode_metadata || !cue.timecode_metadata->enabled) return;
        const cue::TimecodeMetadata& metadata = *cue.timecode_metadata;
        if (blank_or_absent(metadata.start_timecode)) return;
        auto parsed = timecode::Timecode::parse_strict(*metadata.start_timecode, config_.rate);
        if (!parsed) return;
        const auto [it, inserted] = starts_.try_emplace(parsed->frame_count, cue.id.text);
        if (!inserted) {
            out_.add_warning(cue.id.text, "timecode.duplicate_metadata_start", "Duplicate cue timecode start",
                             fmt::format("Timecode: Cue '{}' shares metadata start '{}' with cue '{}' at {}. Timelines "
                                         "and chase views may be ambiguous.",
                                         cue.name, *metadata.start_timecode, it->second, rate_));
        }
    }

    Flags flags;

private:
    const timecode::TimecodeConfig& config_;
    std::string_view rate_;
    PreflightResult& out_;
    std::uint64_t start_position_ = 0;
    std::unordered_map<std::uint64_t, std::string_view> triggers_;
    std::unordered_map<std::uint64_t, std::string_view> starts_;
};

void check_runtime_gate(const timecode::TimecodeConfig& config, const Flags& flags, PreflightResult& out) {
    const timecode::TimecodeRuntimePolicy& policy = config.runtime_policy;
    if (!policy.triggers_enabled) {
        if (config.mode != TimecodeMode::disabled && (flags.any_trigger || flags.any_metadata)) {
            out.add_warning(std::nullopt, "timecode.runtime_gate_disabled", "Timecode playback is disabled",
                            "Timecode: Cue timecode metadata and simulation are available, but runtime "
                            "timecode-triggered playback is disabled. No cues will auto-fire from timecode.");
        }
        return;
    }
    if ((config.mode == TimecodeMode::external_ltc && !policy.allow_external_ltc) ||
        (config.mode == TimecodeMode::external_mtc && !policy.allow_external_mtc)) {
        out.add_error(std::nullopt, "timecode.runtime_gate_source_not_allowed",
                      "External source needs project permission",
                      "The selected external source is not allowed by the project runtime policy. Enable its source "
                      "permission before arming timecode triggers.");
    } else if (config.mode == TimecodeMode::disabled) {
        out.add_error(std::nullopt, "timecode.runtime_gate_disabled_mode",
                      "Timecode playback cannot be enabled while timecode is disabled",
                      "Timecode: Runtime-triggered playback is enabled but project timecode is disabled. Configure "
                      "and enable timecode before arming runtime triggers.");
    }
    if (flags.invalid_metadata) {
        out.add_error(std::nullopt, "timecode.runtime_gate_invalid_metadata",
                      "Invalid cue timecode metadata blocks runtime playback",
                      "Timecode: Runtime-triggered playback is enabled but at least one cue has invalid timecode "
                      "metadata. Fix metadata errors before arming runtime triggers.");
    }
}

}  // namespace

void check_timecode(const cue::CueRecords& cues, const timecode::TimecodeConfig& config, PreflightResult& out) {
    if (config.mode == TimecodeMode::external_ltc) {
        out.add_warning(std::nullopt, "timecode.external_ltc_readiness", "External LTC requires live input verification",
                        "External LTC is selected. Verify the workstation input device, channel, signal and decoder "
                        "lock in live Preflight before arming triggers.");
    } else if (config.mode == TimecodeMode::external_mtc) {
        out.add_warning(std::nullopt, "timecode.external_mtc_planned", "External MTC timecode planned",
                        "Timecode: External MTC is selected. MTC input monitoring foundation is present, but chase and "
                        "cue firing are not active in this Beta.");
    }
    TimecodeSection section(config, out);
    for (const cue::Cue& cue : cues) {
        if (section.check_trigger(cue)) section.check_metadata(cue);
    }
    for (const cue::Cue& cue : cues) section.check_duplicate_start(cue);
    check_runtime_gate(config, section.flags, out);
}

}  // namespace tiberlin::preflight
