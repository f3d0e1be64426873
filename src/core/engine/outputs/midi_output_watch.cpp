#include "core/engine/outputs/midi_output_watch.hpp"

#include <utility>

namespace tiberlin::core {

MidiOutputWatch::MidiOutputWatch(std::shared_ptr<MidiOutputLister> lister)
    // The lister does not throw: a failure gives an empty list.
    : LookWatch([lister = std::move(lister)](std::monostate) { return lister->list_midi_output_endpoints(); }) {}

}  // namespace tiberlin::core
