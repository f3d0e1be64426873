/*
 * Tries one connection to the PulseAudio server on a private main loop and reports whether it
 * became ready in time. The calling thread drives the loop itself and blocks until there is an
 * answer, an error or the deadline. On macOS the result is false without a try.
 */
#include "platform/devio/pulse_probe.hpp"

#if !defined(__APPLE__)
#include <pulse/context.h>
#include <pulse/mainloop.h>
#endif

#include <algorithm>
#include <cstdint>

namespace tiberlin::platform::devio {

bool pulse_server_answers(std::chrono::milliseconds limit) {
#if defined(__APPLE__)
    (void)limit;
    return false;
#else
    using Clock = std::chrono::steady_clock;
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tiberlin probe");
    bool answered = false;
    if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            // Checked before the deadline, so a connection completed by the last pass still
            // counts.
            if (state == PA_CONTEXT_READY) {
                answered = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            // The wait is in microseconds; capping it at one second keeps the cast to int in
            // range, and the loop simply goes round again.
            if (pa_mainloop_prepare(loop, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000))) < 0) break;
            if (pa_mainloop_poll(loop) < 0) break;
            if (pa_mainloop_dispatch(loop) < 0) break;
        }
        pa_context_disconnect(context);
    }
    // The context uses the loop's API, so it is released before the loop is freed.
    if (context != nullptr) pa_context_unref(context);
    pa_mainloop_free(loop);
    return answered;
#endif
}

}  // namespace tiberlin::platform::devio
