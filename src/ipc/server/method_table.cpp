/*
 * Flattens the method families into one name index and one ordered row list, built on first use
 * and constant afterwards.
 */
#include "ipc/server/method_table.hpp"

#include "ipc/server/methods.hpp"

namespace tiberlin::ipc::server {

MethodTable::MethodTable(std::initializer_list<MethodFamily> families) {
    for (const MethodFamily& family : families) {
        for (const Method& method : family) {
            // `emplace` leaves an existing entry alone, so a later row with the same name enters
            // neither the index nor `rows_`.
            if (!by_name_.emplace(method.name, &method).second) {
                duplicates_.push_back(method.name);
                continue;
            }
            rows_.push_back(&method);
        }
    }
}

const Method* MethodTable::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

const MethodTable& method_table() {
    // List order matters: it sets the order of `rows()` and which family wins a repeated name.
    static const MethodTable table{
        engine_methods(),
        variable_methods(),
        cue_methods(),
        cue_playback_methods(),
        project_methods(),
        media_methods(),
        timecode_methods(),
        template_methods(),
        audio_methods(),
        preflight_methods(),
        output_methods(),
        analysis_methods(),
        trigger_methods(),
    };
    return table;
}

}  // namespace tiberlin::ipc::server
