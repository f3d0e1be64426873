#include "variables/logs.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::variables::RuntimeActionAuditEntry)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::variables::FlowDecisionEntry)
