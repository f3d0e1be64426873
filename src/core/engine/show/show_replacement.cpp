#include "core/engine/show/show_replacement.hpp"

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "project/schema/project_file.hpp"
#include "util/unicode.hpp"

namespace tiberlin::core::show_replacement {

namespace {

std::uint64_t labels_per_second(timecode::TimecodeRate rate) {
    switch (rate) {
        case timecode::TimecodeRate::fps24:
            return 24;
        case timecode::TimecodeRate::fps25:
            return 25;
        case timecode::TimecodeRate::fps2997_drop:
        case timecode::TimecodeRate::fps2997_non_drop:
        case timecode::TimecodeRate::fps30:
            return 30;
    }
    return 25;
}

std::optional<std::uint32_t> timecode_field(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The frame count of a lenient "HH:MM:SS:FF" text (";" read as ":", two to
// four fields, ranges checked, drop-frame counting at 29.97 DF); none when
// the text is not a timecode.
std::optional<std::uint64_t> parse_start_frame(std::string_view text, timecode::TimecodeRate rate) {
    std::string_view rest = util::trim_white_space(text);
    if (rest.empty()) return std::nullopt;
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t sep = rest.find_first_of(":;");
        fields.push_back(rest.substr(0, sep));
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    if (fields.size() < 2 || fields.size() > 4) return std::nullopt;
    std::uint32_t hmsf[4] = {0, 0, 0, 0};
    const std::size_t first = 4 - fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto value = timecode_field(fields[i]);
        if (!value) return std::nullopt;
        hmsf[first + i] = *value;
    }
    const std::uint64_t n = labels_per_second(rate);
    const std::uint64_t h = hmsf[0], m = hmsf[1], s = hmsf[2], f = hmsf[3];
    if ((fields.size() >= 3 && m > 59) || s > 59 || f > n - 1) return std::nullopt;
    std::uint64_t count = n * (3600 * h + 60 * m + s) + f;
    if (rate == timecode::TimecodeRate::fps2997_drop) {
        const std::uint64_t minutes = 60 * h + m;
        const std::uint64_t dropped = 2 * (minutes - minutes / 10);
        count = count > dropped ? count - dropped : 0;
    }
    return count;
}

bool mode_permits_triggers(const timecode::TimecodeRuntimePolicy& policy, timecode::TimecodeMode mode) {
    switch (mode) {
        case timecode::TimecodeMode::disabled:
            return false;
        case timecode::TimecodeMode::internal:
            return policy.allow_internal_clock;
        case timecode::TimecodeMode::external_ltc:
            return policy.allow_external_ltc;
        case timecode::TimecodeMode::external_mtc:
            return policy.allow_external_mtc;
    }
    return false;
}

}  // namespace

void stop_show_playback(Engine& engine) {
    engine.playback().armed_cue_id.reset();
    if (engine.outputs().audio_backend) {
        for (const auto& [id, timer] : engine.playback().cue_timers) engine.outputs().audio_backend->stop(id.text);
    }
    engine.playback().cue_timers.clear();
    // A gate holds timers of the old show; with the timers gone it would
    // only hold back a later start of the same cue.
    engine.playback().media_timer_gates.clear();
    engine.stop_active_cue_ltc_internal(std::nullopt);
    engine.playback().playback_active = false;
}

void stop_auxiliary_sound(Engine& engine) {
    if (engine.outputs().ltc_test_voice_id) {
        const std::string voice = *engine.outputs().ltc_test_voice_id;
        if (!engine.outputs().ltc_test_device_key) {
            if (engine.outputs().audio_backend) engine.outputs().audio_backend->stop(voice);
        } else if (auto it = engine.outputs().device_backends.find(*engine.outputs().ltc_test_device_key);
                   it != engine.outputs().device_backends.end() && it->second) {
            it->second->stop(voice);
        }
        engine.outputs().ltc_test_voice_id.reset();
        engine.outputs().ltc_test_device_key.reset();
        engine.outputs().ltc_test_output_deadline_ms.reset();
        if (engine.outputs().ltc_test_output) *engine.outputs().ltc_test_output = timecode::LtcTestOutputStatus{};
    }
    for (auto& [key, backend] : engine.outputs().device_backends) {
        if (!backend) continue;
        for (const auto& [id, timer] : engine.playback().cue_timers) backend->stop(id.text);
    }
    engine.outputs().device_backends.clear();
}

void stop_preview(Engine& engine) {
    engine.preview_stop_internal(false);
    engine.outputs().preview_cursor_cue_id.reset();
    engine.outputs().preview_cursor_ms = 0;
}

void drop_pending_jobs(Engine& engine) {
    // The request threads finish unobserved.
    engine.playback().pending_http_requests.clear();
    engine.drop_audio_preloads();
    engine.media().deferred_waveforms.clear();
    engine.media().deferred_waveform_paths.clear();
    engine.clear_deferred_advisory_jobs();
}

void clear_transport_runtime(Engine& engine) {
    engine.playback().go_queue.clear();
    engine.playback().waiting_calls.clear();
    engine.playback().pending_take_next.reset();
    engine.playback().continue_chain_depth = 0;
    engine.playback().jump_chain_depth = 0;
    engine.playback().call_nesting_depth = 0;
    engine.playback().trigger_depth = 0;
    engine.playback().fired_markers.clear();
    engine.playback().marker_positions.clear();
    engine.playback().timecode_trigger_state.clear();
    engine.outputs().streamed_video_audio.clear();
    engine.media().media_loaded_cue_ids.clear();
    engine.outputs().last_meter_readings.clear();
}

void clear_outcome_record(Engine& engine) {
    engine.playback().last_started_cue_id.reset();
    engine.playback().last_completed_cue_id.reset();
    engine.playback().last_stopped_cue_id.reset();
    engine.playback().last_error_cue_id.reset();
    engine.playback().last_error_message.reset();
}

void clear_flow_runtime(Engine& engine) {
    engine.runtime().variable_audit_log.clear();
    engine.playback().condition_waits.clear();
    engine.runtime().runtime_action_audit_log.clear();
    engine.runtime().flow_decision_log.clear();
    engine.playback().pending_flow_action.reset();
    engine.playback().current_jump_target.reset();
    engine.playback().jump_chain.clear();
}

void clear_visuals(Engine& engine) {
    engine.clear_all_visual_compositions();
    engine.outputs().video_program.reset();
    engine.outputs().video_next.reset();
    engine.outputs().video_transition.reset();
}

void ensure_master_bus(Engine& engine) {
    for (const auto& bus : engine.show().audio_buses) {
        if (bus.id == audio::kMasterBusId) return;
    }
    engine.show().audio_buses.push_back(
        audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName)));
}

void take_show_sections(Engine& engine, project::ProjectFile& document) {
    engine.playback().selected_cue_id = std::move(document.selected_cue_id);
    engine.show().audio_buses = std::move(document.audio_buses);
    engine.show().osc_target_profiles = std::move(document.osc_target_profiles);
    engine.show().midi_output_profiles = std::move(document.midi_output_profiles);
    engine.show().http_endpoint_profiles = std::move(document.http_endpoint_profiles);
    engine.outputs().external_cue_health_stale = true;
    engine.show().output_registry = std::move(document.output_registry);
    engine.show().control_mappings = std::move(document.control_mappings);
    engine.outputs().bus_runtime_gains.clear();
    ensure_main_output(engine);
}

void ensure_main_output(Engine& engine) {
    if (engine.show().output_registry.outputs.empty())
        engine.show().output_registry = output::OutputRegistry::with_default();
}

void apply_timecode_settings(Engine& engine, timecode::TimecodeConfig config) {
    using timecode::TimecodeMode;
    if (config.mode == TimecodeMode::external_ltc || config.mode == TimecodeMode::external_mtc) {
        engine.playback().timecode_triggers_enabled = false;
    }
    engine.playback().timecode_runtime_policy = config.runtime_policy;
    if (engine.playback().timecode_triggers_enabled &&
        !(config.runtime_policy.triggers_enabled && mode_permits_triggers(config.runtime_policy, config.mode))) {
        engine.playback().timecode_triggers_enabled = false;
    }

    std::uint64_t start_frame = 0;
    if (auto parsed = parse_start_frame(config.start_timecode, config.rate)) {
        start_frame = *parsed;
    } else {
        config.start_timecode = std::string(timecode::kZeroTimecode);
        config.rate = timecode::TimecodeRate::fps25;
    }

    // A running clock refuses new settings; it keeps its own until stopped.
    if (engine.playback().timecode_clock.state != timecode::TimecodeClockState::running) {
        timecode::InternalTimecodeClock clock =
            timecode::InternalTimecodeClock::stopped_at(engine.environment().clock->now_mono());
        clock.start_frame = start_frame;
        clock.current_frame = start_frame;
        clock.rate = config.rate;
        clock.mode = config.mode;
        clock.offset_ms = config.offset_ms;
        clock.lock_state = engine.playback().timecode_clock.lock_state;
        engine.playback().timecode_clock = clock;
    }
    engine.show().timecode_config = std::move(config);
}

void replace_runtime_variables(Engine& engine, std::vector<variables::RuntimeVariable> variables,
                               bool reset_ephemeral_values) {
    engine.runtime().runtime_variables.clear();
    for (auto& v : variables) {
        if (reset_ephemeral_values && v.persistence_policy == variables::VariablePersistencePolicy::ephemeral) {
            v.runtime_value = v.default_value;
        }
        variables::RuntimeVariableId id = v.id;
        engine.runtime().runtime_variables.insert_or_assign(std::move(id), std::move(v));
    }
}

void set_dirty_from_journal(Engine& engine) {
    engine.show().project_dirty = !engine.show().journal.at_saved_position();
}

}  // namespace tiberlin::core::show_replacement
