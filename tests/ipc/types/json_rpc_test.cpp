// Reading request lines strictly and writing replies and notifications as
// compact lines.

#include "ipc/types/json_rpc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "json/value.hpp"

namespace tiberlin::ipc {
namespace {

// One accepted line and the parts it must yield. A missing id and an id of null both give
// std::nullopt, and missing params give a null value, so these results cannot tell a member left
// out from one that is null.
struct Accepted {
    std::string line;
    std::string jsonrpc;
    std::optional<std::uint64_t> id;
    std::string method;
    std::string params;  // compact text of the params value
};

TEST(JsonRpcRequestReading, AcceptsObjectAndArrayForms) {
    const Accepted cases[] = {
        // Any version text; the largest id.
        {R"({"jsonrpc":"1.0","id":18446744073709551615,"method":"engine.ping","params":[1]})", "1.0",
         std::numeric_limits<std::uint64_t>::max(), "engine.ping", "[1]"},
        // Members in any order; missing id and params.
        {R"({"method":"engine.ping","jsonrpc":"2.0"})", "2.0", std::nullopt, "engine.ping", "null"},
        {R"({"jsonrpc":"2.0","id":null,"method":"m"})", "2.0", std::nullopt, "m", "null"},
        // Unknown members are ignored, whatever they hold.
        {R"({"jsonrpc":"2.0","id":1,"method":"m","extra":{"deep":[1,{"x":null}]},"id2":"x"})", "2.0", 1, "m", "null"},
        // White space around the value.
        {" \t{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"m\"}  \r\n", "2.0", 2, "m", "null"},
        // Array form: three or four elements.
        {R"(["2.0",6,"engine.ping"])", "2.0", 6, "engine.ping", "null"},
        {R"(["2.0",null,"m",{"b":1,"a":[]}])", "2.0", std::nullopt, "m", R"({"a":[],"b":1})"},
        // Inside params a repeated member: the last one wins.
        {R"({"jsonrpc":"2.0","id":3,"method":"m","params":{"a":1,"b":{"c":1,"c":2},"a":3}})", "2.0", 3, "m",
         R"({"a":3,"b":{"c":2}})"},
    };
    for (const auto& c : cases) {
        auto r = parse_request(c.line);
        // A fatal check, since the lines after it read through r. It ends the whole test, so later
        // rows are not tried after a refusal.
        ASSERT_TRUE(r.has_value()) << c.line << ": " << r.error();
        EXPECT_EQ(r->jsonrpc, c.jsonrpc) << c.line;
        EXPECT_EQ(r->id, c.id) << c.line;
        EXPECT_EQ(r->method, c.method) << c.line;
        // params is compared as text, and dump writes names in ascending order without blanks: the
        // input {"b":1,"a":[]} is therefore expected as {"a":[],"b":1}.
        EXPECT_EQ(json::dump(r->params), c.params) << c.line;
    }
}

TEST(JsonRpcRequestReading, RefusesMalformedLines) {
    // 200 levels of nesting are more than the reader takes, while the next test shows that 100 are
    // accepted. The envelope object adds a level of its own to both.
    const std::string deep_params = std::string(200, '[') + std::string(200, ']');
    const std::string cases[] = {
        // Ids that are not null or an unsigned 64-bit integer.
        R"({"jsonrpc":"2.0","id":"1","method":"m"})",
        R"({"jsonrpc":"2.0","id":1.0,"method":"m"})",
        R"({"jsonrpc":"2.0","id":-1,"method":"m"})",
        R"({"jsonrpc":"2.0","id":-0,"method":"m"})",
        R"({"jsonrpc":"2.0","id":1e2,"method":"m"})",
        R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"m"})",
        R"({"jsonrpc":"2.0","id":true,"method":"m"})",
        R"(["2.0","6","m"])",
        // A repeated envelope member, whichever it is.
        R"({"jsonrpc":"2.0","id":1,"id":2,"method":"m"})",
        R"({"jsonrpc":"2.0","id":1,"method":"m","method":"m"})",
        R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":1,"method":"m"})",
        R"({"jsonrpc":"2.0","id":1,"method":"m","params":1,"params":2})",
        // Missing or mistyped required members.
        R"({"jsonrpc":"2.0","id":1})",
        R"({"id":1,"method":"m"})",
        R"({"jsonrpc":"2.0","id":1,"method":5})",
        R"({"jsonrpc":2.0,"id":1,"method":"m"})",
        // Arrays of the wrong length, and batches.
        R"(["2.0",1])",
        R"(["2.0",1,"m",null,5])",
        R"([])",
        R"([{"jsonrpc":"2.0","id":1,"method":"m"}])",
        R"([{"jsonrpc":"2.0","id":1,"method":"m"},{"jsonrpc":"2.0","id":2,"method":"m"}])",
        // More than one value, or nothing that reads as one.
        R"({"jsonrpc":"2.0","id":1,"method":"m"} x)",
        R"({"jsonrpc":"2.0","id":1,"method":"m"}{"jsonrpc":"2.0","id":2,"method":"m"})",
        R"({"jsonrpc":"2.0","id":1,"method":"m")",
        "",
        "   ",
        R"("engine.ping")",
        "null",
        "42",
        // Nesting beyond the reader's depth limit.
        R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + deep_params + "}",
    };
    for (const auto& line : cases) {
        auto r = parse_request(line);
        EXPECT_FALSE(r.has_value()) << "accepted: " << line;
        // The check above does not end the test, so an accepted line still gets here, where it has
        // no error to read. Of a refused line only a non-empty message is asked; its wording is
        // not fixed.
        if (!r) {
            EXPECT_FALSE(r.error().empty()) << line;
        }
    }
}

TEST(JsonRpcRequestReading, ModeratelyNestedParamsRead) {
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    auto r = parse_request(R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + nested + "}");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(json::dump(r->params), nested);
}

TEST(JsonRpcWriting, RepliesKeepTheirEnvelopeOrder) {
    EXPECT_EQ(to_line(JsonRpcResponse::success(1, json::Value())), R"({"jsonrpc":"2.0","id":1,"result":null})");
    // Envelope members come in the order jsonrpc, id, then result or error, not by name. The last
    // member of the error is an empty optional and is left out, unlike the empty optionals of
    // events, which are written as null.
    EXPECT_EQ(to_line(JsonRpcResponse{
                  "2.0", 3, std::nullopt,
                  JsonRpcError{error_code::method_not_found, "Method not found: Engine.Ping", std::nullopt}}),
              R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: Engine.Ping"}})");
    // The largest id comes back digit for digit; a detour through a double would round it to
    // 18446744073709551616.
    EXPECT_EQ(to_line(JsonRpcResponse::failure(std::numeric_limits<std::uint64_t>::max(), error_code::show_locked,
                                               "Show is locked")),
              R"({"jsonrpc":"2.0","id":18446744073709551615,"error":{"code":-32001,"message":"Show is locked"}})");
}

TEST(JsonRpcWriting, ResultsAndParamsAreWrittenWithAscendingNames) {
    json::Value result = json::Value::object({{"zeta", 1}, {"alpha", json::Value::object({{"b", true}, {"a", 0.5}})}});
    EXPECT_EQ(to_line(JsonRpcResponse::success(7, result)),
              R"({"jsonrpc":"2.0","id":7,"result":{"alpha":{"a":0.5,"b":true},"zeta":1}})");

    JsonRpcNotification n;
    n.method = "event";
    n.params = json::Value::object({{"type", "engine_ready"}, {"a", json::Value::array({1, "x"})}});
    const OutgoingMessage message = n;
    EXPECT_EQ(to_line(message), R"({"jsonrpc":"2.0","method":"event","params":{"a":[1,"x"],"type":"engine_ready"}})");
}

TEST(JsonRpcWriting, APreRenderedResultIsWrittenVerbatimInTheResultPlace) {
    const std::string text = R"({"alpha":{"a":0.5,"b":true},"list":[1,"x",null],"zeta":1})";
    // The comparison works because text is already in the form the writer would give: ascending
    // names and no blanks. A pre-rendered result is not put in order later.
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value());
    JsonRpcResponse rendered = JsonRpcResponse::success_json(7, text);
    // The quote in the version text must be escaped by both ways of writing, so only the result is
    // taken over as it stands, not the envelope around it.
    rendered.jsonrpc = "2\"0";
    JsonRpcResponse built = JsonRpcResponse::success(7, *value);
    built.jsonrpc = "2\"0";
    EXPECT_EQ(to_line(rendered), to_line(built));
    EXPECT_EQ(to_line(OutgoingMessage(JsonRpcResponse::success_json(18446744073709551615u, "null"))),
              R"({"jsonrpc":"2.0","id":18446744073709551615,"result":null})");
}

TEST(JsonRpcWriting, PreRenderedParamsAreWrittenVerbatimInTheParamsPlace) {
    const std::string text = R"({"cue_id":"a","type":"cue_started"})";
    JsonRpcNotification rendered;
    rendered.jsonrpc = "2\"0";
    rendered.method = "ev\\ent";
    rendered.params_json = text;
    // built starts as a copy, then params_json is cleared so that its text can come only from the
    // params value. Left set, the comparison below would no longer put two different sources side
    // by side.
    JsonRpcNotification built = rendered;
    built.params_json.reset();
    built.params = json::parse(text).value();
    EXPECT_EQ(to_line(rendered), to_line(built));
    // The fixed text is needed too: the line above would also pass if both ways made the same
    // mistake.
    EXPECT_EQ(to_line(rendered), R"({"jsonrpc":"2\"0","method":"ev\\ent","params":{"cue_id":"a","type":"cue_started"}})");
}

TEST(JsonRpcWriting, AppendingALinePutsItsLineAfterWhatIsThere) {
    JsonRpcNotification params_json;
    params_json.method = "event";
    params_json.params_json = R"({"type":"engine_ready"})";
    JsonRpcNotification params_value;
    params_value.method = "event";
    params_value.params = json::Value::object({{"type", "engine_ready"}});
    JsonRpcNotification lines;
    // written_lines holds lines that are already complete, here two joined by a line break, so
    // neither method nor params is filled in.
    lines.written_lines = "{\"first\":1}\n{\"second\":2}";
    const OutgoingMessage messages[] = {
        JsonRpcResponse::success(1, json::Value("pong")),
        JsonRpcResponse::success_json(2, R"({"a":1})"),
        JsonRpcResponse::failure(3, error_code::engine_error, "No cues in show"),
        params_json,
        params_value,
        lines,
    };
    for (const OutgoingMessage& message : messages) {
        // Starting from text that is not empty shows that append_line keeps it and puts nothing in
        // between. to_line serves as the reference, so both must also agree on how the line ends.
        std::string out = "before\n";
        append_line(out, message);
        EXPECT_EQ(out, "before\n" + to_line(message));
    }
}

TEST(JsonRpcWriting, TextIsUtf8WithControlCharactersEscaped) {
    const OutgoingMessage message = JsonRpcResponse::success(2, json::Value("Bühne \"A\"\n\x01"));
    EXPECT_EQ(to_line(message), "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":\"Bühne \\\"A\\\"\\n\\u0001\"}");
}

TEST(JsonRpcWriting, NonFiniteNumbersAreWrittenAsNull) {
    // NaN becomes null in its own place, so the array keeps three elements, and negative zero
    // keeps its sign.
    json::Value result = json::Value::array({std::numeric_limits<double>::quiet_NaN(), 1.5, -0.0});
    EXPECT_EQ(to_line(JsonRpcResponse::success(4, result)), R"({"jsonrpc":"2.0","id":4,"result":[null,1.5,-0.0]})");
}

}  // namespace
}  // namespace tiberlin::ipc
