#include "ipc/types/events_analysis.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::WaveformReady)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::WaveformError)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::BeatGridAnalysisStarted)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::BeatGridAnalysisComplete)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::BeatGridAnalysisFailed)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::BeatGridAnalysisCancelled)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::FirstBeatAnalysisStarted)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::FirstBeatAnalysisComplete)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::FirstBeatAnalysisFailed)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::FirstBeatAnalysisCancelled)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::AudioAnalysisProgress)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::AudioAnalysisComplete)
