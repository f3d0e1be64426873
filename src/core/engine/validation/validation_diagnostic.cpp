#include "core/engine/validation/validation_diagnostic.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::core::ValidationDiagnostic)
