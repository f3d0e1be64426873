#include "triggers/trigger_inbox_candidate.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerInboxCandidate)
