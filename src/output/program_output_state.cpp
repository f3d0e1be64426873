#include "output/program_output_state.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::VideoSeekRequest)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::OutputOverlay)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::ProgramVisualVideoState)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::ProgramVisualEntry)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::ProgramOutputState)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::output::CommissioningOutputState)
