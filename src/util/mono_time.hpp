#pragma once
// The engine's monotonic instant, for headers that only pass it around.
// libstdc++'s <chrono> also brings its calendar and text parts (string
// streams and locales), which cost every file that includes such a header.

#if __has_include(<bits/chrono.h>)
#include <bits/chrono.h>
#else
#include <chrono>
#endif

namespace tiberlin::util {

using MonoTime = std::chrono::steady_clock::time_point;

}  // namespace tiberlin::util
