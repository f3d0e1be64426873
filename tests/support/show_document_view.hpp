#pragma once
// Inside access to the show document for the tests and benchmarks that set
// up what no operation sets alone (a mapping or a setting changed in place,
// without the journal and refresh an engine edit brings) or must force the
// rows to be built again.

#include <optional>
#include <vector>

#include "core/engine/show/show_document.hpp"

namespace tiberlin::core {

struct ShowDocumentTestView {
    static bool rows_stale(const ShowDocument& show) { return show.rows_stale_; }
    static void mark_rows_stale(ShowDocument& show) { show.rows_stale_ = true; }

    static std::vector<triggers::TriggerMapping>& control_mappings(ShowDocument& show) {
        return show.control_mappings_;
    }
    static triggers::TriggerInputConfig& trigger_input_config(ShowDocument& show) {
        return show.trigger_input_config_;
    }
    // Changed in place by the caller: its stamp moves now.
    static timecode::TimecodeConfig& timecode_config(ShowDocument& show) {
        show.timecode_config_stamp_.touch();
        return show.timecode_config_;
    }
    static std::optional<project::ProjectMetadata>& project_metadata(ShowDocument& show) {
        return show.project_metadata_;
    }
    static output::OutputRegistry& output_registry(ShowDocument& show) { return show.output_registry_; }
    static std::optional<util::MonoTime>& last_autosave_at(ShowDocument& show) { return show.last_autosave_at_; }
};

}  // namespace tiberlin::core
