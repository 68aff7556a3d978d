// The page bridge and events through real WebKitGTK windows on a private X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app/startup_commands.hpp"
#include "gui_session.hpp"
#include "host/event_batches.hpp"
#include "host/host.hpp"
#include "support/temp_home.hpp"

namespace tessary::host {
namespace {

using nlohmann::json;
using testing::run_page_function;
using testing::run_until;

const char* kPermissions = R"({"windows": [
  {"label": "main", "commands": ["*"], "host": ["host:*"], "emit": ["*"],
   "receive": ["schedule-*", "terminal-output:*", "snippets-changed"]},
  {"label": "palette", "commands": ["search_snippets", "slow", "fast"], "host": ["host:emit"], "emit": ["snippets-changed"],
   "receive": ["schedule-started", "settings-changed"]},
  {"label": "toast-*", "commands": [], "host": [], "emit": [], "receive": ["snippets-changed"]},
  {"label": "tray-panel", "commands": [], "host": [], "emit": []}
]})";

const std::map<std::string, std::string> kPages = {
    {"/index.html", "<!doctype html><html><head><title>Main page</title></head><body>main</body></html>"},
    {"/palette.html",
     "<!doctype html><html><head><title>Palette page</title><script src=\"/assets/app.js\"></script>"
     "<link rel=\"modulepreload\" crossorigin href=\"/assets/chunk-5e6f7a8b.js\">"
     "<script type=\"module\" crossorigin src=\"/assets/entry-1a2b3c4d.js\"></script>"
     "<script>window.inlineRan = true;</script></head><body>palette</body></html>"},
    {"/assets/app.js", "window.externalRan = true;"},
    {"/assets/entry-1a2b3c4d.js",
     "import { base } from './chunk-5e6f7a8b.js';\n"
     "import('./chunk-5e6f7a8b.js').then((m) => { window.moduleValue = base + m.base; });"},
    {"/assets/chunk-5e6f7a8b.js", "export const base = 21;"},
    {"/frame.html", "<!doctype html><html><head><script src=\"/assets/frame.js\"></script></head><body></body></html>"},
    {"/assets/frame.js", "window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: 'get_tags'}));"},
};

// Sends one call and returns the reply object.
constexpr const char* kInvoke = "return await window.webkit.messageHandlers.tessary.postMessage(JSON.stringify(message));";
// Sends a call as the front end does (one JSON text asking for a text reply); returns the reply text.
constexpr const char* kInvokeText =
    "return await window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd, args: {}, replyAs: 'text'}));";
// Sends a call as one JSON text asking for an object reply; returns the reply as the page writes it.
constexpr const char* kInvokeObject =
    "return JSON.stringify(await window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd, args: {}})));";

// Records every delivered event in the page.
constexpr const char* kRecordEvents =
    "window.seen = []; window.__tessaryEmit = (name, payload) => window.seen.push({name, payload}); return true;";

class PageBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_gui_session(); }

  void SetUp() override {
    HostOptions options{assets_.table(), *PermissionTable::from_json(json::parse(kPermissions)),
                        "default-src 'self'; script-src 'self'", "1.16.0", false};
    host_ = std::make_unique<Host>(std::move(options));
  }
  void TearDown() override { host_.reset(); }

  WebKitWebView* open(const std::string& label, const std::string& url) {
    WindowSpec spec;
    spec.label = label;
    spec.url = url;
    spec.title = label;
    spec.width = 400;
    spec.height = 300;
    EXPECT_TRUE(host_->create_window(spec).has_value());
    WebKitWebView* view = host_->web_view(label);
    EXPECT_TRUE(testing::wait_for_page(view));
    return view;
  }

  json invoke(WebKitWebView* view, const json& message) { return run_page_function(view, kInvoke, {{"message", message}}); }
  // Names the event to the host as the page bridge does for its first listener of it.
  void listen(WebKitWebView* view, const std::string& event, const char* service = "host:event.listen") {
    ASSERT_EQ(invoke(view, {{"cmd", service}, {"args", {{"event", event}}}}), (json{{"ok", true}, {"value", nullptr}}));
  }

  testing::TempHome home_;
  testing::AssetTableFixture assets_{kPages};
  std::unique_ptr<Host> host_;
};

TEST_F(PageBridgeTest, RoundTripCarriesNameArgsAndWindow) {
  host_->set_command_handler([](std::string name, json args, std::string window, CommandReply reply) {
    reply(true, json{{"name", name}, {"args", args}, {"window", window}});
  });
  WebKitWebView* view = open("main", "/index.html");
  const json args = {{"text", "quote \" and </script>"}, {"list", {1, 2.5, nullptr, true}}};
  EXPECT_EQ(invoke(view, {{"cmd", "get_snippet"}, {"args", args}}),
            (json{{"ok", true}, {"value", {{"name", "get_snippet"}, {"args", args}, {"window", "main"}}}}));
}

// A call asking for a text reply gets the same envelope as one JSON string (answers and errors).
TEST_F(PageBridgeTest, TextReplyIsTheEnvelopeAsJsonText) {
  host_->set_command_handler([](std::string name, json args, std::string, CommandReply reply) {
    if (name == "fail") {
      reply(false, "Failed: \"quoted\" caf\u00e9");
    } else {
      reply(true, json{{"echo", args}});
    }
  });
  WebKitWebView* view = open("main", "/index.html");
  const json args = {{"text", "</script> \u2713 \U0001F600 \\ \n"}, {"list", {1, 2.5, nullptr, true}}};
  const json answer = invoke(view, {{"cmd", "get_snippets"}, {"args", args}, {"replyAs", "text"}});
  ASSERT_TRUE(answer.is_string()) << answer;
  EXPECT_EQ(json::parse(answer.get<std::string>()), (json{{"ok", true}, {"value", {{"echo", args}}}}));
  const json failed = invoke(view, {{"cmd", "fail"}, {"replyAs", "text"}});
  ASSERT_TRUE(failed.is_string()) << failed;
  EXPECT_EQ(json::parse(failed.get<std::string>()), (json{{"ok", false}, {"error", "Failed: \"quoted\" caf\u00e9"}}));
}

TEST_F(PageBridgeTest, MissingArgsArriveAsAnEmptyObject) {
  json seen;
  host_->set_command_handler([&](std::string, json args, std::string, CommandReply reply) {
    seen = args;
    reply(true, nullptr);
  });
  WebKitWebView* view = open("main", "/index.html");
  EXPECT_EQ(invoke(view, {{"cmd", "get_tags"}}), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(seen, json::object());
}

TEST_F(PageBridgeTest, CommandErrorTextReachesThePageUnchanged) {
  host_->set_command_handler([](std::string, json, std::string, CommandReply reply) {
    reply(false, "Failed to read directory: No such file or directory");
  });
  WebKitWebView* view = open("main", "/index.html");
  EXPECT_EQ(invoke(view, {{"cmd", "read_directory"}, {"args", {{"path", "/nope"}}}}),
            (json{{"ok", false}, {"error", "Failed to read directory: No such file or directory"}}));
}

TEST_F(PageBridgeTest, UnknownCommandIsAnsweredByTheStartupHandler) {
  host_->set_command_handler(app::make_startup_command_handler(*host_));
  WebKitWebView* view = open("main", "/index.html");
  EXPECT_EQ(invoke(view, {{"cmd", "get_snippets "}, {"args", json::object()}}),
            (json{{"ok", false}, {"error", "Unknown command: get_snippets "}}));
}

TEST_F(PageBridgeTest, MalformedCallsAreRefused) {
  int calls = 0;
  host_->set_command_handler([&](std::string, json, std::string, CommandReply reply) {
    ++calls;
    reply(true, nullptr);
  });
  WebKitWebView* view = open("main", "/index.html");
  for (const json& message : {json("get_tags"), json{{"cmd", 5}}, json{{"cmd", ""}}, json{{"cmd", "get_tags"}, {"args", 3}},
                              json{{"cmd", "get_tags"}, {"replyAs", "yaml"}}, json{{"cmd", "get_tags"}, {"replyAs", true}},
                              json{{"cmd", "get_tags"}, {"replyAs", "pieces"}, {"known", 7}},
                              json{{"cmd", "get_tags"}, {"replyAs", "text"}, {"known", "1-2"}},
                              json::object(), json::array({"get_tags"})}) {
    EXPECT_EQ(invoke(view, message), (json{{"ok", false}, {"error", std::string(kMalformedCallError)}})) << message;
  }
  EXPECT_EQ(calls, 0);
}

// Only a JSON text is a call: an object, an array, a number or nothing posted is refused unread
// with the refusal as its answer, and the page's next call is answered.
TEST_F(PageBridgeTest, CallsNotPostedAsTextAreRefused) {
  int calls = 0;
  host_->set_command_handler([&](std::string, json, std::string, CommandReply reply) {
    ++calls;
    reply(true, "answered");
  });
  WebKitWebView* view = open("main", "/index.html");
  for (const char* message : {"{cmd: 'get_tags', args: {}}", "{cmd: 'get_tags', args: {}, replyAs: 'text'}",
                              "['get_tags']", "7", "null", "new Date()"}) {
    const json answer = run_page_function(
        view, std::string("return await window.webkit.messageHandlers.tessary.postMessage(") + message + ");");
    EXPECT_EQ(answer, (json{{"ok", false}, {"error", std::string(kNotTextCallError)}})) << message;
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(invoke(view, {{"cmd", "get_tags"}}), (json{{"ok", true}, {"value", "answered"}}));
}

struct DeniedCase {
  std::string window;
  std::string url;
  std::string name;
};

class PermissionDeniedTest : public PageBridgeTest, public ::testing::WithParamInterface<DeniedCase> {};

TEST_P(PermissionDeniedTest, CallOutsideTheWindowsSetNeverReachesTheHandler) {
  int calls = 0;
  host_->set_command_handler([&](std::string, json, std::string, CommandReply reply) {
    ++calls;
    reply(true, nullptr);
  });
  const auto& param = GetParam();
  WebKitWebView* view = open(param.window, param.url);
  EXPECT_EQ(invoke(view, {{"cmd", param.name}, {"args", json::object()}}),
            (json{{"ok", false}, {"error", permission_denied_text(param.window, param.name)}}));
  EXPECT_EQ(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, PermissionDeniedTest,
                         ::testing::Values(DeniedCase{"toast-1", "/toast?message=hi", "get_settings"},
                                           DeniedCase{"toast-2", "/toast", "host:emit"},
                                           DeniedCase{"palette", "/palette", "write_file_content"},
                                           DeniedCase{"palette", "/palette", "host:window.close"},
                                           DeniedCase{"stranger", "/index.html", "get_tags"}));

TEST(PermissionDeniedText, NamesWindowAndCall) {
  EXPECT_EQ(permission_denied_text("toast-3", "get_settings"),
            "Not allowed: window \"toast-3\" may not call \"get_settings\"");
}

TEST_F(PageBridgeTest, AsyncAnswersArriveInTheOrderTheyFinish) {
  std::vector<CommandReply> slow_replies;
  host_->set_command_handler([&](std::string name, json args, std::string, CommandReply reply) {
    if (name == "slow") {
      slow_replies.push_back(std::move(reply));
    } else {
      reply(true, args);
    }
  });
  WebKitWebView* view = open("palette", "/palette");
  run_page_function(view, R"(
    window.order = [];
    const call = (cmd, args) => window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd, args}))
        .then((reply) => { window.order.push({cmd, reply}); });
    window.pending = Promise.all([call('slow', {n: 1}), call('fast', {n: 2})]);
    return true;)");
  ASSERT_TRUE(run_until([&] { return slow_replies.size() == 1; }));
  ASSERT_TRUE(run_until([&] { return run_page_function(view, "return window.order.length;") == 1; }));
  std::thread worker([reply = slow_replies.front()] { reply(true, json{{"n", 1}, {"late", true}}); });
  worker.join();
  EXPECT_EQ(run_page_function(view, "await window.pending; return window.order;"),
            json::parse(R"([{"cmd": "fast", "reply": {"ok": true, "value": {"n": 2}}},
                            {"cmd": "slow", "reply": {"ok": true, "value": {"n": 1, "late": true}}}])"));
}

// Text replies keep the keys of their objects in the order the command put them, and text the
// command wrote itself goes out as it was written; object replies carry the same values.
TEST_F(PageBridgeTest, RepliesKeepTheirKeyOrder) {
  host_->set_command_handler([](std::string name, json, std::string, CommandReply reply) {
    if (name == "written") {
      reply(true, WrittenJson{R"({"zeta":[1.0,{"yes":null,"as":"caf\u00e9"}],"alpha":2})"});
    } else {
      reply(true, nlohmann::ordered_json{{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}});
    }
  });
  WebKitWebView* view = open("main", "/index.html");
  struct Case {
    const char* cmd;
    const char* value;
  };
  for (const Case& c : {Case{"built", R"({"zeta":1,"alpha":{"b":true,"a":null}})"},
                        Case{"written", R"({"zeta":[1.0,{"yes":null,"as":"caf\u00e9"}],"alpha":2})"}}) {
    const std::string expected = std::string(R"({"ok":true,"value":)") + c.value + "}";
    EXPECT_EQ(run_page_function(view, kInvokeText, {{"cmd", c.cmd}}), expected) << c.cmd;
    // The object reply holds the same values (WebKit's copy of the value to the page decides
    // the order of its keys).
    const json as_object = run_page_function(view, kInvokeObject, {{"cmd", c.cmd}});
    EXPECT_EQ(json::parse(as_object.get<std::string>()), json::parse(expected)) << c.cmd;
  }
}

// A call text above the limit is refused unread, with the refusal as its answer; one at the
// limit is read; calls reach the commands in the order the page sent them, long or short.
TEST_F(PageBridgeTest, CallTextsAboveTheLimitAreRefusedUnread) {
  std::vector<std::string> handled;
  host_->set_command_handler([&](std::string name, json args, std::string, CommandReply reply) {
    handled.push_back(name);
    reply(true, args.value("pad", std::string()).size());
  });
  WebKitWebView* view = open("main", "/index.html");
  const json answers = run_page_function(view, R"(
    const post = (cmd, size) => {
      const head = `{"cmd":"${cmd}","args":{"pad":"`, tail = '"}}';
      const text = head + 'x'.repeat(size - head.length - tail.length) + tail;
      return window.webkit.messageHandlers.tessary.postMessage(text);
    };
    return await Promise.all([post('at-limit', limit), post('over-limit', limit + 1), post('short', 100)]);)",
                                         {{"limit", kMaxCallBytes}});
  const std::size_t pad = kMaxCallBytes - std::string(R"({"cmd":"at-limit","args":{"pad":""}})").size();
  EXPECT_EQ(answers, (json::array({{{"ok", true}, {"value", pad}},
                                   {{"ok", false}, {"error", "Invalid call: 16777217 bytes, at most 16777216"}},
                                   {{"ok", true}, {"value", 100 - std::string(R"({"cmd":"short","args":{"pad":""}})").size()}}})));
  EXPECT_EQ(handled, (std::vector<std::string>{"at-limit", "short"}));
  EXPECT_EQ(invoke(view, {{"cmd", "after"}}), (json{{"ok", true}, {"value", 0}}));
}

// Two calls in a row carrying a million small objects each: both are read and answered, and the
// page goes on calling.
TEST_F(PageBridgeTest, TwoCallsOfAMillionObjectsAreAnswered) {
  host_->set_command_handler([](std::string, json args, std::string, CommandReply reply) {
    reply(true, args.contains("items") ? args["items"].size() : 0);
  });
  WebKitWebView* view = open("main", "/index.html");
  const json answers = run_page_function(view, R"(
    const items = Array.from({length: 1000000}, (_, i) => ({i}));
    const post = () => window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: 'count', args: {items}}));
    return await Promise.all([post(), post()]);)");
  EXPECT_EQ(answers, json::parse(R"([{"ok":true,"value":1000000},{"ok":true,"value":1000000}])"));
  EXPECT_EQ(invoke(view, {{"cmd", "after"}}), (json{{"ok", true}, {"value", 0}}));
}

// Posts a call text the way the page bridge sends a long one: in pieces of at most `size`
// characters, never splitting a surrogate pair, each after the one before was acknowledged.
// Resolves with the last piece's answer (not awaited, so that a call posted next follows it at once).
constexpr const char* kSendInPieces = R"(
  const post = (message) => window.webkit.messageHandlers.tessary.postMessage(message);
  const sendInPieces = async (call, text, size) => {
    const ends = [];
    for (let start = 0; start < text.length;) {
      let end = Math.min(start + size, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      ends.push(end);
      start = end;
    }
    const bytes = new TextEncoder().encode(text).length;
    let start = 0;
    for (const [index, end] of ends.entries()) {
      const answer = post(`piece ${call} ${index} ${ends.length} ${bytes}\n` + text.slice(start, end));
      start = end;
      if (index === ends.length - 1) return {answer};
      const ack = await answer;
      if (ack.ok !== true) return {answer: ack};
    }
  };
)";

// A long call sent in pieces is answered as the same call sent as one text: a million objects in
// the bridge's own piece size, and text with characters outside the BMP on many piece borders.
TEST_F(PageBridgeTest, CallInPiecesIsAnsweredLikeOneText) {
  host_->set_command_handler([](std::string name, json args, std::string window, CommandReply reply) {
    reply(true, json{{"name", name}, {"window", window}, {"items", args.value("items", json::array()).size()},
                     {"text", args.value("text", std::string())}});
  });
  WebKitWebView* view = open("main", "/index.html");
  const json answers = run_page_function(view, std::string(kSendInPieces) + R"(
    const items = Array.from({length: 1000000}, (_, i) => ({i}));
    const many = JSON.stringify({cmd: 'count', args: {items}, replyAs: 'text'});
    const text = Array.from({length: 40000}, (_, i) => 'ab\u{1F600}c\u2713\u00e9' + i + '\u{10FFFF}').join('');
    const mixed = JSON.stringify({cmd: 'echo', args: {text}, replyAs: 'text'});
    const pairs = JSON.stringify({cmd: 'echo', args: {text: '\u{1F600}'.repeat(50) + 'a\u{1F600}'.repeat(50)}, replyAs: 'text'});
    const answers = [];
    for (const [message, size] of [[many, 512 * 1024], [mixed, 4097], [mixed, 4096], [pairs, 3]]) {
      answers.push([await post(message), await (await sendInPieces(answers.length + 1, message, size)).answer]);
    }
    return {text, answers};)");
  ASSERT_EQ(answers["answers"].size(), 4U);
  const json many = json::parse(answers["answers"][0][1].get<std::string>());
  EXPECT_EQ(many["value"]["items"], 1000000) << many;
  for (const json& pair : answers["answers"]) EXPECT_EQ(pair[1], pair[0]);
  const json mixed = json::parse(answers["answers"][1][1].get<std::string>());
  EXPECT_EQ(mixed["value"]["text"], answers["text"]);
  EXPECT_EQ(invoke(view, {{"cmd", "after"}})["ok"], true);
}

// A call whose declared length is above the limit is refused at its first piece, by the same text
// as a call text that long; later pieces of it are refused too, and the next call is answered.
TEST_F(PageBridgeTest, CallInPiecesAboveTheLimitIsRefusedAtItsFirstPiece) {
  int calls = 0;
  host_->set_command_handler([&](std::string, json, std::string, CommandReply reply) {
    ++calls;
    reply(true, "answered");
  });
  WebKitWebView* view = open("main", "/index.html");
  const json answers = run_page_function(view, std::string(kSendInPieces) + R"(
    const text = JSON.stringify({cmd: 'get_tags', args: {pad: 'x'.repeat(limit)}});
    const over = await (await sendInPieces(1, text, 1024 * 1024)).answer;
    const next = await post(`piece 1 1 ${Math.ceil(text.length / (1024 * 1024))} ${text.length}\nxxxx`);
    return [over, next];)",
                                         {{"limit", kMaxCallBytes}});
  const std::size_t over = kMaxCallBytes + std::string(R"({"cmd":"get_tags","args":{"pad":""}})").size();
  EXPECT_EQ(answers, json::array({{{"ok", false}, {"error", call_too_large_text(over)}},
                                  {{"ok", false}, {"error", "Invalid call piece: call 1 is not being sent"}}}));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(invoke(view, {{"cmd", "get_tags"}}), (json{{"ok", true}, {"value", "answered"}}));
  EXPECT_EQ(calls, 1);
}

struct PieceTableCase {
  std::string name;
  std::vector<std::string> messages;  // posted in turn; every answer but the last acknowledges
  std::string error;                  // the last one's
};

void PrintTo(const PieceTableCase& piece_case, std::ostream* out) { *out << piece_case.name; }

class CallPiecesTest : public PageBridgeTest, public ::testing::WithParamInterface<PieceTableCase> {};

// Pieces that do not follow one another as the page sends them are refused with a clear error,
// end the call being sent, never reach a command, and the page's next call is answered.
TEST_P(CallPiecesTest, PiecesOutOfTurnAreRefused) {
  int calls = 0;
  host_->set_command_handler([&](std::string, json, std::string, CommandReply reply) {
    ++calls;
    reply(true, "answered");
  });
  WebKitWebView* view = open("main", "/index.html");
  const json answers = run_page_function(view, R"(
    const answers = [];
    for (const message of messages) answers.push(await window.webkit.messageHandlers.tessary.postMessage(message));
    return answers;)",
                                         {{"messages", GetParam().messages}});
  ASSERT_EQ(answers.size(), GetParam().messages.size());
  for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
    EXPECT_EQ(answers[i], (json{{"ok", true}, {"value", nullptr}})) << i;
  }
  EXPECT_EQ(answers.back(), (json{{"ok", false}, {"error", GetParam().error}}));
  EXPECT_EQ(calls, 0);
  // The refused call is gone: its next piece is refused, and the next call is answered.
  EXPECT_EQ(run_page_function(view, "return await window.webkit.messageHandlers.tessary.postMessage('piece 1 1 2 25\\n\"}}');"),
            (json{{"ok", false}, {"error", "Invalid call piece: call 1 is not being sent"}}));
  EXPECT_EQ(invoke(view, {{"cmd", "get_tags"}}), (json{{"ok", true}, {"value", "answered"}}));
}

// The whole call is {"cmd":"get_tags"} (18 bytes).
INSTANTIATE_TEST_SUITE_P(
    Table, CallPiecesTest,
    ::testing::Values(
        PieceTableCase{"NoLineBreak", {"piece 1 0 1 18"}, std::string(kMalformedPieceError)},
        PieceTableCase{"NotANumber", {"piece 1 zero 1 18\n{\"cmd\":\"get_tags\"}"}, std::string(kMalformedPieceError)},
        PieceTableCase{"NegativeLength", {"piece 1 0 1 -18\n{\"cmd\":\"get_tags\"}"}, std::string(kMalformedPieceError)},
        PieceTableCase{"TooManyFields", {"piece 1 0 1 18 4\n{\"cmd\":\"get_tags\"}"}, std::string(kMalformedPieceError)},
        PieceTableCase{"IndexBeyondCount", {"piece 1 2 2 18\n{\"cmd\":\"get_tags\"}"},
                       "Invalid call piece: piece 2 of call 1 in 2 pieces"},
        PieceTableCase{"UnknownCall", {"piece 1 0 2 18\n{\"cmd\":", "piece 7 1 2 18\n\"get_tags\"}"},
                       "Invalid call piece: call 7 is not being sent"},
        PieceTableCase{"SkippedIndex", {"piece 1 0 3 18\n{\"cmd\":", "piece 1 2 3 18\n\"get_tags\"}"},
                       "Invalid call piece: piece 2 of call 1 came, expected 1"},
        PieceTableCase{"RepeatedIndex", {"piece 1 0 2 18\n{\"cmd\":", "piece 1 0 2 18\n{\"cmd\":"},
                       "Invalid call piece: call 1 began while call 1 was still being sent"},
        PieceTableCase{"SecondCallWhileTheFirstIsSent", {"piece 1 0 2 18\n{\"cmd\":", "piece 2 0 1 18\n{\"cmd\":\"get_tags\"}"},
                       "Invalid call piece: call 2 began while call 1 was still being sent"},
        PieceTableCase{"OtherLength", {"piece 1 0 2 18\n{\"cmd\":", "piece 1 1 2 19\n\"get_tags\"}"},
                       "Invalid call piece: piece 1 of call 1 declares another length"},
        PieceTableCase{"LongerThanDeclared", {"piece 1 0 2 18\n{\"cmd\":", "piece 1 1 2 18\n\"get_tags\"} "},
                       "Invalid call piece: call 1 is longer than the 18 bytes it declared"},
        PieceTableCase{"ShorterThanDeclared", {"piece 1 0 2 18\n{\"cmd\":", "piece 1 1 2 18\n\"get_tags\""},
                       "Invalid call piece: call 1 is 17 bytes, not the 18 it declared"}),
    [](const ::testing::TestParamInfo<PieceTableCase>& param_info) { return param_info.param.name; });

// A long call in pieces followed at once by a short one: the commands get them in that order.
TEST_F(PageBridgeTest, CallInPiecesKeepsItsPlaceBeforeTheNextCall) {
  std::vector<std::string> handled;
  host_->set_command_handler([&](std::string name, json, std::string, CommandReply reply) {
    handled.push_back(name);
    reply(true, name);
  });
  WebKitWebView* view = open("main", "/index.html");
  const json answers = run_page_function(view, std::string(kSendInPieces) + R"(
    const items = Array.from({length: 300000}, (_, i) => ({i}));
    const {answer} = await sendInPieces(1, JSON.stringify({cmd: 'large', args: {items}}), 64 * 1024);
    return await Promise.all([answer, post(JSON.stringify({cmd: 'short', args: {}}))]);)");
  EXPECT_EQ(answers, json::parse(R"([{"ok":true,"value":"large"},{"ok":true,"value":"short"}])"));
  EXPECT_EQ(handled, (std::vector<std::string>{"large", "short"}));
}

// A page that loads again has no call half sent: the rest of one it began before is refused.
TEST_F(PageBridgeTest, ReloadDropsACallHalfSent) {
  host_->set_command_handler([](std::string, json, std::string, CommandReply reply) { reply(true, "answered"); });
  WebKitWebView* view = open("main", "/index.html");
  const char* post = "return await window.webkit.messageHandlers.tessary.postMessage(message);";
  EXPECT_EQ(run_page_function(view, post, {{"message", "piece 1 0 2 18\n{\"cmd\":"}}),
            (json{{"ok", true}, {"value", nullptr}}));
  webkit_web_view_reload(view);
  ASSERT_TRUE(run_until([&] { return webkit_web_view_is_loading(view); }));
  ASSERT_TRUE(testing::wait_for_page(view));
  EXPECT_EQ(run_page_function(view, post, {{"message", "piece 1 1 2 18\n\"get_tags\"}"}}),
            (json{{"ok", false}, {"error", "Invalid call piece: call 1 is not being sent"}}));
}

// Asks for a reply in pieces as the page bridge does: the answer, then each further piece in turn.
constexpr const char* kFetchInPieces = R"(
  const post = (message) => window.webkit.messageHandlers.tessary.postMessage(message);
  const call = (cmd, replyAs, known) => post(JSON.stringify({cmd, args: {}, replyAs, known}));
  const head = (answer) => /^pieces (\d+) (\d+) (\S+)\n/.exec(answer.slice(0, 96));
  const fetchRest = async (answer) => {
    const [line, reply, count] = head(answer);
    const pieces = [answer.slice(line.length)];
    for (let index = 1; index < Number(count); index++) pieces.push(await post(`reply-piece ${reply} ${index}`));
    return pieces;
  };
)";

// A long reply asked for in pieces comes as its first piece and a header, and the pieces the page
// fetches put together the same text as the reply asked for at once; no piece is cut inside a
// character (each arrives whole, without U+FFFD) and none is above 512 KiB. A short reply comes
// whole either way.
TEST_F(PageBridgeTest, LongReplyInPiecesPutsTogetherTheSameText) {
  std::string text;
  for (int i = 0; text.size() < (3U << 20); ++i) text += "caf\u00e9 \u2713\U0001F600" + std::to_string(i) + "\U0010FFFF";
  host_->set_command_handler([&](std::string name, json, std::string, CommandReply reply) {
    reply(true, name == "long" ? json{{"text", text}, {"list", {1, 2}}} : json("short"));
  });
  WebKitWebView* view = open("main", "/index.html");
  const json result = run_page_function(view, std::string(kFetchInPieces) + R"(
    const whole = await call('long', 'text');
    const first = await call('long', 'pieces');
    const pieces = await fetchRest(first);
    const bytes = pieces.map((piece) => new TextEncoder().encode(piece).length);
    return {same: pieces.join('') === whole, wholeLength: whole.length, head: head(first).slice(1),
            largest: Math.max(...bytes), replaced: pieces.some((piece) => piece.includes('\uFFFD')),
            short: await call('short', 'pieces'), after: await call('long', 'text') === whole};)");
  ASSERT_EQ(result["head"].size(), 3U) << result;
  const std::size_t count = std::stoul(result["head"][1].get<std::string>());
  EXPECT_GE(count, 6U);
  EXPECT_TRUE(result["same"]) << result;
  EXPECT_GT(result["wholeLength"], 2000000);
  EXPECT_LE(result["largest"], 512 * 1024);
  EXPECT_FALSE(result["replaced"]);
  EXPECT_EQ(result["short"], R"({"ok":true,"value":"short"})");
  EXPECT_TRUE(result["after"]);
}

// A page asking again for a long reply names the mark its text came with: while the text is the
// same the answer is "same <mark>" and nothing is kept to fetch; once it has changed, it comes in
// pieces with a new mark. A short reply comes whole whatever the page names.
TEST_F(PageBridgeTest, ALongReplyNamedAsHeldIsAnsweredSame) {
  std::string text(1U << 20, 'x');
  host_->set_command_handler([&](std::string name, json, std::string, CommandReply reply) {
    reply(true, name == "long" ? json(text) : json("short"));
  });
  WebKitWebView* view = open("main", "/index.html");
  const json first = run_page_function(view, std::string(kFetchInPieces) + R"(
    const answer = await call('long', 'pieces');
    const [, reply, , mark] = head(answer);
    const pieces = await fetchRest(answer);
    return {mark, reply, length: pieces.join('').length, again: await call('long', 'pieces', mark),
            other: (await call('long', 'pieces', 'f-0')).slice(0, 7), short: await call('short', 'pieces', mark)};)");
  const std::string mark = first["mark"].get<std::string>();
  EXPECT_EQ(first["again"], "same " + mark);
  EXPECT_EQ(first["other"], "pieces ");
  EXPECT_EQ(first["short"], R"({"ok":true,"value":"short"})");

  text[512] = 'y';  // the same length, another text
  const json changed = run_page_function(view, std::string(kFetchInPieces) + "const answer = await call('long', 'pieces', '" +
                                                   mark + R"(');
    const pieces = await fetchRest(answer);
    return {mark: head(answer)[3], changed: pieces.join('').includes('xy')};)");
  EXPECT_NE(changed["mark"], mark);
  EXPECT_TRUE(changed["changed"]) << changed;
}

struct ReplyPieceCase {
  std::string name;
  std::vector<std::string> asks;  // "<n>" stands for the reply's number
  std::string refusal;            // the last ask's
};
void PrintTo(const ReplyPieceCase& piece_case, std::ostream* out) { *out << piece_case.name; }

class ReplyPiecesTest : public PageBridgeTest, public ::testing::WithParamInterface<ReplyPieceCase> {};

// A piece asked out of turn is refused and ends its reply; so is a malformed ask, or one for a
// reply not kept (never made, or fetched already).
TEST_P(ReplyPiecesTest, PiecesAskedOutOfTurnAreRefused) {
  host_->set_command_handler([](std::string, json, std::string, CommandReply reply) {
    reply(true, std::string(2U << 20, 'x'));
  });
  WebKitWebView* view = open("main", "/index.html");
  const json result = run_page_function(view, std::string(kFetchInPieces) + R"(
    const [, reply, count] = head(await call('long', 'pieces'));
    const answers = [];
    for (const ask of asks) answers.push(await post(ask.replace('<n>', reply)));
    return {reply, count, answers};)",
                                        {{"asks", GetParam().asks}});
  ASSERT_EQ(result["count"], "5") << result;
  const std::string refusal = std::regex_replace(GetParam().refusal, std::regex("<n>"), result["reply"].get<std::string>());
  EXPECT_EQ(result["answers"].back(), (json{{"ok", false}, {"error", refusal}}));
  EXPECT_EQ(invoke(view, {{"cmd", "after"}})["ok"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Asks, ReplyPiecesTest,
    ::testing::Values(
        ReplyPieceCase{"SkippedPiece", {"reply-piece <n> 2"}, "Invalid reply piece: piece 2 of reply <n> asked, expected 1"},
        ReplyPieceCase{"FirstPieceAgain", {"reply-piece <n> 0"}, "Invalid reply piece: piece 0 of reply <n> asked, expected 1"},
        ReplyPieceCase{"RepeatedPiece", {"reply-piece <n> 1", "reply-piece <n> 1"},
                       "Invalid reply piece: piece 1 of reply <n> asked, expected 2"},
        ReplyPieceCase{"AfterARefusal", {"reply-piece <n> 3", "reply-piece <n> 1"},
                       "Invalid reply piece: reply <n> is not kept (fetched, dropped or never made)"},
        ReplyPieceCase{"AfterTheLast", {"reply-piece <n> 1", "reply-piece <n> 2", "reply-piece <n> 3", "reply-piece <n> 4",
                                        "reply-piece <n> 5"},
                       "Invalid reply piece: reply <n> is not kept (fetched, dropped or never made)"},
        ReplyPieceCase{"UnknownReply", {"reply-piece 999 1"},
                       "Invalid reply piece: reply 999 is not kept (fetched, dropped or never made)"},
        ReplyPieceCase{"NotANumber", {"reply-piece <n> one"}, std::string(kMalformedReplyPieceError)},
        ReplyPieceCase{"TrailingText", {"reply-piece <n> 1 x"}, std::string(kMalformedReplyPieceError)}));

// A window keeps a few replies for its page to fetch: a fifth one made drops the oldest.
TEST_F(PageBridgeTest, AWindowKeepsAFewRepliesInPieces) {
  host_->set_command_handler([](std::string, json, std::string, CommandReply reply) {
    reply(true, std::string(1U << 20, 'x'));
  });
  WebKitWebView* view = open("main", "/index.html");
  const json result = run_page_function(view, std::string(kFetchInPieces) + R"(
    const replies = [];
    for (let i = 0; i < 5; i++) replies.push(head(await call('long', 'pieces'))[1]);
    const answers = [];
    for (const reply of replies) answers.push(await post(`reply-piece ${reply} 1`));
    return {replies, answers};)");
  ASSERT_EQ(result["answers"].size(), 5U) << result;
  EXPECT_EQ(result["answers"][0],
            (json{{"ok", false},
                  {"error", "Invalid reply piece: reply " + result["replies"][0].get<std::string>() +
                                " is not kept (fetched, dropped or never made)"}}));
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(result["answers"][i].is_string()) << result["answers"][i];
}

// A page that loads again has no reply left half fetched.
TEST_F(PageBridgeTest, ReloadDropsAReplyHalfFetched) {
  host_->set_command_handler([](std::string, json, std::string, CommandReply reply) {
    reply(true, std::string(2U << 20, 'x'));
  });
  WebKitWebView* view = open("main", "/index.html");
  const json first = run_page_function(view, std::string(kFetchInPieces) + R"(
    const [, reply] = head(await call('long', 'pieces'));
    return {reply, piece: (await post(`reply-piece ${reply} 1`)).length};)");
  EXPECT_EQ(first["piece"], 512 * 1024);
  webkit_web_view_reload(view);
  ASSERT_TRUE(run_until([&] { return webkit_web_view_is_loading(view); }));
  ASSERT_TRUE(testing::wait_for_page(view));
  const std::string reply = first["reply"].get<std::string>();
  EXPECT_EQ(run_page_function(view, "return await window.webkit.messageHandlers.tessary.postMessage(message);",
                              {{"message", "reply-piece " + reply + " 2"}}),
            (json{{"ok", false}, {"error", "Invalid reply piece: reply " + reply + " is not kept (fetched, dropped or never made)"}}));
}

TEST_F(PageBridgeTest, SecondAnswerIsIgnoredAndADroppedCallStillSettles) {
  host_->set_command_handler([](std::string name, json, std::string, CommandReply reply) {
    const bool answer_twice = name.starts_with("twice");
    if (answer_twice) {
      reply(true, json::array({1}));
      reply(true, json::array({2}));
    }
    // "dropped": the reply goes out of scope unanswered
  });
  WebKitWebView* view = open("main", "/index.html");
  EXPECT_EQ(invoke(view, {{"cmd", "twice"}}), (json{{"ok", true}, {"value", {1}}}));
  EXPECT_EQ(invoke(view, {{"cmd", "dropped"}}),
            (json{{"ok", false}, {"error", "Command \"dropped\" ended without an answer"}}));
}

TEST_F(PageBridgeTest, CoreEventReachesEveryWindowAndTheCore) {
  WebKitWebView* main = open("main", "/index.html");
  WebKitWebView* palette = open("palette", "/palette");
  run_page_function(main, kRecordEvents);
  run_page_function(palette, kRecordEvents);
  listen(main, "schedule-started");
  listen(palette, "schedule-started");
  json heard;
  host_->listen("schedule-started", [&](const std::string&, const json& payload) { heard = payload; });

  // Text that would break out of a spliced script must arrive as plain data.
  const json payload = {{"scheduleId", "sched-1"}, {"name", "'); window.pwned = 1; ('\"</script>`${1}`"}};
  host_->emit("schedule-started", payload);
  const json expected = json::array({{{"name", "schedule-started"}, {"payload", payload}}});
  for (WebKitWebView* view : {main, palette}) {
    ASSERT_TRUE(run_until([&] { return run_page_function(view, "return window.seen.length;") == 1; }));
    EXPECT_EQ(run_page_function(view, "return window.seen;"), expected);
    EXPECT_EQ(run_page_function(view, "return window.pwned === undefined;"), true);
  }
  EXPECT_EQ(heard, payload);
}

TEST_F(PageBridgeTest, EventsReachOnlyThePagesThatNamedThem) {
  WebKitWebView* main = open("main", "/index.html");
  WebKitWebView* toast = open("toast-1", "/toast");
  run_page_function(main, kRecordEvents);
  run_page_function(toast, kRecordEvents);
  // Naming an event is the bridge's own bookkeeping: even a window allowed no service may do it.
  listen(toast, "snippets-changed");
  listen(main, "terminal-output:s1");
  host_->emit("terminal-output:s1", "secret output");
  host_->emit("snippets-changed", nullptr);
  ASSERT_TRUE(run_until([&] { return run_page_function(toast, "return window.seen.length;") == 1; }));
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 1; }));
  EXPECT_EQ(run_page_function(toast, "return window.seen[0].name;"), "snippets-changed");
  EXPECT_EQ(run_page_function(main, "return window.seen[0].name;"), "terminal-output:s1");

  // After unlisten nothing more arrives; a later event to the other page shows the first was skipped.
  listen(main, "terminal-output:s1", "host:event.unlisten");
  host_->emit("terminal-output:s1", "more");
  host_->emit("snippets-changed", 2);
  ASSERT_TRUE(run_until([&] { return run_page_function(toast, "return window.seen.length;") == 2; }));
  EXPECT_EQ(run_page_function(main, "return window.seen.length;"), 1);
  EXPECT_EQ(invoke(main, {{"cmd", "host:event.listen"}, {"args", {{"event", ""}}}}),
            (json{{"ok", false}, {"error", "Invalid arguments for host:event.listen: \"event\" must be a non-empty text"}}));
}

// A page may listen only to what its set receives; what it may not receive never reaches it.
TEST_F(PageBridgeTest, EventsOutsideAWindowsReceiveSetNeverReachItsPage) {
  WebKitWebView* main = open("main", "/index.html");
  WebKitWebView* palette = open("palette", "/palette");
  WebKitWebView* tray = open("tray-panel", "/tray-panel.html");
  for (WebKitWebView* view : {main, palette, tray}) run_page_function(view, kRecordEvents);
  struct Case {
    WebKitWebView* view;
    std::string window;
    std::string event;
  };
  const std::vector<Case> refused = {
      {palette, "palette", "terminal-output:s1"},  {palette, "palette", "terminal-exit:s1"},
      {palette, "palette", "schedule-output"},     {tray, "tray-panel", "snippets-changed"},
      {tray, "tray-panel", "terminal-output:s1"},  {main, "main", "terminal-outputs1"},
      {main, "main", "settings-changed"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(invoke(c.view, {{"cmd", "host:event.listen"}, {"args", {{"event", c.event}}}}),
              (json{{"ok", false}, {"error", "Not allowed: window \"" + c.window + "\" may not receive \"" + c.event + "\""}}))
        << c.window << " " << c.event;
  }
  // "terminal-output:*" covers every session; "schedule-*" every schedule event.
  listen(main, "terminal-output:s2");
  listen(main, "schedule-executed");
  listen(palette, "schedule-started");
  for (const Case& c : refused) host_->emit(c.event, "not for " + c.window);
  host_->emit("terminal-output:s2", "for main");
  host_->emit("schedule-executed", "for main too");
  host_->emit("schedule-started", "for the palette");
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 2; }));
  ASSERT_TRUE(run_until([&] { return run_page_function(palette, "return window.seen.length;") == 1; }));
  // Events in order per window: had anything refused got through, it would come before these.
  EXPECT_EQ(run_page_function(main, "return window.seen.map((e) => e.payload);"), (json{"for main", "for main too"}));
  EXPECT_EQ(run_page_function(palette, "return window.seen.map((e) => e.payload);"), (json{"for the palette"}));
  EXPECT_EQ(run_page_function(tray, "return window.seen.length;"), 0);
}

TEST_F(PageBridgeTest, EventsFromAnyThreadKeepTheirOrder) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main, kRecordEvents);
  listen(main, "terminal-output:s1");
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) host_->emit("terminal-output:s1", i);
  });
  worker.join();
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 50; }));
  EXPECT_EQ(run_page_function(main, "return window.seen.map((e) => e.payload).every((p, i) => p === i);"), true);
}

// Text payloads reach the page exactly as JSON would have brought them, in order with the others:
// escape sequences, quotes and script-like text as they are; a NUL or broken UTF-8 as JSON gives it.
TEST_F(PageBridgeTest, TextPayloadsArriveExactlyAndInOrder) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main, kRecordEvents);
  listen(main, "terminal-output:s1");
  listen(main, "schedule-executed");
  struct Case {
    std::string sent;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"\x1b[1;31mred\x1b[0m\r\n\x1b]9001;ls\x1f" "0\x07", "\x1b[1;31mred\x1b[0m\r\n\x1b]9001;ls\x1f" "0\x07"},
      {"'); window.pwned = 1; ('\"</script>`${1}` \\u0041 \\", "'); window.pwned = 1; ('\"</script>`${1}` \\u0041 \\"},
      {"caf\u00e9 \u4e2d\u6587 \U0001F600", "caf\u00e9 \u4e2d\u6587 \U0001F600"},
      {"", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"bad \xff\xfe end", "bad \uFFFD\uFFFD end"},
  };
  host_->emit("schedule-executed", 1);
  for (const Case& c : cases) host_->emit("terminal-output:s1", c.sent);
  host_->emit("schedule-executed", 3);
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == cases.size() + 2; }));
  json expected = json::array({{{"name", "schedule-executed"}, {"payload", 1}}});
  for (const Case& c : cases) expected.push_back({{"name", "terminal-output:s1"}, {"payload", c.expected}});
  expected.push_back({{"name", "schedule-executed"}, {"payload", 3}});
  EXPECT_EQ(run_page_function(main, "return window.seen;"), expected);
  EXPECT_EQ(run_page_function(main, "return window.pwned === undefined;"), true);
}

// A large batch's texts come as one body of raw bytes the page fetches: every text exactly as sent
// (split characters of several bytes, escape sequences, script-like text), in order with the JSON
// events and the small texts around it.
TEST_F(PageBridgeTest, LargeOutputArrivesAsRawBytesExactlyAndInOrder) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main,
                    "window.seen = []; window.fetched = [];"
                    "window.__tessaryEmit = (name, payload) => window.seen.push({name, payload});"
                    "const fetchBefore = window.fetch;"
                    "window.fetch = (url, init) => { window.fetched.push(String(url)); return fetchBefore(url, init); };"
                    "return true;");
  listen(main, "terminal-output:s1");
  listen(main, "terminal-output:s2");
  listen(main, "schedule-executed");
  std::vector<std::pair<std::string, json>> sent = {{"schedule-executed", 1}};
  const std::string line = "\x1b[1;3" + std::string("1m caf\u00e9 \u4e2d\u6587 \U0001F600 '); window.pwned = 1; ('\"`${1}`\x1b[0m\r\n");
  for (int i = 0; i < 2000; ++i) {
    sent.emplace_back(i % 7 == 3 ? "terminal-output:s2" : "terminal-output:s1", std::to_string(i) + line);
  }
  sent.emplace_back("schedule-executed", 2);
  sent.emplace_back("terminal-output:s1", "after");
  std::thread worker([&] {
    for (const auto& [name, payload] : sent) host_->emit(name, payload);
  });
  worker.join();
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == sent.size(); }));
  json expected = json::array();
  for (const auto& [name, payload] : sent) expected.push_back({{"name", name}, {"payload", payload}});
  EXPECT_EQ(run_page_function(main, "return window.seen;"), expected);
  EXPECT_EQ(run_page_function(main, "return window.pwned === undefined;"), true);
  EXPECT_GE(run_page_function(main, "return window.fetched.length;").get<int>(), 1);
}

// A batch's body is handed out once, to the page of the window it was made for: another window
// asking for it, the page asking twice, and unknown host paths are all refused.
TEST_F(PageBridgeTest, ABatchBodyReachesOnlyItsOwnPageAndOnlyOnce) {
  WebKitWebView* main = open("main", "/index.html");
  WebKitWebView* palette = open("palette", "/palette");
  // The page holds its first body request until the test lets it go on.
  run_page_function(main,
                    "window.seen = []; window.__tessaryEmit = (name, payload) => window.seen.push(payload);"
                    "const fetchBefore = window.fetch;"
                    "window.fetch = (url, init) => window.bodyUrl ? fetchBefore(url, init) : new Promise((resolve) => {"
                    "  window.bodyUrl = String(url); window.goOn = () => resolve(fetchBefore(url, init)); });"
                    "return true;");
  listen(main, "terminal-output:s1");
  const std::string text(40000, 'x');
  host_->emit("terminal-output:s1", text);
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return typeof window.bodyUrl;") == "string"; }));
  const std::string url = run_page_function(main, "return window.bodyUrl;").get<std::string>();
  EXPECT_TRUE(url.starts_with("app://localhost/.host/event-body/")) << url;
  constexpr const char* kTryFetch =
      "try { const response = await fetch(url); return response.ok ? 'read' : 'refused'; }"
      "catch (error) { return 'refused'; }";
  EXPECT_EQ(run_page_function(palette, kTryFetch, {{"url", url}}), "refused");
  EXPECT_EQ(run_page_function(palette, kTryFetch, {{"url", "/.host/event-body/1"}}), "refused");
  run_page_function(main, "window.goOn(); return true;");
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 1; }));
  EXPECT_EQ(run_page_function(main, "return window.seen[0];"), text);
  for (const std::string& again : {url, std::string("/.host/event-body/x"), std::string("/.host/other")}) {
    EXPECT_EQ(run_page_function(main, kTryFetch, {{"url", again}}), "refused") << again;
  }
}

// A page still busy with earlier output holds the next batch back until its intake hook says so.
TEST_F(PageBridgeTest, APageThatIsStillBusyHoldsTheNextBatch) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main,
                    "window.seen = []; window.__tessaryEmit = (name, payload) => window.seen.push(payload);"
                    "window.__tessaryIntake = () => new Promise((resolve) => { window.release = resolve; });"
                    "return true;");
  listen(main, "terminal-output:s1");
  const std::string first(40000, '1');
  const std::string second(40000, '2');
  host_->emit("terminal-output:s1", first);
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 1; }));
  host_->emit("terminal-output:s1", second);
  // Given time enough to arrive, the second stays with the host while the page is busy.
  run_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(run_page_function(main, "return window.seen;"), (json{first}));
  run_page_function(main, "window.__tessaryIntake = () => undefined; window.release(); return true;");
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 2; }));
  EXPECT_EQ(run_page_function(main, "return window.seen;"), (json{first, second}));
}

// While the page holds a batch of one terminal's output, a small text of another terminal (a key's
// echo) still reaches it; the held terminal's next output and anything behind a JSON event wait.
TEST_F(PageBridgeTest, SmallTextsOfOtherNamesPassABatchThePageHolds) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main,
                    "window.seen = []; window.__tessaryEmit = (name, payload) => window.seen.push(`${name}=${payload}`);"
                    "window.__tessaryIntake = () => new Promise((resolve) => { window.release = resolve; });"
                    "return true;");
  for (const char* name : {"terminal-output:s1", "terminal-output:s2", "schedule-executed", "terminal-output:s3"}) {
    listen(main, name);
  }
  const std::string flood1 = "flood 1 " + std::string(40000, 'x');
  host_->emit("terminal-output:s1", flood1);
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 1; }));
  host_->emit("terminal-output:s1", "flood 2");
  host_->emit("terminal-output:s2", "echo");
  host_->emit("schedule-executed", 0);
  host_->emit("terminal-output:s3", "after the exit");
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 2; }));
  run_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(run_page_function(main, "return window.seen;"), (json{"terminal-output:s1=" + flood1, "terminal-output:s2=echo"}));
  run_page_function(main, "window.__tessaryIntake = () => undefined; window.release(); return true;");
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 5; }));
  EXPECT_EQ(run_page_function(main, "return window.seen;"),
            (json{"terminal-output:s1=" + flood1, "terminal-output:s2=echo", "terminal-output:s1=flood 2",
                  "schedule-executed=0", "terminal-output:s3=after the exit"}));
}

// A key's echo that went alone, as the batch the page now holds (its intake waits for another
// pane's flood to be drawn), does not hold up the next echo of the same terminal: that batch has
// handed its text on already. Each echo arrives while the page still holds the first, in order.
TEST_F(PageBridgeTest, EchoesOfOneTerminalPassItsOwnHeldSmallBatch) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main,
                    "window.seen = []; window.__tessaryEmit = (name, payload) => window.seen.push(payload);"
                    "window.__tessaryIntake = () => new Promise((resolve) => { window.release = resolve; });"
                    "return true;");
  listen(main, "terminal-output:s1");
  host_->emit("terminal-output:s1", "a");
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 1; }));
  json expected = json::array({"a"});
  for (const char* echo : {"b", "c", "d"}) {
    host_->emit("terminal-output:s1", echo);
    expected.push_back(echo);
    ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == expected.size(); }))
        << "the echo " << echo << " waits behind the held batch";
  }
  EXPECT_EQ(run_page_function(main, "return window.seen;"), expected);
  run_page_function(main, "window.__tessaryIntake = () => undefined; window.release(); return true;");
}

// A key's echo sent in one batch with another terminal's flood reaches the page without waiting
// for the flood's body, and the page holding that batch (still drawing the flood) does not hold
// the next echo of the same terminal.
TEST_F(PageBridgeTest, EchoTakenAlongWithAFloodIsNotHeldWithIt) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main,
                    "window.seen = {}; window.__tessaryEmit = (name, payload) => {"
                    "  window.seen[name] = (window.seen[name] ?? '') + payload; };"
                    "window.__tessaryIntake = () => new Promise((resolve) => { window.release = resolve; });"
                    "return true;");
  listen(main, "terminal-output:s1");
  listen(main, "terminal-output:s2");
  const std::string flood(100u << 10, 'f');
  host_->emit("terminal-output:s1", flood);
  host_->emit("terminal-output:s2", "k1");
  const auto seen = [&](const char* name) {
    return run_page_function(main, std::string("return window.seen['") + name + "'] ?? '';").get<std::string>();
  };
  ASSERT_TRUE(run_until([&] { return seen("terminal-output:s1").size() == flood.size(); }));
  EXPECT_EQ(seen("terminal-output:s2"), "k1");
  // The page holds the flood's batch: the next echo passes it.
  host_->emit("terminal-output:s2", "k2");
  EXPECT_TRUE(run_until([&] { return seen("terminal-output:s2") == "k1k2"; })) << "the echo waits behind the held flood";
  EXPECT_EQ(seen("terminal-output:s1"), flood);
  run_page_function(main, "window.__tessaryIntake = () => undefined; window.release(); return true;");
}

// While one terminal has just echoed a key, another terminal's flood reaches the page in smaller
// calls (the page ends each sooner, and the next echo's call waits less); every byte in order.
TEST_F(PageBridgeTest, FloodGoesInSmallerCallsWhileAnotherTerminalEchoes) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main,
                    "window.calls = []; window.flood = ''; let open = false;"
                    "window.__tessaryEmit = (name, payload) => {"
                    "  if (name !== 'terminal-output:s1') return;"
                    "  if (!open) { open = true; window.calls.push(0); queueMicrotask(() => { open = false; }); }"
                    "  window.calls[window.calls.length - 1] += payload.length; window.flood += payload;"
                    "};"
                    "window.__tessaryIntake = () => new Promise((resolve) => { window.release = resolve; });"
                    "return true;");
  listen(main, "terminal-output:s1");
  listen(main, "terminal-output:s2");
  host_->emit("terminal-output:s1", "<");
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.calls.length;") == 1; }));
  // The page holds that batch; meanwhile s2 echoes a key and s1 floods.
  host_->emit("terminal-output:s2", "k");
  std::string expected = "<";
  for (int i = 0; i < 12; ++i) {
    const std::string chunk = std::string(64u << 10, static_cast<char>('a' + i));
    host_->emit("terminal-output:s1", chunk);
    expected += chunk;
  }
  run_page_function(main, "window.__tessaryIntake = () => undefined; window.release(); return true;");
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.flood.length;") == expected.size(); }));
  EXPECT_TRUE(run_page_function(main, "return window.flood;") == expected);
  const json calls = run_page_function(main, "return window.calls;");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_LE(calls[1].get<std::size_t>(), kSharedBatchByteLimit) << calls.dump();
}

// Echoes typed quickly while the page holds a batch go in several calls at once; they still arrive
// in the order they were emitted.
TEST_F(PageBridgeTest, ManySmallTextsPassingAHeldBatchKeepTheirOrder) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main,
                    "window.seen = []; window.__tessaryEmit = (name, payload) => window.seen.push(`${name}=${payload}`);"
                    "window.__tessaryIntake = () => new Promise((resolve) => { window.release = resolve; });"
                    "return true;");
  for (const char* name : {"terminal-output:s1", "terminal-output:s2", "terminal-output:s3"}) listen(main, name);
  host_->emit("terminal-output:s1", "flood");
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 1; }));
  json expected = json::array({"terminal-output:s1=flood"});
  std::thread typist([&] {
    for (int i = 0; i < 60; ++i) {
      const std::string name = i % 3 == 2 ? "terminal-output:s3" : "terminal-output:s2";
      host_->emit(name, std::to_string(i));
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  typist.join();
  for (int i = 0; i < 60; ++i) expected.push_back((i % 3 == 2 ? "terminal-output:s3=" : "terminal-output:s2=") + std::to_string(i));
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == expected.size(); }));
  EXPECT_EQ(run_page_function(main, "return window.seen;"), expected);
  run_page_function(main, "window.__tessaryIntake = () => undefined; window.release(); return true;");
}

// A flood reaches the page in a few script calls, every event in order and byte for byte.
TEST_F(PageBridgeTest, FloodArrivesInBatchesInOrder) {
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main,
                    "window.seen = []; window.calls = 0; let open = false;"
                    "window.__tessaryEmit = (name, payload) => {"
                    "  if (!open) { open = true; window.calls++; queueMicrotask(() => { open = false; }); }"
                    "  window.seen.push(payload);"
                    "}; return true;");
  listen(main, "schedule-output");
  constexpr int kLines = 20000;
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) {
      host_->emit("schedule-output", {{"scheduleId", "s1"}, {"stream", "stdout"}, {"line", "line \u00e9 " + std::to_string(i)}});
    }
  });
  worker.join();
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == kLines; }));
  EXPECT_EQ(run_page_function(main,
                              "return window.seen.every((p, i) => p.line === `line \u00e9 ${i}` && p.scheduleId === 's1'"
                              " && p.stream === 'stdout');"),
            true);
  EXPECT_LT(run_page_function(main, "return window.calls;").get<int>(), kLines / 20);
}

// An answer never overtakes the events emitted before it.
TEST_F(PageBridgeTest, EventsEmittedBeforeAnAnswerArriveFirst) {
  host_->set_command_handler([this](std::string, json args, std::string, CommandReply reply) {
    std::thread([this, args, reply] {
      for (int i = 0; i < 3; ++i) host_->emit("schedule-started", args["n"].get<int>() * 10 + i);
      reply(true, nullptr);
    }).detach();
  });
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main, kRecordEvents);
  listen(main, "schedule-started");
  const json seen = run_page_function(main,
                                      "const seen = [];"
                                      "for (const n of [1, 2, 3]) {"
                                      "  await window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: 'run', args: {n}}));"
                                      "  seen.push(window.seen.map((e) => e.payload));"
                                      "}"
                                      "return seen;");
  EXPECT_EQ(seen, json::parse("[[10,11,12],[10,11,12,20,21,22],[10,11,12,20,21,22,30,31,32]]"));
}

TEST_F(PageBridgeTest, PageEmitIsRelayedToOtherWindowsWhenItsSetAllowsTheEvent) {
  WebKitWebView* main = open("main", "/index.html");
  WebKitWebView* palette = open("palette", "/palette");
  run_page_function(main, kRecordEvents);
  listen(main, "snippets-changed");
  EXPECT_EQ(invoke(palette, {{"cmd", "host:emit"}, {"args", {{"event", "snippets-changed"}, {"payload", nullptr}}}}),
            (json{{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(run_until([&] { return run_page_function(main, "return window.seen.length;") == 1; }));
  EXPECT_EQ(run_page_function(main, "return window.seen[0];"), (json{{"name", "snippets-changed"}, {"payload", nullptr}}));

  EXPECT_EQ(invoke(palette, {{"cmd", "host:emit"}, {"args", {{"event", "auth-callback"}, {"payload", "tessary://x"}}}}),
            (json{{"ok", false}, {"error", "Not allowed: window \"palette\" may not emit \"auth-callback\""}}));
}

// A script in any window could otherwise open the inspector and everything behind it.
TEST_F(PageBridgeTest, DeveloperToolsAreOffUnlessStartedForAutomation) {
  for (const char* label : {"main", "toast-3"}) {
    WebKitWebView* view = open(label, "/index.html");
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) << label;
  }
}

TEST_F(PageBridgeTest, HostServicesActOnTheCallingWindow) {
  WebKitWebView* main = open("main", "/index.html");
  EXPECT_EQ(invoke(main, {{"cmd", "host:app.version"}}), (json{{"ok", true}, {"value", "1.16.0"}}));
  EXPECT_EQ(invoke(main, {{"cmd", "host:window.hide"}}), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(host_->is_visible("main"), false);
  EXPECT_EQ(invoke(main, {{"cmd", "host:window.show"}}), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(host_->is_visible("main"), true);
  EXPECT_EQ(invoke(main, {{"cmd", "host:window.setSize"}, {"args", {{"width", -5}, {"height", 10}}}}),
            (json{{"ok", false},
                  {"error", "Invalid arguments for host:window.setSize: \"width\" and \"height\" must be positive numbers"}}));
  EXPECT_EQ(invoke(main, {{"cmd", "host:window.create"}, {"args", {{"label", "palette"}, {"url", "/"}, {"title", "x"}}}}),
            (json{{"ok", false}, {"error", "Failed to create window: pages may only create \"file-viewer-*\" windows"}}));
  EXPECT_EQ(invoke(main, {{"cmd", "host:nope"}}), (json{{"ok", false}, {"error", "Unknown host service: host:nope"}}));
}

TEST_F(PageBridgeTest, PagesLoadOnlyTheirOwnScriptsUnderThePolicy) {
  WebKitWebView* palette = open("palette", "/palette");
  EXPECT_EQ(run_page_function(palette, "return [document.title, window.externalRan === true, window.inlineRan === true];"),
            json::array({"Palette page", true, false}));
  // Module entries, preloads and lazily imported chunks, as the front-end build emits them.
  ASSERT_TRUE(run_until([&] { return run_page_function(palette, "return window.moduleValue ?? null;") == 42; }));
}

// A frame inside an app page is not the page: the shipped policy keeps every frame from loading,
// so no call of one reaches a command. The row without that policy shows the frame would call.
struct FrameCase {
  const char* name;
  bool shipped_policy;
  const char* sandbox;  // the frame's sandbox attribute, or none
  int expected_calls;
};

void PrintTo(const FrameCase& value, std::ostream* out) { *out << value.name; }

class FrameCallTest : public PageBridgeTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameCallTest, FramesNeverReachACommandUnderTheShippedPolicy) {
  std::string policy = "default-src 'self'; script-src 'self'";
  if (GetParam().shipped_policy) {
    std::ifstream in(std::filesystem::path(TESSARY_SOURCE_DIR) / "config" / "tessary.json");
    policy = json::parse(in)["security"]["contentSecurityPolicy"].get<std::string>();
  }
  host_.reset();
  host_ = std::make_unique<Host>(
      HostOptions{assets_.table(), *PermissionTable::from_json(json::parse(kPermissions)), policy, "1.16.0", false});
  std::atomic<int> calls{0};
  host_->set_command_handler([&](std::string, json, std::string, CommandReply reply) {
    ++calls;
    reply(true, nullptr);
  });
  WebKitWebView* main = open("main", "/index.html");
  run_page_function(main,
                    "const frame = document.createElement('iframe');"
                    "if (sandbox !== null) frame.setAttribute('sandbox', sandbox);"
                    "frame.src = '/frame.html'; document.body.appendChild(frame); return true;",
                    {{"sandbox", GetParam().sandbox ? json(GetParam().sandbox) : json(nullptr)}});
  run_until([&] { return calls.load() > 0; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(calls.load(), GetParam().expected_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameCallTest,
    ::testing::Values(FrameCase{"SandboxedFrameUnderTheShippedPolicy", true, "allow-scripts", 0},
                      FrameCase{"SameOriginFrameUnderTheShippedPolicy", true, "allow-scripts allow-same-origin", 0},
                      FrameCase{"PlainFrameUnderTheShippedPolicy", true, nullptr, 0},
                      FrameCase{"PlainFrameWithoutAFramePolicy", false, nullptr, 1},
                      FrameCase{"SameOriginFrameWithoutAFramePolicy", false, "allow-scripts allow-same-origin", 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PageBridgeTest, NavigationAwayFromTheAppIsRefused) {
  WebKitWebView* main = open("main", "/index.html");
  webkit_web_view_load_uri(main, "http://127.0.0.1:9/");
  run_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_STREQ(webkit_web_view_get_uri(main), "app://localhost/index.html");
  EXPECT_EQ(invoke(main, {{"cmd", "host:app.version"}}), (json{{"ok", true}, {"value", "1.16.0"}}));
}

}  // namespace
}  // namespace tessary::host
