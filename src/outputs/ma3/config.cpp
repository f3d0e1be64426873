#include "outputs/ma3/config.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::ma3::Ma3Config)
