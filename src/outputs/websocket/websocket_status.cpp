/*
 * Instantiates the status record's JSON code here, so files including the header need not.
 */
#include "outputs/websocket/websocket_status.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::websocket::WebSocketStatus)
