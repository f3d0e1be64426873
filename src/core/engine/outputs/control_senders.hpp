#pragma once
// The engine's control outputs: the senders that follow the show feed (made
// by the server start), the MIDI sender of the MIDI cues, and the health rows
// of the OSC, MIDI and HTTP cues with the MIDI outputs those rows check
// against.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/views.hpp"
#include "cue/id.hpp"
#include "cue/records.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/target_profiles.hpp"
#include "outputs/control_outputs.hpp"

namespace tiberlin::outputs::midi {
class MidiSender;
}

namespace tiberlin::cue {
class CueList;
}  // namespace tiberlin::cue

namespace tiberlin::core {

class Engine;
class MidiOutputWatch;
struct ExternalSendResult;

// One cue's health row and the MIDI port it sends to (none for a cue that
// sends no MIDI).
struct ExternalCueHealthSlot {
    ExternalCueHealthEntry row;
    std::optional<std::string> midi_port;
};

using ControlHealthSlot = std::shared_ptr<const ExternalCueHealthSlot>;
using MidiPortUses = std::map<std::string, std::size_t, std::less<>>;

// The slots of a list's cues in order, with how many of those MIDI cues send
// to each port text.
struct ControlHealthSlots {
    std::vector<ControlHealthSlot> slots;
    MidiPortUses midi_port_uses;
};

// What a control cue's row reads besides the cue: the settings checks, the
// show's target profiles, the MIDI outputs listed (asked for only once a
// MIDI cue's row looks them up) and the cue's last send.
struct ControlHealthSources {
    const ControlValidation* validation = nullptr;
    const std::vector<cue::OscTargetProfile>* osc_profiles = nullptr;
    const std::vector<cue::MidiOutputProfile>* midi_profiles = nullptr;
    const std::vector<cue::HttpEndpointProfile>* http_profiles = nullptr;
    std::function<const std::vector<MidiOutputEndpoint>&()> midi_outputs;
    std::function<const ExternalSendResult*(const cue::CueId&)> send_result;
};

// The cue's slot; none for a cue other than an OSC, MIDI or HTTP cue.
ControlHealthSlot build_control_health_slot(const ControlHealthSources& sources, const cue::Cue& cue);

// Where an OSC cue sends: its target profile's host and port when it names
// one (an unknown profile: no host, port 0), else its own.
struct OscDestination {
    std::string host;
    std::uint16_t port = 0;
};
OscDestination osc_destination(const cue::Cue& cue, const std::vector<cue::OscTargetProfile>& profiles);

// What a show replacement takes under the engine lock to build the new
// show's rows without it.
struct ControlHealthInputs {
    std::shared_ptr<const ControlValidation> validation;
    // What a row would find listed now (nothing while none is listed yet).
    std::vector<MidiOutputEndpoint> midi_outputs;
};
ControlHealthInputs take_control_health_inputs(Engine& engine);

// A new show's rows, built with the engine lock let go for every cue (no
// cue has sent yet), and what they were built from. A refresh takes them in
// place of a build only while all of that is still the show's.
struct PreparedControlHealth {
    cue::CueRecords records;
    ControlHealthSlots built;
    // The rows the slots show, in order.
    std::vector<ExternalCueHealthEntry> rows;
    std::vector<cue::OscTargetProfile> osc_profiles;
    std::vector<cue::MidiOutputProfile> midi_profiles;
    std::vector<cue::HttpEndpointProfile> http_profiles;
    std::vector<MidiOutputEndpoint> midi_outputs;
    // Whether a row looked the MIDI outputs up.
    bool midi_outputs_read = false;
};
PreparedControlHealth prepare_control_health(const cue::CueRecords& records, ControlHealthInputs inputs,
                                             std::vector<cue::OscTargetProfile> osc_profiles,
                                             std::vector<cue::MidiOutputProfile> midi_profiles,
                                             std::vector<cue::HttpEndpointProfile> http_profiles);

class ControlSenders {
public:
    using HealthSlot = ControlHealthSlot;
    // A cue's slot as the engine builds it; none for a cue without a row.
    using BuildHealthSlot = std::function<HealthSlot(const cue::Cue&)>;

    ControlSenders();
    ~ControlSenders();
    ControlSenders(const ControlSenders&) = delete;
    ControlSenders& operator=(const ControlSenders&) = delete;

    // ---- Senders ------------------------------------------------------------

    // The senders the server start made, in place of any held; each none
    // when this engine has no such output.
    void install(OutputSenderSet senders);
    // The MIDI cues' sender, for the engine's whole life; none: MIDI cues
    // cannot send.
    void use_midi_sender(std::shared_ptr<outputs::midi::MidiSender> sender);

    // Each none until installed. The senders synchronise themselves.
    const std::shared_ptr<outputs::osc::OscSender>& osc() const { return osc_; }
    const std::shared_ptr<outputs::websocket::WebSocketSender>& websocket() const { return websocket_; }
    const std::shared_ptr<outputs::ma3::Ma3Sender>& ma3() const { return ma3_; }
    const std::shared_ptr<outputs::qlab::QlabSender>& qlab() const { return qlab_; }
    const std::shared_ptr<outputs::resolume::ResolumeSender>& resolume() const { return resolume_; }
    const std::shared_ptr<outputs::midi::MidiSender>& midi() const { return midi_; }
    // Whether the general OSC output exists and is switched on.
    bool osc_enabled() const;

    // ---- The control cues' health ------------------------------------------

    // Something every row reads changed (the show): the next refresh builds
    // every row again.
    void mark_health_stale();
    // Something the rows of one kind of cue read changed (that kind's
    // profiles, the MIDI outputs): the next refresh builds those rows again.
    void mark_health_stale(cue::CueType kind);
    // The cue's send result changed: the next refresh builds its row again.
    void note_send_result(const cue::CueId& cue);
    // Whether the rows were built from this cue-list version, with nothing
    // stale or touched since.
    bool health_current(std::uint64_t cue_list_version) const;
    // Brings the rows to `list`: the runs of cues that changed since the last
    // build and the touched cues, or all of them when stale. Whether any row
    // came, went or changed.
    bool refresh_health(const cue::CueList& list, const BuildHealthSlot& build);
    // Every slot of `records` built afresh.
    static ControlHealthSlots build_health(const cue::CueRecords& records, const BuildHealthSlot& build);
    // Rows built for a new show off the lock, handed over with its list; the
    // next refresh builds every row, or takes these. The slots held so far
    // are let go: returned, for the caller to free once it lets the lock go.
    std::shared_ptr<const std::vector<HealthSlot>> offer_health(PreparedControlHealth prepared);
    std::optional<PreparedControlHealth> take_offered_health();
    // Takes rows built for `list` (what a stale refresh would build, but
    // for the cues' sends) and builds again the slots of the cues `sent`
    // names. Whether any row came, went or changed: always.
    bool install_health(const cue::CueList& list, PreparedControlHealth prepared, const BuildHealthSlot& build,
                        const std::function<bool(const cue::Cue&)>& sent);
    // The rows in cue-list order.
    std::vector<ExternalCueHealthEntry> health_rows() const;
    // Brings `rows`, the rows taken after the refresh before, to the last
    // refresh when all it did was build again the rows of cues that sent:
    // only those rows are copied. False, with `rows` as it was, when it did
    // more, or `rows` are not the ones it follows: take them all then.
    bool patch_health_rows(std::vector<ExternalCueHealthEntry>& rows);
    // The same, moved out of the rows taken in with the slots when nothing
    // changed them since.
    std::vector<ExternalCueHealthEntry> take_health_rows();
    // The MIDI outputs as last listed; none while none is.
    const std::optional<std::vector<MidiOutputEndpoint>>& midi_outputs_listed() const { return midi_endpoints_; }
    // Hands the ports the MIDI cues and the MIDI output profiles send to to
    // the MIDI sender, which opens them ahead of a GO.
    void keep_midi_ports_open(const std::vector<cue::MidiOutputProfile>& profiles) const;

    // ---- The MIDI outputs listed ------------------------------------------
    // Listing asks the platform, so the watch's thread does it when a MIDI
    // cue first needs the list, then at the tick's pace.

    // Applies the watch's finished listing while a MIDI cue wants one: a
    // list other than the one held makes the rows stale.
    void take_midi_listing();
    // The outputs a MIDI cue's row checks against. Until the first listing
    // is in, none counts as listed (and one is asked for); without a lister,
    // none ever does.
    const std::vector<MidiOutputEndpoint>& listed_midi_outputs(const std::shared_ptr<MidiOutputLister>& lister);
    // What the last listing found, and a fresh listing for the next look,
    // while a MIDI cue wants the list.
    void relist_midi_outputs(const std::shared_ptr<MidiOutputLister>& lister);
    // Held by every holder of the engine lock (Engine::hold_wakes); nothing
    // before the watch is made.
    std::shared_ptr<const void> hold_midi_output_watch_wakes();

private:
    friend struct ControlSendersTestView;

    void ask_for_midi_listing(const std::shared_ptr<MidiOutputLister>& lister);
    bool replace_slot(std::size_t position, HealthSlot slot);
    // What every refresh ends with, the rows being those of `list`.
    void health_built_for(const cue::CueList& list);

    std::shared_ptr<outputs::osc::OscSender> osc_;
    std::shared_ptr<outputs::websocket::WebSocketSender> websocket_;
    std::shared_ptr<outputs::ma3::Ma3Sender> ma3_;
    std::shared_ptr<outputs::qlab::QlabSender> qlab_;
    std::shared_ptr<outputs::resolume::ResolumeSender> resolume_;
    std::shared_ptr<outputs::midi::MidiSender> midi_;

    // The rows follow the cues that changed when the cue list's version
    // moves from this one, and the cues whose send result changed.
    std::uint64_t health_cues_version_ = 0;
    bool health_stale_ = true;
    std::vector<cue::CueType> stale_kinds_;
    std::vector<cue::CueId> health_touched_;
    // The cues the rows were last built from, and per cue, in order, its slot.
    cue::CueRecords health_records_;
    std::vector<HealthSlot> health_slots_;
    // How many of those MIDI cues send to each port text.
    MidiPortUses midi_port_uses_;
    // The MIDI outputs as last listed; none while the first listing is
    // under way.
    std::optional<std::vector<MidiOutputEndpoint>> midi_endpoints_;
    bool midi_endpoints_wanted_ = false;
    std::shared_ptr<MidiOutputWatch> midi_output_watch_;
    std::optional<PreparedControlHealth> offered_health_;
    std::optional<std::vector<ExternalCueHealthEntry>> rows_taken_in_;
    // The positions whose rows the last refresh replaced, when it did no
    // more than that.
    std::optional<std::vector<std::size_t>> rows_replaced_;
};

}  // namespace tiberlin::core
