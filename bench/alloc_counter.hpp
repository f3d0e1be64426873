#pragma once
// Counts heap bytes allocated by the benchmark process, so a benchmark can
// report memory held per record.

#include <cstddef>

namespace tiberlin::bench {

std::size_t allocated_bytes();

}  // namespace tiberlin::bench
