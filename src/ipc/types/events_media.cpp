#include "ipc/types/events_media.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CueReadinessChanged)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::AudioMetersUpdated)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::OutputConfigured)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CuePreviewStarted)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CuePreviewPaused)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CuePreviewResumed)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CuePreviewStopped)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CuePreviewFadeOutStarted)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CuePreviewSeeked)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CueMediaLoaded)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CueMediaError)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CueMediaReady)
