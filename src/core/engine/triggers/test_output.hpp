#pragma once
// The one-off output test of a marker's trigger mapping, and the HTTP
// requests of one-off tests, which wait on the network away from the engine
// lock.

#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "outputs/http/request_thread.hpp"
#include "triggers/trigger_test_output.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace tiberlin::cue {
struct CueId;
}

namespace tiberlin::core {

class Engine;
struct EngineEnvironment;

// Queues the request on the engine's HTTP request service and returns at
// once; the request's one result arrives on the channel returned.
util::Receiver<outputs::http::HttpRequestResult> send_http_in_background(EngineEnvironment& environment,
                                                                         outputs::http::HttpRequest request);

// Waits for that result, on a thread that holds no engine lock. Once `stop`
// is requested the wait ends with "HTTP request failed: cancelled at
// shutdown", as the service itself answers at shutdown.
outputs::http::HttpRequestResult await_http_result(util::Receiver<outputs::http::HttpRequestResult>& result,
                                                   const std::stop_token& stop);

// A test whose target waits on the network (an HTTP target): its request is
// on its way; finish_trigger_output_test reads its result.
struct TriggerOutputTestWait {
    util::Receiver<outputs::http::HttpRequestResult> response;
    std::string family;
};
using TriggerOutputTestStart = std::variant<triggers::TriggerTestOutputResult, TriggerOutputTestWait>;

// Performs the output side of the mapping's target once ("Show is locked",
// "Cue not found", "Marker not found", "Mapping not found"); every refusal
// and failed send of the target itself is a result, not an error. Only
// marker mappings are found, never the project's control mappings. An HTTP
// target's request is only sent off: its result is the wait's.
Result<TriggerOutputTestStart> start_trigger_output_test(Engine& engine, const cue::CueId& cue_id,
                                                         std::string_view marker_id, std::string_view mapping_id);

// The result of a test that waited, once its response (or failure) is in.
triggers::TriggerTestOutputResult finish_trigger_output_test(outputs::http::HttpRequestResult response,
                                                             std::string family);

}  // namespace tiberlin::core
