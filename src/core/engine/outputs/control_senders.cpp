/*
 * Holds the senders for control cues and keeps the health rows of such cues current without
 * rebuilding them all each time. There is one slot per cue in list order, null when the cue has no
 * row, and a count of slots per MIDI port that must follow slot changes. Callers mark what went
 * stale; refresh_health rebuilds those slots, or install_health takes a prepared set, and both end
 * in health_built_for, which records what the next refresh compares against. MIDI port listings
 * arrive later through a watch and make the MIDI cues stale.
 */
#include "core/engine/outputs/control_senders.hpp"

#include <algorithm>
#include <utility>

#include "core/engine/outputs/midi_output_watch.hpp"
#include "cue/list.hpp"
#include "cue/record_changes.hpp"
#include "cue/types/target_profiles.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/midi/midi_sender.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"

namespace tiberlin::core {

ControlSenders::ControlSenders() = default;

ControlSenders::~ControlSenders() = default;

// The MIDI sender is not part of the set: it stays as use_midi_sender left it.
void ControlSenders::install(OutputSenderSet senders) {
    osc_ = std::move(senders.osc);
    websocket_ = std::move(senders.websocket);
    ma3_ = std::move(senders.ma3);
    qlab_ = std::move(senders.qlab);
    resolume_ = std::move(senders.resolume);
}

void ControlSenders::use_midi_sender(std::shared_ptr<outputs::midi::MidiSender> sender) { midi_ = std::move(sender); }

bool ControlSenders::osc_enabled() const { return osc_ && osc_->settings().enabled; }

void ControlSenders::mark_health_stale() { health_stale_ = true; }

void ControlSenders::mark_health_stale(cue::CueType kind) {
    if (std::ranges::find(stale_kinds_, kind) == stale_kinds_.end()) stale_kinds_.push_back(kind);
}

// A cue that sends twice is listed twice; the refresh then rebuilds its slot twice, and
// patch_health_rows writes the same row again, which does no harm.
void ControlSenders::note_send_result(const cue::CueId& cue) { health_touched_.push_back(cue); }

bool ControlSenders::health_current(std::uint64_t cue_list_version) const {
    return !health_stale_ && stale_kinds_.empty() && health_cues_version_ == cue_list_version &&
           health_touched_.empty();
}

namespace {

// Keeps the count of MIDI cues per port as slots come and go.
void count_port(MidiPortUses& uses, const ControlHealthSlot& slot, bool added) {
    if (!slot || !slot->midi_port) return;
    if (added) {
        ++uses[*slot->midi_port];
        return;
    }
    auto it = uses.find(*slot->midi_port);
    // A port goes at its last use, so an empty map means that no slot uses a MIDI port;
    // health_built_for relies on this.
    if (it != uses.end() && --it->second == 0) uses.erase(it);
}

}  // namespace

// Puts `slot` at `position`; whether a row came or went.
bool ControlSenders::replace_slot(std::size_t position, HealthSlot slot) {
    HealthSlot& held = health_slots_[position];
    // The contents are not compared: a rebuilt row counts as changed even when it says the same as
    // before.
    const bool changed = held || slot;
    count_port(midi_port_uses_, held, false);
    count_port(midi_port_uses_, slot, true);
    held = std::move(slot);
    return changed;
}

// Works from its arguments alone and touches no slots held here. A slot is pushed for a cue
// without a row too, which keeps slot positions equal to record positions.
ControlHealthSlots ControlSenders::build_health(const cue::CueRecords& records, const BuildHealthSlot& build) {
    ControlHealthSlots built;
    built.slots.reserve(records.size());
    for (const cue::Cue& cue : records) {
        built.slots.push_back(build(cue));
        count_port(built.midi_port_uses, built.slots.back(), true);
    }
    return built;
}

// The slots held until now are handed back, so the caller decides when they are destroyed. What
// stays here is empty and marked stale: if the offer is not installed, the next refresh builds
// everything anew.
std::shared_ptr<const std::vector<ControlHealthSlot>> ControlSenders::offer_health(PreparedControlHealth prepared) {
    offered_health_ = std::move(prepared);
    auto held = std::make_shared<const std::vector<HealthSlot>>(std::move(health_slots_));
    health_slots_.clear();
    midi_port_uses_.clear();
    rows_taken_in_.reset();
    health_stale_ = true;
    return held;
}

std::optional<PreparedControlHealth> ControlSenders::take_offered_health() {
    // The offer is left empty, so it can be taken once.
    return std::exchange(offered_health_, {});
}

// The prepared slots must match the list position by position, since the loop below pairs slot p
// with record p.
bool ControlSenders::install_health(const cue::CueList& list, PreparedControlHealth prepared,
                                    const BuildHealthSlot& build, const std::function<bool(const cue::Cue&)>& sent) {
    rows_replaced_.reset();
    // The slots held before go with `prepared`.
    health_slots_.swap(prepared.built.slots);
    midi_port_uses_.swap(prepared.built.midi_port_uses);
    const cue::CueRecords& now = list.cues();
    bool rebuilt = false;
    for (std::size_t p = 0; p < health_slots_.size(); ++p) {
        // The prepared slot may predate what this cue has sent, so it is built again from the
        // present state.
        if (health_slots_[p] && sent(now[p])) rebuilt |= replace_slot(p, build(now[p]));
    }
    health_built_for(list);
    // The prepared rows match the slots only if none was rebuilt; otherwise take_health_rows puts
    // them together from the slots.
    if (!rebuilt) rows_taken_in_ = std::move(prepared.rows);
    return true;
}

bool ControlSenders::refresh_health(const cue::CueList& list, const BuildHealthSlot& build) {
    // Both describe the rows as the previous update left them and would be wrong after this one.
    rows_taken_in_.reset();
    rows_replaced_.reset();
    const cue::CueRecords& now = list.cues();
    bool rows_changed = false;
    if (health_stale_) {
        ControlHealthSlots built = build_health(now, build);
        health_slots_ = std::move(built.slots);
        midi_port_uses_ = std::move(built.midi_port_uses);
        rows_changed = true;
    } else {
        std::vector<HealthSlot>& slots = health_slots_;
        // The runs hold the same span before and after (records replaced in
        // place), or are one run: either way a run's old slots sit at its
        // old positions until it is rebuilt.
        struct Run {
            std::size_t before_begin, before_end, now_begin, now_end;
        };
        std::vector<Run> runs;
        std::size_t replaced = 0;
        // The comparison is with the records as of the last build, which health_built_for kept.
        cue::for_each_changed_run(health_records_, now,
                                  [&](std::size_t b0, std::size_t b1, std::size_t n0, std::size_t n1) {
                                      runs.push_back(Run{b0, b1, n0, n1});
                                      replaced += b1 - b0;
                                  });
        // A record that only moved keeps its slot: the slots of the
        // replaced records, found by record.
        cue::PositionsByKey old_slot_of(replaced);
        std::vector<HealthSlot> old_slots;
        old_slots.reserve(replaced);
        // The old slots of all runs are moved out before any run is filled, because a record may
        // have moved from one run into another.
        for (const Run& run : runs) {
            for (std::size_t p = run.before_begin; p < run.before_end; ++p) {
                old_slot_of.add(health_records_.serial(p), old_slots.size());
                old_slots.push_back(std::move(slots[p]));
            }
        }
        // Marks the old slots already reused, so that each is taken at most once; the unmarked
        // ones give up their port counts at the end.
        std::vector<bool> kept(old_slots.size(), false);
        std::size_t taken = 0;
        for (const Run& run : runs) {
            // When three records become one, three slots are erased and one null slot inserted, so
            // the slots after the run move down by two and line up with their records again.
            if (run.before_end - run.before_begin != run.now_end - run.now_begin) {
                const auto first = slots.begin() + static_cast<std::ptrdiff_t>(run.before_begin);
                slots.erase(first, first + static_cast<std::ptrdiff_t>(run.before_end - run.before_begin));
                slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(run.now_begin), run.now_end - run.now_begin,
                             nullptr);
            }
            // The rows change unless the run shows the same slots in the
            // same order.
            const std::size_t old_end = taken + (run.before_end - run.before_begin);
            std::size_t old_shown = taken;
            for (std::size_t p = run.now_begin; p < run.now_end; ++p) {
                const std::size_t k = old_slot_of.find(now.serial(p));
                if (k != cue::PositionsByKey::npos && !kept[k]) {
                    kept[k] = true;
                    // Copied rather than moved: the old slot is still needed for the comparison
                    // below. Its port is already counted, unlike that of a newly built slot.
                    slots[p] = old_slots[k];
                } else {
                    slots[p] = build(now[p]);
                    count_port(midi_port_uses_, slots[p], true);
                }
                // A cue without a row does not affect the published rows, so old A, none, B
                // against new A, B is no change.
                if (!slots[p]) continue;
                while (old_shown < old_end && !old_slots[old_shown]) ++old_shown;
                // The run shows more rows than it did before.
                if (old_shown == old_end) {
                    rows_changed = true;
                    continue;
                }
                // Slots are compared by identity, not by content: old A, B against new B, A
                // differs at the first step, and a newly built slot differs from the old one it
                // replaces.
                rows_changed |= old_slots[old_shown++] != slots[p];
            }
            while (old_shown < old_end) rows_changed |= old_slots[old_shown++] != nullptr;
            // Moves on to where the next run's slots begin in `old_slots`.
            taken += run.before_end - run.before_begin;
        }
        for (std::size_t k = 0; k < old_slots.size(); ++k) {
            if (!kept[k]) count_port(midi_port_uses_, old_slots[k], false);
        }
        // A GO's sends only rebuild the rows of the cues that sent: those rows
        // are kept apart, so the published rows take just them.
        std::vector<std::size_t> in_place;
        // Patching needs the other rows to stay where they are, so a changed run or a stale kind
        // rules it out from the start.
        bool only_in_place = runs.empty() && stale_kinds_.empty();
        for (const cue::CueId& id : health_touched_) {
            const std::size_t p = list.position_of(id);
            // Skips a cue that is no longer in the list and one that shows no row.
            if (p >= now.size() || !slots[p]) continue;
            HealthSlot slot = build(now[p]);
            if (slot)
                in_place.push_back(p);
            else
                only_in_place = false;
            rows_changed |= replace_slot(p, std::move(slot));
        }
        if (only_in_place && rows_changed) rows_replaced_ = std::move(in_place);
        if (!stale_kinds_.empty()) {
            for (std::size_t p = 0; p < now.size(); ++p) {
                if (std::ranges::find(stale_kinds_, now[p].cue_type) != stale_kinds_.end())
                    rows_changed |= replace_slot(p, build(now[p]));
            }
        }
    }
    health_built_for(list);
    return rows_changed;
}

// Must come last in an update: it clears the marks the update worked from and takes the version
// and records that health_current and the next comparison go by.
void ControlSenders::health_built_for(const cue::CueList& list) {
    health_touched_.clear();
    stale_kinds_.clear();
    // A list no MIDI cue wants any more is dropped: the next cue that wants
    // one gets a fresh listing, not an old one.
    midi_endpoints_wanted_ = !midi_port_uses_.empty();
    if (!midi_endpoints_wanted_) midi_endpoints_.reset();
    health_cues_version_ = list.version();
    health_records_ = list.cues();
    health_stale_ = false;
}

std::vector<ExternalCueHealthEntry> ControlSenders::health_rows() const {
    std::vector<ExternalCueHealthEntry> rows;
    for (const HealthSlot& slot : health_slots_)
        if (slot) rows.push_back(slot->row);
    return rows;
}

// False tells the caller to take the rows whole. The positions are used up either way, so a second
// call without a refresh between returns false.
bool ControlSenders::patch_health_rows(std::vector<ExternalCueHealthEntry>& rows) {
    if (!rows_replaced_) return false;
    std::vector<std::size_t> positions = std::move(*rows_replaced_);
    rows_replaced_.reset();
    // Ascending order lets one pass over the slots count the rows. With positions 0 and 3 and slot
    // 1 empty, position 0 is row 0 and position 3 is row 2, after the rows of slots 0 and 2.
    std::ranges::sort(positions);
    // Each row's place among the rows: the slots with a row before its own.
    std::vector<std::pair<std::size_t, const HealthSlot*>> places;
    places.reserve(positions.size());
    std::size_t row = 0;
    std::size_t p = 0;
    for (const std::size_t position : positions) {
        for (; p < position; ++p)
            if (health_slots_[p]) ++row;
        const HealthSlot& slot = health_slots_[position];
        // Rows other than the ones last taken: they are taken whole.
        if (!slot || row >= rows.size() || rows[row].cue_id != slot->row.cue_id) return false;
        places.emplace_back(row, &slot);
    }
    // Written only after every place has been checked, so a refusal above leaves `rows` untouched.
    for (const auto& [at, slot] : places) rows[at] = (*slot)->row;
    return true;
}

// The prepared rows are given out once; later calls build them from the slots.
std::vector<ExternalCueHealthEntry> ControlSenders::take_health_rows() {
    if (!rows_taken_in_) return health_rows();
    std::vector<ExternalCueHealthEntry> rows = std::move(*rows_taken_in_);
    rows_taken_in_.reset();
    return rows;
}

// Asks for the ports used by cues together with those named in the profiles. A port found in both
// is passed twice.
void ControlSenders::keep_midi_ports_open(const std::vector<cue::MidiOutputProfile>& profiles) const {
    if (!midi_) return;
    std::vector<std::string> ports;
    for (const auto& [port, uses] : midi_port_uses_) ports.push_back(port);
    for (const auto& profile : profiles)
        if (!profile.output_id.empty()) ports.push_back(profile.output_id);
    midi_->keep_open(std::move(ports));
}

void ControlSenders::take_midi_listing() {
    if (!midi_output_watch_) return;
    std::optional<std::vector<MidiOutputEndpoint>> listed = midi_output_watch_->take();
    // A list nobody wants any more is dropped.
    if (!listed || !midi_endpoints_wanted_) return;
    // An unchanged listing stops here, so listing the ports again does not rebuild the MIDI cues'
    // health each time.
    if (midi_endpoints_ == listed) return;
    midi_endpoints_ = std::move(listed);
    mark_health_stale(cue::CueType::midi);
}

std::shared_ptr<const void> ControlSenders::hold_midi_output_watch_wakes() {
    return midi_output_watch_ ? midi_output_watch_->hold_wakes() : nullptr;
}

// Asks the watch (made on first use) for a listing; none while one is under
// way or not yet applied.
void ControlSenders::ask_for_midi_listing(const std::shared_ptr<MidiOutputLister>& lister) {
    // The lister counts only when the watch is made; one passed later is not used.
    if (!midi_output_watch_) midi_output_watch_ = std::make_shared<MidiOutputWatch>(lister);
    (void)midi_output_watch_->request();
}

const std::vector<MidiOutputEndpoint>& ControlSenders::listed_midi_outputs(
    const std::shared_ptr<MidiOutputLister>& lister) {
    // Static, because a reference to it is returned and must outlive the call.
    static const std::vector<MidiOutputEndpoint> kNotListedYet;
    if (!midi_endpoints_) {
        if (!lister) {
            // Without a lister the empty list is kept as the answer, so the state is "listed, no
            // ports" rather than "not listed yet".
            midi_endpoints_.emplace();
        } else {
            if (midi_output_watch_) (void)midi_output_watch_->take();  // an unwanted old list
            ask_for_midi_listing(lister);
            // The caller sees no ports for now; when take_midi_listing brings the real list, it
            // marks the MIDI cues stale and their health is built again.
            return kNotListedYet;
        }
    }
    return *midi_endpoints_;
}

void ControlSenders::relist_midi_outputs(const std::shared_ptr<MidiOutputLister>& lister) {
    if (!midi_endpoints_wanted_ || !lister) return;
    // A finished listing is applied first, since the watch accepts no new request while one waits
    // to be taken.
    take_midi_listing();
    ask_for_midi_listing(lister);
}

}  // namespace tiberlin::core
