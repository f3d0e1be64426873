#include "template/dependency.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::templates::DependencyItem)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::templates::DependencySummary)
