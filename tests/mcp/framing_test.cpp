// The wire as a client sees it: both framings, byte-exact envelopes, replies in the framing of
// their request, what is skipped, what is answered with an error and what ends the server.
#include <gtest/gtest.h>

#include <ostream>

#include "mcp/mcp_process.hpp"
#include "support/temp_home.hpp"

namespace tessary::testing {
namespace {

// Expected at the head of standard error in every wire case. The comparison is exact, so a change
// of version or owner text, or one stray log line, fails the whole suite.
const std::string kStarted = "tessary-mcp v1.16.0 started (owner: LOCAL_ANONYMOUS)\n";
// This body is 40 bytes long, which is the number the cases with a hand-written Content-Length
// rely on. Changing the text means changing those headers too.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Members come back in alphabetical order (id, jsonrpc, result), not in the order of the request.
// The text is 36 bytes long, the length the expected reply headers spell out.
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// The length counts the bytes of the body alone, so neither the blank line nor a newline is part
// of it. Nothing follows the body: the next message starts directly after its last byte.
std::string framed(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One run of the server: everything it is sent, and everything it must produce before it ends.
// Cases that end normally and quietly leave out the last two members and get exit code 0 and no
// further error text.
struct WireCase {
  const char* name;
  // Sent in one go and followed by end of input, so a last line may lack its newline and still has
  // to be answered.
  std::string input;
  // The whole of standard output, framing included. An empty string therefore asserts that nothing
  // at all was answered.
  std::string output;
  int exit_code = 0;
  std::string error_after_start;  // standard error after the start-up line
};

// Test listings show the case name rather than the bytes of the case.
void PrintTo(const WireCase& value, std::ostream* out) { *out << value.name; }

// Gives every case its own home and a migrated database. The member is constructed before SetUp
// runs, so the database is created with the home already in place.
class WireTest : public ::testing::TestWithParam<WireCase> {
 protected:
  TempHome home_;
  // Runs before the test body, and so before the server is started there.
  void SetUp() override { create_app_database(); }
};

// All input is written before any output is read. A case must therefore keep its replies small
// enough for the output pipe: a server blocked on a full pipe stops reading, and send would then
// wait for it without end. When the server ends early, send gives up quietly and the three checks
// show what happened.
TEST_P(WireTest, AnswersExactly) {
  const WireCase& wire = GetParam();
  McpProcess server;
  server.send(wire.input);
  auto ending = server.finish();
  // Nothing was read earlier, so the rest of the output is all of it.
  EXPECT_EQ(ending.rest_of_output, wire.output);
  EXPECT_EQ(ending.exit_code, wire.exit_code);
  // The start-up line is joined with the text of the case, so an unexpected warning fails the test
  // even when the replies are right.
  EXPECT_EQ(ending.error_output, kStarted + wire.error_after_start);
}

// The error member sorts before id, so unlike a result this envelope does not begin with the id.
// The id 7 is that of the request in the case that uses it.
const std::string kMethodNotFoundFooBar =
    R"({"error":{"code":-32601,"message":"Method not found: foo/bar"},"id":7,"jsonrpc":"2.0"})";
// A message that cannot be parsed yields no id to return, hence null, even where the bad text
// visibly contains one, as in a ping with trailing words.
const std::string kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

// Parse errors keep the server running, so those cases mostly add a good ping to prove it; errors
// in the length or size end it with code 1. The limit is 16 * 1024 * 1024 = 16777216 bytes: the
// oversize header asks for one more, and the oversize line holds 13 + 16777216 + 2 bytes before
// its newline. Of duplicate members the last one counts, so ids 1 and 2 answer as 2. An id that is
// an object is returned with its keys sorted, while numbers and strings keep their spelling.
INSTANTIATE_TEST_SUITE_P(
    Framing, WireTest,
    ::testing::Values(
        WireCase{"PingOnALine", kPing + "\n", kPong + "\n"},
        WireCase{"PingWithContentLength", framed(kPing), "Content-Length: 36\r\n\r\n" + kPong},
        WireCase{"MixedFramingsFollowEachRequest", kPing + "\n" + framed(kPing) + kPing + "\n",
                 kPong + "\nContent-Length: 36\r\n\r\n" + kPong + kPong + "\n"},
        WireCase{"OtherHeaderLinesAreSkipped", "Content-Length: 40\r\nContent-Type: application/json\r\n\r\n" + kPing,
                 "Content-Length: 36\r\n\r\n" + kPong},
        WireCase{"PlusSignAndSpacesInLength", "Content-Length:  +40 \r\n\r\n" + kPing,
                 "Content-Length: 36\r\n\r\n" + kPong},
        WireCase{"BlankAndForeignLinesAreSkipped", "\n   \nhello\n" + kPing + "\n", kPong + "\n"},
        WireCase{"LowerCaseHeaderIsNotAHeader", "content-length: 10\n" + kPing + "\n", kPong + "\n"},
        WireCase{"LineWithoutNewlineAtEnd", kPing, kPong + "\n"},
        WireCase{"InitializedNotificationIsNeverAnswered",
                 R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})"
                 "\n",
                 ""},
        WireCase{"UnknownNotificationIsIgnored",
                 R"({"jsonrpc":"2.0","method":"foo/bar"})"
                 "\n",
                 ""},
        WireCase{"UnknownMethodWithId",
                 R"({"jsonrpc":"2.0","id":7,"method":"foo/bar"})"
                 "\n",
                 kMethodNotFoundFooBar + "\n"},
        WireCase{"MethodThatIsNotAString",
                 R"({"id":"x","method":5})"
                 "\n",
                 R"({"error":{"code":-32601,"message":"Method not found: "},"id":"x","jsonrpc":"2.0"})"
                 "\n"},
        WireCase{"NonObjectRequestIsIgnored", "[1,2]\n{\"id\":2}\n",
                 R"({"error":{"code":-32601,"message":"Method not found: "},"id":2,"jsonrpc":"2.0"})"
                 "\n"},
        WireCase{"IdIsEchoedUnchanged",
                 R"({"id":{"b":[1,2.5],"a":"x"},"method":"ping"})"
                 "\n",
                 R"({"id":{"a":"x","b":[1,2.5]},"jsonrpc":"2.0","result":{}})"
                 "\n"},
        WireCase{"PingWithoutIdIsStillAnswered",
                 R"({"method":"ping"})"
                 "\n",
                 R"({"id":null,"jsonrpc":"2.0","result":{}})"
                 "\n"},
        WireCase{"BadJsonLineIsAnsweredAndTheLoopGoesOn", "{not json\n" + kPing + "\n",
                 kParseError + "\n" + kPong + "\n"},
        WireCase{"TextAfterTheObjectIsAParseError", kPing + " trailing\n" + kPing + "\n",
                 kParseError + "\n" + kPong + "\n"},
        WireCase{"InvalidUtf8LineIsAParseError", "{\"id\":1,\"method\":\"p\xff\"}\n" + kPing + "\n",
                 kParseError + "\n" + kPong + "\n"},
        WireCase{
            "DeepNestingIsAParseError",
            "{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"method\":\"ping\"}\n" + kPing + "\n",
            kParseError + "\n" + kPong + "\n"},
        WireCase{"EmptyBodyIsAParseErrorInItsFraming", "Content-Length: 0\r\n\r\n" + kPing + "\n",
                 framed(kParseError) + kPong + "\n"},
        WireCase{
            "UnknownToolIsAToolFailure",
            R"({"id":4,"method":"tools/call","params":{"name":"nope"}})"
            "\n",
            R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"Error: Unknown tool: nope","type":"text"}],"isError":true}})"
            "\n"},
        WireCase{
            "MissingToolName",
            R"({"id":4,"method":"tools/call"})"
            "\n",
            R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"Error: Unknown tool: ","type":"text"}],"isError":true}})"
            "\n"},
        WireCase{
            "ToolWithoutArguments",
            R"({"id":5,"method":"tools/call","params":{"name":"delete_schedule"}})"
            "\n"
            R"({"id":6,"method":"tools/call","params":{"name":"list_schedules"}})"
            "\n",
            R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"Error: Missing required field: id","type":"text"}],"isError":true}})"
            "\n"
            R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}]}})"
            "\n"},
        WireCase{"IdsAreEchoedAsTheRequestWroteThem",
                 R"({"jsonrpc":"2.0","id":-0,"method":"ping"})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":1e2,"method":"ping"})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":-123456789012345678,"method":"ping"})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":1234567890123456789,"method":"ping"})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":99999999999999999999,"method":"ping"})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":"a\"b\/c\u0041","method":"ping"})"
                 "\n"
                 "{\"jsonrpc\":\"2.0\",\"id\":\"\xC3\xA9~ \",\"method\":\"ping\"}\n"
                 R"({"id":true,"method":"ping"})"
                 "\n",
                 R"({"id":-0,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":1.0,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":1e2,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":-123456789012345678,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":1234567890123456789,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":99999999999999999999,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":"a\"b\/c\u0041","jsonrpc":"2.0","result":{}})"
                 "\n"
                 "{\"id\":\"\xC3\xA9~ \",\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                 R"({"id":true,"jsonrpc":"2.0","result":{}})"
                 "\n"},
        WireCase{"PingInUnusualShapes",
                 R"({"jsonrpc":"2.0","id":5,"method":"pin\u0067"})"
                 "\n"
                 R"({"id":1,"id":2,"method":"ping"})"
                 "\n"
                 R"({"id":1,"method":"ping","method":"foo"})"
                 "\n"
                 R"({"jsonrpc":2,"id":3,"method":"ping"})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{}})"
                 "\n"
                 R"({"jsonrpc":"2.0","ID":4,"method":"ping"})"
                 "\n"
                 " \t{ \"id\" : 6 ,\"method\":\"ping\" } \t\n" +
                     framed("\r\n{\"id\":\"h\",\n\"method\":\"ping\"}\r\n"),
                 R"({"id":5,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":2,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"error":{"code":-32601,"message":"Method not found: foo"},"id":1,"jsonrpc":"2.0"})"
                 "\n"
                 R"({"id":3,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":4,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":null,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"({"id":6,"jsonrpc":"2.0","result":{}})"
                 "\n"
                 R"(Content-Length: 38)"
                 "\r\n\r\n"
                 R"({"id":"h","jsonrpc":"2.0","result":{}})"},
        WireCase{"NearlyAPingIsAParseError",
                 R"({"id":007,"method":"ping"})"
                 "\n"
                 "{\"id\":\"a\tb\",\"method\":\"ping\"}\n"
                 R"({"id":4,"method":"ping",})"
                 "\n"
                 R"({"id":7,"method":"ping"}})"
                 "\n"
                 R"({"id":-,"method":"ping"})"
                 "\n"
                 R"({"id":8,"method":"ping")"
                 "\n",
                 kParseError + "\n" + kParseError + "\n" + kParseError + "\n" + kParseError + "\n" + kParseError +
                     "\n" + kParseError + "\n"},
        WireCase{"BadLengthEndsTheServer", kPing + "\nContent-Length: abc\r\n\r\n" + kPing, kPong + "\n", 1,
                 "tessary-mcp: read error: invalid Content-Length: \"abc\"\n"},
        WireCase{"EmptyLengthEndsTheServer", "Content-Length:\r\n\r\n", "", 1,
                 "tessary-mcp: read error: invalid Content-Length: \"\"\n"},
        WireCase{"NegativeLengthEndsTheServer", "Content-Length: -4\r\n\r\n", "", 1,
                 "tessary-mcp: read error: invalid Content-Length: \"-4\"\n"},
        WireCase{"ShortBodyEndsTheServer", "Content-Length: 40\r\n\r\n{\"id\"", "", 1,
                 "tessary-mcp: read error: unexpected end of input: message body has 5 of 40 bytes\n"},
        WireCase{"OversizeLengthEndsTheServer", "Content-Length: 16777217\r\n\r\n{}", "", 1,
                 "tessary-mcp: read error: message larger than 16777216 bytes\n"},
        WireCase{"LengthBeyondTheMachineEndsTheServer", "Content-Length: 99999999999999999999999\r\n\r\n", "", 1,
                 "tessary-mcp: read error: invalid Content-Length: \"99999999999999999999999\"\n"},
        WireCase{"OversizeLineEndsTheServer", "{\"id\":1,\"x\":\"" + std::string(16 * 1024 * 1024, 'a') + "\"}\n", "",
                 1, "tessary-mcp: read error: message larger than 16777216 bytes\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// One framing to run the catalogue comparison in. The same ids go through both, since the reply
// has to match its request in either.
struct CatalogueCase {
  const char* name;
  McpFraming framing;
};

// Test listings show the case name rather than the bytes of the case.
void PrintTo(const CatalogueCase& value, std::ostream* out) { *out << value.name; }

// The server is started by the test body, after SetUp has prepared the database.
class CatalogueTest : public ::testing::TestWithParam<CatalogueCase> {
 protected:
  TempHome home_;
  void SetUp() override { create_app_database(); }
};

// A tools/list in its usual form is answered from its text; with a member more it takes the
// general way. Both must give the same bytes for every kind of id.
TEST_P(CatalogueTest, UsualAndGeneralFormsGetTheSameReply) {
  // One server takes all the requests in turn, so a reply that left bytes behind or changed some
  // state would upset the comparisons after it.
  McpProcess server;
  // These are pieces of JSON text, not values: the quotes of a string id belong to it, and the
  // last entry is the empty string as an id. Seven ids in two forms make fourteen requests per
  // framing.
  for (const std::string id : {"1", "-42", "0", "123456789012345678", R"("x")", R"("a b/c~")", R"("")"}) {
    SCOPED_TRACE(id);
    // The id is spliced in as it stands, with no spaces and in the order jsonrpc, id, method.
    const std::string usual = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list"})";
    // An empty params object changes nothing in the meaning of the request, only its text, so any
    // difference between the replies comes from the way it was handled.
    const std::string general = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list","params":{}})";
    const std::string usual_reply = server.exchange(usual, GetParam().framing);
    // The framing is already stripped by exchange, so this compares the bodies byte for byte.
    EXPECT_EQ(usual_reply, server.exchange(general, GetParam().framing));
    const Json reply = Json::parse(usual_reply);
    // Equal replies could still both be wrong, so one of them is also checked for its content.
    EXPECT_EQ(reply["id"], Json::parse(id));
    // Adding or removing a tool means changing this number.
    EXPECT_EQ(reply["result"]["tools"].size(), 8u);
  }
}

// The case name ends the test name, as in
// Framings/CatalogueTest.UsualAndGeneralFormsGetTheSameReply/Line, so one framing can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Framings, CatalogueTest,
                         ::testing::Values(CatalogueCase{"Line", McpFraming::line},
                                           CatalogueCase{"Header", McpFraming::header}),
                         [](const auto& test) { return std::string(test.param.name); });

// Not parameterised: one test walks through all pairs of id and method on a single server and
// relies on traces to tell them apart.
class IdTest : public ::testing::Test {
 protected:
  TempHome home_;
  void SetUp() override { create_app_database(); }
};

// Every reply carries the request's id exactly as the request wrote it, whatever the method.
TEST_F(IdTest, EchoesTheIdsOwnText) {
  McpProcess server;
  // Chosen so that a trip through a number type would show. The first is one below the smallest
  // signed 64-bit integer and the second one above the largest unsigned one; 1.50 could lose its
  // zero, 1e3 its exponent and -0 its sign. The escaped string would change if it were decoded and
  // written again.
  const std::string ids[] = {"-9223372036854775809", "18446744073709551616", "123456789012345678901234567890",
                             "9223372036854775807",  "1.50",                 "1e3",
                             "-0",                   "7",                    R"("\u00fc \"q\"")",
                             R"("x")"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    // Each entry is the method's value plus any members after it, and the closing brace is added
    // below. The second thus ends as "method":"tools/list","params":{}}.
    for (const std::string method : {R"("ping")", R"("tools/list","params":{})", R"("foo/bar")"}) {
      const std::string reply = server.exchange(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":)" + method + "}",
                                                McpFraming::line);
      // An unknown method gives an error envelope, where the error member comes first and the id
      // follows a comma. In a result the id opens the object.
      const std::string head = method == R"("foo/bar")" ? R"(,"id":)" : R"({"id":)";
      // Searches the text instead of parsing it, because 1.50 and 1.5 are equal once parsed. The
      // jsonrpc member after the id makes sure the id ends where it should.
      EXPECT_NE(reply.find(head + id + R"(,"jsonrpc":"2.0")"), std::string::npos) << reply;
    }
    // Here the id stands before jsonrpc, so the echo is also tested with another order of members.
    const std::string call = R"({"id":)" + id +
                             R"(,"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_executions","arguments":{"limit":1}}})";
    // Only the start is compared, as the rest depends on the tool. The comma matters: without it
    // an id of 7 would also accept a reply to 70.
    EXPECT_TRUE(server.exchange(call, McpFraming::line).starts_with(R"({"id":)" + id + ",")) << call;
  }
}

// What a client offers in initialize and the version it must be given in return.
struct VersionCase {
  const char* name;
  // Pasted directly after the method's value, so it is either empty or begins with a comma.
  std::string params;
  std::string answered;
};

// Test listings show the case name rather than the bytes of the case.
void PrintTo(const VersionCase& value, std::ostream* out) { *out << value.name; }

// Starts from the same prepared database as the other fixtures, with a new server for every
// version.
class InitializeTest : public ::testing::TestWithParam<VersionCase> {
 protected:
  TempHome home_;
  void SetUp() override { create_app_database(); }
};

// Reads the one reply and leaves the server running; the destructor of McpProcess ends it.
TEST_P(InitializeTest, NegotiatesTheProtocolVersion) {
  McpProcess server;
  server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize")" + GetParam().params + "}\n");
  // The expected text has no newline because read_line removes it. Name, version and capabilities
  // are compared too, so a release that changes the version has to change this line.
  EXPECT_EQ(server.read_line(), R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":")" +
                                    GetParam().answered + R"(","serverInfo":{"name":"Tessary","version":"1.16.0"}}})");
}

// A known version is returned as offered, even the oldest. An unknown date, the number 3 and
// missing params all get 2025-11-25 instead of an error, so a newer protocol version changes those
// three cases.
INSTANTIATE_TEST_SUITE_P(
    Versions, InitializeTest,
    ::testing::Values(VersionCase{"SupportedIsEchoed", R"(,"params":{"protocolVersion":"2025-03-26"})", "2025-03-26"},
                      VersionCase{"OldestSupported", R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
                      VersionCase{"UnknownGetsTheNewest", R"(,"params":{"protocolVersion":"1999-01-01"})",
                                  "2025-11-25"},
                      VersionCase{"NotAStringGetsTheNewest", R"(,"params":{"protocolVersion":3})", "2025-11-25"},
                      VersionCase{"NoParamsGetsTheNewest", "", "2025-11-25"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tessary::testing
