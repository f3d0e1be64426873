/*
 * Turns each snapshot into OSC traffic while the sender is enabled: the state bundle first, then
 * transport events, semantic triggers and intensity. The bundle goes out every time, whereas the
 * later steps compare with follow_ and send only what changed. follow_mutex_ guards that memory,
 * which the status also reads.
 */
#include "outputs/resolume/sender.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"
#include "outputs/resolume/mapping.hpp"

namespace tiberlin::outputs::resolume {

namespace {

const diagnostics::Log& resolume_log() {
    static const diagnostics::Log instance = diagnostics::logger("tiberlin::outputs::resolume::sender");
    return instance;
}

}  // namespace

ResolumeSender::ResolumeSender(ResolumeConfig config) : ConsoleSender("Resolume", resolume_log(), std::move(config)) {}

void ResolumeSender::send_transport(std::string_view event) {
    if (send_transport_message(fmt::format("/lumatrel/resolume/transport/{}", event), event))
        resolume_log().debug("Resolume transport event: {}", event);
}

void ResolumeSender::on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) {
    // follow_ stays untouched while disabled, so the first snapshot after enabling is compared
    // with the last one seen before.
    if (!settings().enabled) return;
    (void)send_packet(mapping::snapshot_to_bundle(snapshot));

    // Held until the snapshot is stored, so two snapshots cannot mix their comparisons and
    // updates.
    std::lock_guard lock(follow_mutex_);
    for (const auto event : transport_events(follow_.previous ? &*follow_.previous : nullptr, snapshot, false))
        send_transport(event);
    const auto* cue = current_cue(snapshot);
    send_semantic_triggers(cue);
    send_intensity(cue);
    follow_.previous = snapshot;
}

// Called with follow_mutex_ held.
void ResolumeSender::send_semantic_triggers(const showfeed::ShowFeedCue* cue) {
    SemanticState next = semantic_state_of(cue);
    // The cue's id is part of the state, so a new cue with the same tags triggers again.
    if (next == follow_.semantic) return;
    if (cue != nullptr) {
        const ResolumeConfig config = settings();
        if (config.enabled && config.send_semantics && config.send_layer_controls) {
            for (const auto& packet : mapping::semantic_triggers(*cue)) (void)send_packet(packet);
            resolume_log().debug("Resolume semantic triggers for cue {}", cue->id.str());
        }
    }
    // Stored even when the settings held the messages back: switching semantics on in the middle
    // of a cue sends nothing until the state changes.
    follow_.semantic = std::move(next);
    status_changed();
}

// Called with follow_mutex_ held. The comparison is in 32-bit floats.
void ResolumeSender::send_intensity(const showfeed::ShowFeedCue* cue) {
    if (cue == nullptr) return;
    const float level = cue->intensity_level;
    // Measured against the last level sent, so slow fades add up: after 0.50, a level of 0.51 is
    // skipped and 0.53 goes out. The negated test also skips NaN.
    if (!(std::fabs(level - follow_.last_intensity) > 0.02f)) return;
    const ResolumeConfig config = settings();
    // Returns before the level is stored, so a level held back here can still go out once the
    // settings allow it.
    if (!config.enabled || !config.send_intensity || !config.send_layer_controls) return;
    for (const auto& message : mapping::intensity_output(level)) (void)send_packet(message);
    follow_.last_intensity = level;
    status_changed();
    resolume_log().debug("Resolume intensity: {}", level);
}

ResolumeSenderStatus ResolumeSender::status() const {
    ResolumeSenderStatus out;
    fill_link_status(out);
    {
        // Covers just the two fields read from follow_, and is released before the transport event
        // is fetched.
        std::lock_guard lock(follow_mutex_);
        out.last_semantic_event = follow_.semantic.cue_id;
        out.last_intensity_value = follow_.last_intensity;
    }
    out.last_transport_event = last_transport_event();
    return out;
}

json::Value ResolumeSender::status_value() const { return json::to_value(status()); }

}  // namespace tiberlin::outputs::resolume

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::resolume::ResolumeSenderStatus)
