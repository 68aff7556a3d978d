// The Gemini CLI reader over small homes: the chat forms and how they are told apart, rewinds,
// edits and headers, the message entries (roles, times, content), sessions built from chats, the
// listing with legacy logs and subagent chats, one chat's detail, projects and the locator check.
#include <gtest/gtest.h>

#include <simdjson.h>

#include <random>

#include "agent_tracker/gemini_cli.hpp"
#include "agent_tracker/gemini_cli_entries.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace tessary::agent_tracker {
namespace {

namespace fs = std::filesystem;
namespace gemini = gemini_cli;
using gemini::NormalizedMessage;
using gemini::ParsedSession;
using tessary::testing::write_file;

class GeminiHome {
 public:
  // Creates tmp but no projects.json, so until projects() is called the home has no mapping from
  // project folders to paths. Tests use that for the unmapped state.
  GeminiHome() : base_(home_.home() / ".gemini") { fs::create_directories(base_ / "tmp"); }
  const fs::path& base() const { return base_; }
  // The relative path starts with the project's folder, as in "p/chats/c.json" for a chat or
  // "p/logs.json" for a legacy file. The path is put together without touching the disk, so it
  // also serves for files that must be missing.
  fs::path file(const std::string& relative) const { return base_ / "tmp" / relative; }
  // Writes tmp/<relative> and returns its path.
  fs::path write(const std::string& relative, const std::string& text) const {
    write_file(file(relative), text);
    return file(relative);
  }
  void projects(const std::string& json) const { write_file(base_ / "projects.json", json); }

 private:
  // Has to come before base_, which the constructor computes from it; members are built in the
  // order they are declared.
  tessary::testing::TempHome home_;
  fs::path base_;
};

// A JSON object chat of the given messages (JSON texts).
std::string object_chat(const std::string& id, const std::vector<std::string>& messages, const std::string& extra = "") {
  // Both extra and the messages are pasted in as they are. So extra must begin with its own comma,
  // as in ,"kind":"main", and a message may be broken JSON or no object at all when a test wants
  // that. The id must need no escaping.
  std::string out = R"({"sessionId":")" + id + R"(","projectHash":"h")" + extra + R"(,"messages":[)";
  for (std::size_t i = 0; i < messages.size(); ++i) out += (i > 0 ? "," : "") + messages[i];
  return out + "]}";
}

// The last value ends with a newline too. A test that wants a line cut off in the middle adds that
// text after the result.
std::string lines(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& value : values) out += value + "\n";
  return out;
}

std::string user(const std::string& text, const std::string& time = "2026-03-01T10:00:00Z") {
  return R"({"type":"user","content":")" + text + R"(","timestamp":")" + time + R"("})";
}
// Output is fixed at 5 tokens and cached at 2, and the time is one second after the default of
// user(), so a chat of one user() and one reply() runs from 10:00:00 to 10:00:01.
std::string reply(const std::string& id, const std::string& model = "gemini-2.5-pro", int input = 10) {
  return R"({"id":")" + id + R"(","type":"gemini","content":"ok","model":")" + model + R"(","tokens":{"input":)" +
         std::to_string(input) + R"(,"output":5,"cached":2},"timestamp":"2026-03-01T10:00:01Z"})";
}

// A simdjson DOM object points into the memory of its parser, so the parser has to live while the
// message is read from it. The static one is shared by the calls, and each parse invalidates the
// objects of the one before; don't keep an object across calls. The text must be a JSON object, as
// value() has nothing to give otherwise.
std::optional<NormalizedMessage> entry(const std::string& json) {
  static simdjson::dom::parser parser;
  return gemini::detail::message_from_entry(parser.parse(json).get_object().value());
}

// Content and timestamp are compared in each case that yields a message, so leaving them out of a
// case states that the message must have none. That is how the bad time texts are tested: the
// message stays and its time is nothing.
struct EntryCase {
  std::string name;
  std::string json;
  std::optional<std::string> role;  // nothing: no message
  std::optional<std::string> content = std::nullopt;
  std::optional<std::int64_t> timestamp = std::nullopt;
};

class GeminiEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(GeminiEntry, RoleContentAndTime) {
  const auto message = entry(GetParam().json);
  // Presence is compared first, with an ASSERT, because the lines below dereference both
  // optionals. Cases without a role end at the return after it.
  ASSERT_EQ(message.has_value(), GetParam().role.has_value());
  if (!message) return;
  EXPECT_EQ(message->role, *GetParam().role);
  EXPECT_EQ(message->content, GetParam().content);
  EXPECT_EQ(message->timestamp, GetParam().timestamp);
}

// A type given as text decides before role does: "gemini" with role user is an assistant, and an
// empty type is no message even with a role. Unknown words become user. Numeric times are seconds
// turned into milliseconds, so 1.5 gives 1500 and -0.0015 gives -1, not -2; 12:00:00.123+02:00 is
// 10:00:00.123 in UTC. Text parts are joined by a newline, and message is used when content holds
// no usable text. An empty text still counts as content, so it wins over message.
INSTANTIATE_TEST_SUITE_P(
    Entries, GeminiEntry,
    ::testing::Values(
        EntryCase{"EmptyTypeIsNoMessage", R"({"type":"","role":"user"})", std::nullopt},
        EntryCase{"NoRoleIsNoMessage", R"({"content":"x"})", std::nullopt},
        EntryCase{"EmptyRoleIsNoMessage", R"({"type":5,"role":""})", std::nullopt},
        EntryCase{"RoleModel", R"({"role":"model"})", "assistant"},
        EntryCase{"RoleSystemIsUser", R"({"role":"system"})", "user"},
        EntryCase{"TypeGemini", R"({"type":"gemini","role":"user"})", "assistant"},
        EntryCase{"TypeAssistant", R"({"type":"assistant"})", "assistant"},
        EntryCase{"ToolWords", R"({"type":"tool_response"})", "tool"},
        EntryCase{"FunctionWord", R"({"type":"function"})", "tool"},
        EntryCase{"InfoIsSystem", R"({"type":"info"})", "system"},
        EntryCase{"ErrorIsSystem", R"({"type":"error"})", "system"},
        EntryCase{"CaseMatters", R"({"type":"Model"})", "user"},
        EntryCase{"SecondsTwo", R"({"type":"user","timestamp":2})", "user", std::nullopt, 2000},
        EntryCase{"SecondsNegativeFraction", R"({"type":"user","timestamp":-0.0015})", "user", std::nullopt, -1},
        EntryCase{"SecondsAndAHalf", R"({"type":"user","timestamp":1.5})", "user", std::nullopt, 1500},
        EntryCase{"OffsetEastOfUtc", R"({"type":"user","timestamp":"2026-03-01T12:00:00.123+02:00"})", "user",
                  std::nullopt, 1772359200123},
        EntryCase{"BadTimeText", R"({"type":"user","timestamp":"yesterday"})", "user"},
        EntryCase{"TimeOfAnotherKind", R"({"type":"user","timestamp":true})", "user"},
        EntryCase{"PartsSkipOneWithoutText", R"({"type":"user","content":[{"text":"a"},{"x":1},{"text":"c"}]})", "user",
                  "a\nc"},
        EntryCase{"PartsWithoutTextFallBack", R"({"type":"user","content":[{"x":1},"s"],"message":"m"})", "user", "m"},
        EntryCase{"EmptyFirstPartNoLeadingFeed", R"({"type":"user","content":[{"text":""},{"text":"b"}]})", "user", "b"},
        EntryCase{"ObjectContent", R"({"type":"user","content":{"text":"t"},"message":"m"})", "user", "t"},
        EntryCase{"ObjectWithoutText", R"({"type":"user","content":{"x":"t"},"message":"m"})", "user", "m"},
        EntryCase{"NumberContentFallsBack", R"({"type":"user","content":5,"message":"m"})", "user", "m"},
        EntryCase{"TextContentWins", R"({"type":"user","content":"","message":"m"})", "user", ""}),
    [](const auto& test) { return test.param.name; });

// A count that is negative or has a fraction reads as 0 and does not spoil the message or its
// other counts: input stays 7 while -1 and 2.5 become 0.
TEST(GeminiCli, TokensAreNonNegativeIntegers) {
  const auto message = entry(R"({"type":"gemini","model":"g","id":"i","tokens":{"input":7,"output":-1,"cached":2.5}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->input_tokens, 7U);
  EXPECT_EQ(message->output_tokens, 0U);
  EXPECT_EQ(message->cached_tokens, 0U);
  EXPECT_EQ(message->model, "g");
  EXPECT_EQ(message->id, "i");
}

struct FormCase {
  std::string name;
  std::string file;
  std::string text;
  std::string expected;  // "id:count" for a chat, "none" for no messages, else the error's start
};

class GeminiForms : public ::testing::TestWithParam<FormCase> {};

// read_chat_file has three outcomes: an error, success without a chat, and a chat. They are folded
// into one string so that a single table can state each of them. The file sits under p/chats, as a
// real chat would.
TEST_P(GeminiForms, ChosenByExtensionElseByFirstCharacter) {
  GeminiHome home;
  const fs::path path = home.write("p/chats/" + GetParam().file, GetParam().text);
  auto chat = gemini::read_chat_file(path);
  std::string got;
  if (!chat) {
    got = chat.error();
  } else if (!*chat) {
    got = "none";
  } else {
    got = (*chat)->session_id + ":" + std::to_string((*chat)->messages.size());
  }
  std::string expected = GetParam().expected;
  // The temporary home's path is known only at run time, so the table writes {path} and the six
  // characters are replaced here.
  if (const auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path.string());
  // Only the start is compared, because a parse failure ends in the JSON parser's own wording,
  // which the table leaves out.
  EXPECT_TRUE(got.starts_with(expected)) << got;
}

// The same two messages in both forms. The ids differ, obj and jl, so the result also shows which
// header was read; the header line of the second is not counted, which is why its three lines give
// jl:2.
const std::string kObject = object_chat("obj", {user("a"), reply("r")});
const std::string kLines = lines({R"({"sessionId":"jl","kind":"main"})", user("a"), reply("r")});

// A known extension decides the form in any letter case. For other names the content decides after
// leading blanks: an object with a messages key is one chat, other objects or an array are taken
// as lines, and anything else is refused. The word "messages" inside an escaped text must not
// count as the key, hence c:1 for that case. A chat without a sessionId takes the file's stem as
// its id, so "c.log" gives c. Entries that are no message are dropped, and a chat left with none
// is "none", not an error.
INSTANTIATE_TEST_SUITE_P(
    Forms, GeminiForms,
    ::testing::Values(FormCase{"JsonInCapitals", "c.JSON", kObject, "obj:2"},
                      FormCase{"JsonLines", "c.jsonl", kLines, "jl:2"},
                      FormCase{"NdJson", "c.ndjson", kLines, "jl:2"},
                      FormCase{"SniffedObject", "c.txt", "  \n" + kObject, "obj:2"},
                      FormCase{"SniffedLines", "c", kLines, "jl:2"},
                      FormCase{"SniffedArrayIsLines", "c.log", "[1]\n" + user("x") + "\n", "c:1"},
                      FormCase{"ObjectLinesSniffedByMessagesKey", "c.txt", user("the word \\\"messages\\\"") + "\n", "c:1"},
                      FormCase{"Unrecognized", "c.txt", "hello", "Unrecognized gemini chat file: c.txt"},
                      FormCase{"EmptyUnrecognized", "e.log", "", "Unrecognized gemini chat file: e.log"},
                      FormCase{"BrokenJson", "c.json", "{\"messages\": [", "Failed to parse {path}: "},
                      FormCase{"NoMessages", "c.json", R"({"sessionId":"x","messages":[]})", "none"},
                      FormCase{"MessagesNotArray", "c.json", R"({"sessionId":"x","messages":{}})", "none"},
                      FormCase{"NotAnObject", "c.json", "[1]", "none"},
                      FormCase{"IdFromStem", "stem.json", R"({"messages":[{"type":"user"}]})", "stem:1"},
                      FormCase{"NoUsableEntries", "c.json", R"({"messages":[{"type":""},5]})", "none"}),
    [](const auto& test) { return test.param.name; });

// Neither file exists. The error shows which path was taken: a chat known by its extension to be
// lines fails on opening, while one whose form must be sniffed fails on reading.
TEST(GeminiCli, UnreadableChatFiles) {
  GeminiHome home;
  const fs::path missing = home.file("p/chats/none.jsonl");
  EXPECT_EQ(gemini::read_chat_file(missing).error(), "Failed to open " + missing.string() + ": No such file or directory");
  const fs::path other = home.file("p/chats/none.txt");
  EXPECT_EQ(gemini::read_chat_file(other).error(), "Failed to read " + other.string() + ": No such file or directory");
}

struct RewindCase {
  std::string name;
  std::string target;
  std::vector<std::string> kept;
};

class GeminiRewind : public ::testing::TestWithParam<RewindCase> {};

// The rewind is the last line, after m1, m2 and m3. A rewind keeps the message it names and drops
// those after it, so m1 leaves one message and m3 leaves all three. An id not found in the chat
// changes nothing.
TEST_P(GeminiRewind, KeepsTheNamedMessage) {
  GeminiHome home;
  const fs::path path = home.write(
      "p/chats/c.jsonl", lines({R"({"sessionId":"s"})", R"({"id":"m1","type":"user","content":"one"})",
                                R"({"id":"m2","type":"gemini","content":"two"})", R"({"id":"m3","type":"user","content":"three"})",
                                R"({"$rewindTo":")" + GetParam().target + R"("})"}));
  auto chat = gemini::read_chat_file(path);
  // Both layers are checked: the outer result for an error, the inner optional for a chat without
  // messages. The loop may then dereference each id, since all three messages were written with
  // one.
  ASSERT_TRUE(chat && *chat);
  std::vector<std::string> kept;
  for (const auto& message : (*chat)->messages) kept.push_back(*message.id);
  EXPECT_EQ(kept, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Rewinds, GeminiRewind,
                         ::testing::Values(RewindCase{"Newest", "m3", {"m1", "m2", "m3"}},
                                           RewindCase{"Earlier", "m1", {"m1"}},
                                           RewindCase{"Unknown", "zz", {"m1", "m2", "m3"}}),
                         [](const auto& test) { return test.param.name; });

// Each field follows its own rule when headers repeat: the first sessionId stays, the last kind
// wins, and kind is compared without regard to case. The first model named by a message is kept.
// Blank, broken and non-object lines are skipped, and so is the last line, cut off in its string,
// without losing what came before.
TEST(GeminiCli, JsonLinesEditsAndHeaders) {
  GeminiHome home;
  const fs::path path = home.write(
      "p/chats/c.jsonl",
      lines({R"({"sessionId":"first","kind":"SubAgent","summary":"one"})", "", "  {broken", "\xff\xfe", R"([1,2])",
             R"({"sessionId":"second","kind":"subagent"})", user("hi"), R"({"$set":{"summary":"edited"}})",
             R"({"$set":{"summary":5},"type":"user"})", R"({"sessionId":"x","type":"gemini","model":"m1"})",
             R"({"type":"gemini","model":"m2"})", R"({"sessionId":"third","kind":"main"})"}) +
          R"({"type":"user","content":"cut)");
  auto chat = gemini::read_chat_file(path);
  ASSERT_TRUE(chat && *chat);
  // The line with sessionId x also has a type, so it is a message and not a header. It leaves the
  // id alone and supplies the model m1.
  EXPECT_EQ((*chat)->session_id, "first");
  EXPECT_FALSE((*chat)->is_subagent);  // the last header says main
  // The second edit gives the summary as a number, which is ignored, so the text of the first edit
  // remains.
  EXPECT_EQ((*chat)->summary, "edited");
  EXPECT_EQ((*chat)->model, "m1");
  // These are "hi" and the two gemini lines. The line with both $set and a type is an edit and
  // adds no message.
  EXPECT_EQ((*chat)->messages.size(), 3U);

  const fs::path header_only = home.write("p/chats/h.jsonl", lines({R"({"sessionId":"h"})"}));
  // A header without messages is no failure for the reader, but a caller asking for the detail of
  // that one file gets an error, since there is nothing to show.
  EXPECT_EQ(*gemini::read_chat_file(header_only), std::nullopt);
  EXPECT_EQ(gemini::parse_session_detail(home.base(), header_only).error(), "Empty Gemini chat file: " + header_only.string());
}

TEST(GeminiCli, SessionInfoFromAChat) {
  ParsedSession chat;
  chat.session_id = "s";
  chat.file_path = "/f";
  chat.model = "gemini";
  // One token number fills the input, output and cached counts, so the three totals checked below
  // must come out equal.
  auto add = [&](std::string role, std::optional<std::string> content, std::optional<std::int64_t> time, std::uint64_t tokens = 0) {
    NormalizedMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    m.timestamp = time;
    m.input_tokens = tokens;
    m.output_tokens = tokens;
    m.cached_tokens = tokens;
    chat.messages.push_back(std::move(m));
  };
  // The times are out of order on purpose, and slash commands stand first and last. That separates
  // the rules: start and end come from the smallest and largest time, not from the first and last
  // message, and prompts come from the messages that are no command.
  add("user", "/help", 300);
  add("user", std::string(250, 'x'), 100);
  add("assistant", "answer", 200, 7);
  add("user", std::nullopt, std::nullopt, 1);
  add("user", "", 250);
  add("user", "/quit", 260);
  const AgentSessionInfo info = gemini::build_session_info(chat, "/work/p", "p");
  // "/help" is passed over, so the first prompt is the 250 letters, cut to 200 characters plus an
  // ellipsis. The last prompt is the empty text at 250, since "/quit" is passed over too and an
  // empty content still counts as a prompt. Without a given summary the first prompt supplies it,
  // cut at 80.
  EXPECT_EQ(info.first_prompt, std::string(200, 'x') + "\u2026");
  EXPECT_EQ(info.last_prompt, "");
  EXPECT_EQ(info.summary, std::string(80, 'x') + "\u2026");
  EXPECT_EQ(info.started_at, 100);
  EXPECT_EQ(info.ended_at, 300);
  // 7 from the answer and 1 from the user message without content: tokens are summed over messages
  // of both roles.
  EXPECT_EQ(info.total_input_tokens, 8U);
  EXPECT_EQ(info.total_output_tokens, 8U);
  EXPECT_EQ(info.total_cache_read_tokens, 8U);
  EXPECT_EQ(info.total_cache_creation_tokens, 0U);
  EXPECT_EQ(info.estimated_cost_usd, 0.0);
  // Commands and messages without content count here, though they give no prompt.
  EXPECT_EQ(info.message_count, 6U);
  EXPECT_EQ(info.model_name, "gemini");
  EXPECT_EQ(info.agent_type, "gemini-cli");
  EXPECT_EQ(info.project_path, "/work/p");
  chat.summary = "given";
  EXPECT_EQ(gemini::build_session_info(chat, std::nullopt, std::nullopt).summary, "given");
  const AgentSessionDetail detail = gemini::build_session_detail(chat, std::nullopt, std::nullopt);
  // The detail cuts message contents at the same 200 characters as the prompts. A message without
  // content stays without one and does not become an empty text.
  EXPECT_EQ(detail.messages[1].content, std::string(200, 'x') + "\u2026");
  EXPECT_EQ(detail.messages[3].content, std::nullopt);
  EXPECT_EQ(detail.messages[2].cache_read_tokens, 7U);
  // A prompt of 200 characters (here of two bytes each) is kept whole; one of 201 is cut.
  for (const std::size_t length : {200, 201}) {
    chat.messages.clear();
    std::string prompt;
    for (std::size_t i = 0; i < length; ++i) prompt += "\xC3\xA9";
    add("user", prompt, 1);
    // 200 characters of two bytes are 400 bytes, so the expected text is the first 400 bytes, with
    // an ellipsis added only for 201. A limit counted in bytes would cut after 100 characters and
    // fail at both lengths.
    const std::string kept = prompt.substr(0, 400) + (length == 200 ? "" : "\u2026");
    const AgentSessionInfo cut = gemini::build_session_info(chat, std::nullopt, std::nullopt);
    EXPECT_EQ(cut.first_prompt, kept) << length;
    EXPECT_EQ(cut.last_prompt, kept) << length;
  }
}

// A path may be given as a plain string or inside an object. An entry of another shape is dropped
// without harming its neighbours, so c and d vanish while a and b stay. A missing file and a root
// that is no object both give an empty mapping, not an error.
TEST(GeminiCli, ProjectMappingForms) {
  GeminiHome home;
  EXPECT_TRUE(gemini::load_project_mapping(home.base()).empty());
  home.projects(R"({"a":"/work/a","b":{"path":"/work/b"},"c":5,"d":{"path":1}})");
  EXPECT_EQ(gemini::load_project_mapping(home.base()),
            (gemini::ProjectMapping{{"a", "/work/a"}, {"b", "/work/b"}}));
  home.projects("[1]");
  EXPECT_TRUE(gemini::load_project_mapping(home.base()).empty());
}

// A history with every form: chats of two kinds, a subagent chat, a project whose chats all fail
// and so is read from its legacy logs, an unmapped project and two folders of one path.
class GeminiHistory : public ::testing::Test {
 protected:
  // The times are chosen so that the newest-first order is t, c, s2, agent, s1, a and then two,
  // which has no time. Several tests count on these ids, dates and folders, so a new session here
  // changes the counts they expect.
  void SetUp() override {
    home_.projects(R"({"one":"/work/one","two":{"path":"/work/two"},"legacy":"/work/legacy","twin":"/work/one"})");
    home_.write("one/chats/a.json", object_chat("a", {user("first", "2026-03-01T10:00:00Z"), reply("r")}));
    home_.write("one/chats/sub/agent.jsonl",
                lines({R"({"sessionId":"agent","kind":"subagent"})", user("look", "2026-03-03T10:00:00Z")}));
    // Must stay out of the listing: project one has readable chats, so its legacy logs aren't
    // consulted.
    home_.write("one/logs.json", R"([{"sessionId":"ignored","type":"user","message":"x"}])");
    // An unclosed object makes the project's one chat fail, which is what sends the listing to the
    // legacy logs of the same folder.
    home_.write("two/chats/bad.json", "{");
    // The two s1 entries are apart, so grouping can't rely on neighbours. The entry without a
    // sessionId goes to a session named after the folder, two.
    home_.write("two/logs.json",
                R"([{"sessionId":"s1","type":"user","message":"q1","timestamp":"2026-03-02T00:00:00Z"},)"
                R"({"sessionId":"s2","role":"model","message":"a2","timestamp":"2026-03-04T00:00:00Z"},)"
                R"({"type":"user","message":"no id"},{"sessionId":"s1","type":"gemini","message":"a1"}])");
    // Has no header line, so the session takes the id c from the file name. The folder is missing
    // from projects.json.
    home_.write("unmapped/chats/c.jsonl", lines({user("u", "2026-03-05T00:00:00Z")}));
    home_.write("legacy/logs.json", "[]");
    home_.write("twin/chats/t.json", object_chat("t", {user("twin", "2026-03-06T00:00:00Z")}));
  }
  GeminiHome home_;
};

// Later listings answer unchanged files from the cache: the same list, field by field, as the
// first one and as one made with caches off (a project whose chats are cached still does not
// fall back to its legacy logs). A file changed in between is read again.
TEST_F(GeminiHistory, CachedListingsEqualFreshOnes) {
  tessary::testing::LogCapture quiet;
  // The checks inside are EXPECT because ASSERT returns without a value and so doesn't compile in
  // a lambda that returns one. On failure value_or gives an empty list, and the size check on the
  // first listing reports it.
  auto listing = [&] {
    auto sessions = gemini::detect_sessions_filtered(home_.base(), std::nullopt);
    EXPECT_TRUE(sessions) << sessions.error();
    Json out = Json::array();
    for (const auto& s : sessions.value_or(std::vector<AgentSessionInfo>{})) out.push_back(to_json(s));
    return out;
  };
  // The caches are shared by the process, so they are emptied here to make the first listing a
  // fresh one, whatever ran before.
  clear_summary_caches();
  const Json first = listing();
  EXPECT_EQ(first.size(), 7U);
  EXPECT_EQ(listing(), first);
  // Switching the caches off affects the whole process. The check before they are switched on
  // again is an EXPECT, so its failure can't return early and leave them off for later tests.
  set_summary_caches_enabled(false);
  EXPECT_EQ(listing(), first);
  set_summary_caches_enabled(true);
  EXPECT_EQ(listing(), first);
  // The new prompt is three letters longer, so the file differs in size as well as in content,
  // even where two quick writes share a file time. The message's own time is unchanged, which
  // keeps this session at the front of the list.
  home_.write("twin/chats/t.json", object_chat("t", {user("changed", "2026-03-06T00:00:00Z")}));
  const Json changed = listing();
  ASSERT_EQ(changed.size(), first.size());
  EXPECT_EQ(changed[0]["firstPrompt"], "changed");
}

TEST_F(GeminiHistory, ListsEveryFormNewestFirst) {
  tessary::testing::LogCapture quiet;
  auto sessions = gemini::detect_sessions_filtered(home_.base(), std::nullopt);
  // The text streamed after the check is evaluated only when the check fails, so error() isn't
  // called on a result that holds a list.
  ASSERT_TRUE(sessions) << sessions.error();
  std::map<std::string, AgentSessionInfo> by_id;
  std::vector<std::string> order;
  for (const auto& s : *sessions) {
    by_id[s.id] = s;
    order.push_back(s.id);
  }
  // Compared before the lookups below, because by_id[...] would silently add an empty session for
  // an id that is missing.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
            (std::set<std::string>{"a", "agent", "s1", "s2", "two", "c", "t"}));
  EXPECT_EQ(order.front(), "t");
  EXPECT_EQ(order.back(), "two");  // no time at all
  EXPECT_EQ(by_id["agent"].project_path, "/work/one");
  EXPECT_TRUE(by_id["agent"].is_sidechain);
  EXPECT_EQ(by_id["a"].model_name, "gemini-2.5-pro");
  // Without an entry in projects.json the session is still listed, but with neither a path nor a
  // name; the folder name is not used in their place.
  EXPECT_EQ(by_id["c"].project_path, std::nullopt);
  EXPECT_EQ(by_id["c"].project_name, std::nullopt);
  // q1 and a1, which are separated in the file by the entries of other sessions.
  EXPECT_EQ(by_id["s1"].message_count, 2U);
  EXPECT_EQ(by_id["s1"].session_file, home_.file("two/logs.json").string());
  // The legacy sessions of one folder share a file, so session_file alone doesn't identify a
  // session.
  EXPECT_EQ(by_id["s2"].session_file, by_id["s1"].session_file);
  EXPECT_EQ(by_id["s1"].project_name, "two");
  // The one message of s2 is from the model, and a prompt is taken only from a user.
  EXPECT_EQ(by_id["s2"].first_prompt, std::nullopt);

  // The filter compares the mapped path, not the folder, so t from the twin folder is included,
  // and c, which has no path, is left out.
  auto filtered = gemini::detect_sessions_filtered(home_.base(), "/work/one");
  ASSERT_TRUE(filtered);
  std::set<std::string> ids;
  for (const auto& s : *filtered) ids.insert(s.id);
  EXPECT_EQ(ids, (std::set<std::string>{"a", "agent", "t"}));
}

TEST_F(GeminiHistory, WarnsOfEachFileThatFails) {
  home_.write("one/chats/sub/broken.txt", "nonsense");
  // This folder has no chats at all, so its legacy file is tried, fails and must be warned of. The
  // capture starts after the files are written and before the one listing.
  home_.write("bad-legacy/logs.json", "{");
  tessary::testing::LogCapture log;
  // Files that fail don't fail the listing; they show up only as warnings.
  ASSERT_TRUE(gemini::detect_sessions_filtered(home_.base(), std::nullopt));
  const std::string broken = home_.file("one/chats/sub/broken.txt").string();
  EXPECT_TRUE(log.contains("Gemini subagent chat parse failed (" + broken + "): Unrecognized gemini chat file: broken.txt"));
  const std::string bad = home_.file("two/chats/bad.json").string();
  bool chat_warning = false;
  bool legacy_warning = false;
  for (const auto& line : log.lines()) {
    // These messages end in the JSON parser's own text, so the start is compared, down to the
    // colon before it. The subagent warning above has a fixed text and is checked in full.
    chat_warning |= line.starts_with("Gemini chat parse failed (" + bad + "): Failed to parse " + bad + ": ");
    const std::string legacy = home_.file("bad-legacy/logs.json").string();
    legacy_warning |= line.starts_with("Gemini legacy logs parse failed (" + legacy + "): Failed to parse " + legacy + ": ");
  }
  EXPECT_TRUE(chat_warning);
  EXPECT_TRUE(legacy_warning);
}

// The detail gets a file path and has to find the project from it. The subagent chat lies one
// folder deeper than an ordinary chat, yet both must lead to project one.
TEST_F(GeminiHistory, DetailOfChatsAndLegacyLogs) {
  auto sub = gemini::parse_session_detail(home_.base(), home_.file("one/chats/sub/agent.jsonl"));
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(sub->info.project_path, "/work/one");  // the folder above chats, as in the listing
  EXPECT_EQ(sub->info.project_name, "one");
  auto chat = gemini::parse_session_detail(home_.base(), home_.file("one/chats/a.json"));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->info.project_path, "/work/one");
  ASSERT_EQ(chat->messages.size(), 2U);
  EXPECT_EQ(chat->messages[1].model, "gemini-2.5-pro");
  EXPECT_EQ(chat->messages[1].input_tokens, 10U);

  auto legacy = gemini::parse_session_detail(home_.base(), home_.file("two/logs.json"));
  ASSERT_TRUE(legacy) << legacy.error();
  // Unlike the listing, which splits this file into s1, s2 and two, the detail takes the whole
  // legacy file as a single session named after its folder. That is why all four entries are
  // counted.
  EXPECT_EQ(legacy->info.id, "two");
  EXPECT_EQ(legacy->messages.size(), 4U);
  EXPECT_EQ(legacy->info.project_path, "/work/two");
  EXPECT_EQ(legacy->messages[1].role, "assistant");
  // Valid JSON that is not an array and broken JSON give different errors; the second one names
  // the file.
  EXPECT_EQ(gemini::parse_session_detail(home_.base(), home_.write("x/logs.json", "{}")).error(), "Expected JSON array");
  const fs::path broken = home_.write("y/logs.json", "[");
  EXPECT_TRUE(gemini::parse_session_detail(home_.base(), broken).error().starts_with("Failed to parse " + broken.string() + ": "));
  auto unmapped = gemini::parse_session_detail(home_.base(), home_.file("unmapped/chats/c.jsonl"));
  ASSERT_TRUE(unmapped);
  EXPECT_EQ(unmapped->info.project_path, std::nullopt);
}

TEST_F(GeminiHistory, TrackedProjectsFromListingsAndFileTimes) {
  // SetUp has just written the files, so their times are all about now. Each one that matters gets
  // a fixed time instead. from_sys is needed because the file clock may count from another epoch
  // than the system clock.
  const auto set_time = [&](const std::string& relative, std::int64_t seconds) {
    fs::last_write_time(home_.file(relative), fs::file_time_type::clock::from_sys(
                                                   std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  };
  set_time("one/chats/a.json", 1000);
  set_time("one/chats/sub/agent.jsonl", 3000);
  set_time("twin/chats/t.json", 2000);
  set_time("two/chats/bad.json", 5000);
  set_time("legacy/logs.json", 4000);
  const auto projects = gemini::get_tracked_projects_impl(home_.base());
  // The four mapped folders make three projects, as one and twin share a path. The unmapped folder
  // has no path and is left out, so its recent file time doesn't matter.
  ASSERT_EQ(projects.size(), 3U);
  EXPECT_EQ(projects[0].path, "/work/two");
  EXPECT_EQ(projects[0].session_count, 1U);  // its failing chat counts; its logs.json does not
  // Times are set in seconds and reported in milliseconds, so 5000 becomes 5000000. The order
  // follows the latest file of each project: 5000, 4000, then 3000.
  EXPECT_EQ(projects[0].last_activity, 5000000);
  EXPECT_EQ(projects[1].path, "/work/legacy");
  // The file holds an empty array, from which a listing gets no session. Here it counts as one
  // because the file is counted and not its content.
  EXPECT_EQ(projects[1].session_count, 1U);
  EXPECT_EQ(projects[2].path, "/work/one");
  EXPECT_EQ(projects[2].name, "one");
  EXPECT_EQ(projects[2].session_count, 3U);  // two folders of one path
  // The newest of 1000, 3000 and 2000, which is the subagent chat's file.
  EXPECT_EQ(projects[2].last_activity, 3000000);
}

// Entries of "chats" are taken for what they lead to: linked chats and linked subagent folders
// are listed under their own paths, a dangling link is passed over, and what cannot be read as a
// chat or a legacy file is warned of; a project without any legacy file gives nothing, silently.
TEST(GeminiCli, ListingFollowsLinksAndWarnsOfUnreadableEntries) {
  GeminiHome home;
  // Inside the home but outside tmp, so these files can be listed only through the links made
  // below.
  const fs::path outside = home.base() / "elsewhere";
  write_file(outside / "linked.json", object_chat("linked", {user("via a link", "2026-03-02T00:00:00Z")}));
  write_file(outside / "agents" / "helper.jsonl",
             lines({R"({"sessionId":"helper","kind":"subagent"})", user("help", "2026-03-01T00:00:00Z")}));
  home.write("p/chats/plain.json", object_chat("plain", {user("plain", "2026-03-03T00:00:00Z")}));
  fs::create_symlink(outside / "linked.json", home.file("p/chats/link.json"));
  fs::create_directory_symlink(outside / "agents", home.file("p/chats/agents"));
  fs::create_symlink(outside / "missing.json", home.file("p/chats/dangling.json"));
  // A folder where a subagent chat file is expected. The next line does the same for a legacy
  // file; each must give a warning and not stop the listing.
  fs::create_directories(home.file("p/chats/sub/inner"));
  fs::create_directories(home.file("q/logs.json"));
  fs::create_directories(home.file("r/chats"));
  tessary::testing::LogCapture log;
  for (int round = 0; round < 2; ++round) {  // the second answered from the cache
    auto sessions = gemini::detect_sessions_filtered(home.base(), std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& s : *sessions) listed.emplace_back(s.id, s.session_file);
    // Newest first by message time, 3, 2 and 1 March. The paths are those of the links, not of the
    // targets in elsewhere. Pairs are compared in order, so a duplicate or an extra session would
    // fail as well.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"plain", home.file("p/chats/plain.json").string()},
                          {"linked", home.file("p/chats/link.json").string()},
                          {"helper", home.file("p/chats/agents/helper.jsonl").string()}}));
    EXPECT_TRUE((*sessions)[2].is_sidechain);
  }
  const std::string inner = home.file("p/chats/sub/inner").string();
  const std::string legacy = home.file("q/logs.json").string();
  EXPECT_TRUE(log.contains("Gemini subagent chat parse failed (" + inner + "): Failed to read " + inner + ": Is a directory"));
  EXPECT_TRUE(log.contains("Gemini legacy logs parse failed (" + legacy + "): Failed to read " + legacy + ": Is a directory"));
  // The log covers both rounds, so neither a fresh nor a cached listing may mention the dangling
  // link or the project with an empty chats folder.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("dangling"), std::string::npos) << line;
    EXPECT_EQ(line.find(home.file("r").string()), std::string::npos) << line;
  }
}

TEST(GeminiCli, MissingOrUnlistableTmp) {
  // The plain TempHome is used because GeminiHome would create tmp, whose absence is tested first.
  tessary::testing::TempHome home;
  const fs::path base = home.home() / ".gemini";
  EXPECT_TRUE(gemini::detect_sessions_filtered(base, std::nullopt)->empty());
  EXPECT_TRUE(gemini::get_tracked_projects_impl(base).empty());
  write_file(base / "tmp", "a file");
  // A tmp that is a file is an error for the listing, whereas a missing one just means no
  // sessions. The tracked projects come out empty in both cases.
  EXPECT_EQ(gemini::detect_sessions_filtered(base, std::nullopt).error(), "Failed to read gemini tmp dir: Not a directory");
  EXPECT_TRUE(gemini::get_tracked_projects_impl(base).empty());
}

TEST(GeminiCli, LocatorsOutsideTmpAreRefused) {
  GeminiHome home;
  const fs::path chat = home.write("p/chats/c.json", "{}");
  const fs::path agent = home.write("p/chats/sub/a.jsonl", "");
  const fs::path legacy = home.write("p/logs.json", "[]");
  // The three accepted shapes are project/chats/file, project/chats/folder/file and
  // project/logs.json. The files hold no messages and are still accepted, so the locator check is
  // about the place of a file and not its content.
  for (const fs::path& good : {chat, agent, legacy}) {
    auto resolved = gemini::resolve_session_locator(home.base(), good.string());
    ASSERT_TRUE(resolved) << resolved.error();
    // The result is the canonical path. The expectation is made canonical too, since the temporary
    // folder itself may be reached through a link.
    EXPECT_EQ(*resolved, fs::canonical(good));
  }
  const fs::path outside = home.base().parent_path() / ".claude" / "projects" / "x" / "s.jsonl";
  write_file(outside, "{}");
  fs::create_directories(home.file("q/chats"));
  // The link's own path has the right shape, but its target lies outside tmp. It must be refused,
  // so the check has to look at where a path leads and not just at its text.
  fs::create_symlink(outside, home.file("q/chats/link.jsonl"));
  // The first path climbs from chats through p, tmp and .gemini to the home and reaches a file
  // that exists, so it isn't refused merely for being missing. The others are outside tmp, have a
  // wrong name, lie one folder too deep, don't exist or are a folder.
  for (const fs::path& bad :
       {home.file("p/chats/../../../../.claude/projects/x/s.jsonl"), home.file("q/chats/link.jsonl"), outside,
        home.write("p/notes.txt", ""), home.write("p/chats/sub/deeper/x.json", ""), home.file("p/chats/none.json"),
        home.file("p/chats/sub"), home.base() / "projects.json"}) {
    // The error repeats the path as the caller gave it, not its resolved form.
    EXPECT_EQ(gemini::resolve_session_locator(home.base(), bad.string()).error(), "Not a Gemini CLI session: " + bad.string());
  }
}

void expect_same_as_whole(const Result<std::vector<AgentSessionInfo>>& pruned,
                          const Result<std::vector<AgentSessionInfo>>& whole, const std::string& label) {
  // The ASSERTs return from this helper, not from the test, and they guard the steps below: first
  // that both succeeded or both failed, then that the sizes match before elements are compared by
  // index.
  ASSERT_EQ(pruned.has_value(), whole.has_value()) << label << (whole ? "" : ": " + whole.error());
  if (!whole) {
    EXPECT_EQ(pruned.error(), whole.error()) << label;
    return;
  }
  ASSERT_EQ(pruned->size(), whole->size()) << label;
  for (std::size_t i = 0; i < whole->size(); ++i) {
    // Compared as dumped text, so each field that to_json writes takes part and a mismatch prints
    // both sessions.
    EXPECT_EQ(to_json((*pruned)[i]).dump(), to_json((*whole)[i]).dump()) << label;
  }
}

// Listings read a pruned copy of each chat (only what a listing uses), and legacy files through a
// window. Each file is listed every way and must give the same sessions, or the same failure.
void expect_same_listing(const fs::path& file, bool legacy, const std::string& label) {
  // The last argument is false here for the reading of the whole document, which serves as the
  // reference; the calls in the loop pass true.
  const auto whole = gemini::detail::listed_sessions(file, legacy, false);
  // The small sizes make elements, escapes and characters straddle the edges of the window. Chats
  // aren't read through a window, so for them the loop stops after its first pass.
  for (const std::size_t piece : {gemini::detail::kLegacyPieceBytes, std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    if (!legacy && piece != gemini::detail::kLegacyPieceBytes) break;
    expect_same_as_whole(gemini::detail::listed_sessions(file, legacy, true, piece), whole,
                         label + " (window " + std::to_string(piece) + ")");
  }
}

struct PrunedCase {
  std::string name;
  std::string file;  // under tmp/p/
  std::string text;
  std::size_t sessions;  // listed from the file
};

class GeminiPrunedListing : public ::testing::TestWithParam<PrunedCase> {};

TEST_P(GeminiPrunedListing, GivesWhatTheWholeDocumentGives) {
  const PrunedCase& c = GetParam();
  GeminiHome home;
  const fs::path file = home.write("p/" + c.file, c.text);
  // The name decides how the file is read, as a legacy log or as a chat, so each legacy case must
  // be called logs.json.
  const bool legacy = file.filename() == "logs.json";
  expect_same_listing(file, legacy, c.name);
  const auto listed = gemini::detail::listed_sessions(file, legacy, true);
  // Agreement alone would also hold if both readings failed or found nothing, so the number of
  // sessions is checked too. A failure counts as 0.
  EXPECT_EQ(listed ? listed->size() : 0U, c.sessions);
}

// A legacy file of five sessions' entries interleaved, of many lengths, with escapes, characters
// of several bytes, slash commands and both timestamp forms: read through small windows, its
// elements end at every kind of place.
std::string interleaved_legacy_log() {
  // For example i = 10 gives session s0 and a user message of "/cmd ", 130 times k, two characters
  // of several bytes and "10", at 10:20. Each of the five sessions gets 12 of the 60 entries,
  // spread over the whole file, so no session is complete before the end is read.
  std::string text = "[\n";
  for (int i = 0; i < 60; ++i) {
    if (i > 0) text += ",\n  ";
    const std::string session = "s" + std::to_string(i % 5);
    // The multipliers make the lengths jump from entry to entry, up to 249 letters, which puts
    // messages on both sides of the 200-character cut. Odd entries add an escaped quote, even ones
    // a character of four bytes.
    const std::string message = (i % 7 == 3 ? "/cmd " : "") + std::string(static_cast<std::size_t>(i * 13 % 250), 'a' + i % 26) +
                                (i % 2 ? "\u00e9\\\"" : "\xC3\xA9\xF0\x9F\x98\x80") + std::to_string(i);
    // Minutes stay between 10 and 59, so they are valid with two digits and no padding. Each
    // fourth entry has its time as a number of seconds instead. The nested extra member is one
    // that a reader must skip correctly to find where the element ends.
    text += R"({"sessionId":")" + session + R"(","type":")" + (i % 3 ? "user" : "gemini") + R"(","message":")" + message +
            R"(","timestamp":)" + (i % 4 ? "\"2026-03-01T10:" + std::to_string(10 + i % 50) + ":00Z\"" : std::to_string(1760000000 + i)) +
            R"(,"extra":{"n":[1,2,{"x":")" + std::string(static_cast<std::size_t>(i * 7 % 90), 'z') + R"("}]}})";
  }
  return text + "\n]\n";
}

// A member without braces around it, to be pasted into a message. It is a raw string, so the
// escapes reach the file as JSON escapes. Brackets, quotes and numbers inside it test that
// skipping a value doesn't lose the place.
const std::string kToolResult =
    R"("toolCalls":[{"id":"c","name":"read_file","args":{"path":"a","n":[1,2.5,-3,true,null]},"result":[{"functionResponse":{"response":{"output":"line \"one\"\n\ttab \u00e9 \u001b[0m"}}}]}])";

INSTANTIATE_TEST_SUITE_P(
    Cases, GeminiPrunedListing,
    ::testing::Values(
        PrunedCase{"damaged_inside_a_tool_result", "chats/a.json",
                   object_chat("a", {user("hi"), R"({"type":"gemini","content":"x","toolCalls":[{"args":{"a":1 "b":2}}]})"}), 0},
        PrunedCase{"cut_off_object_chat", "chats/a.json", object_chat("a", {user("hi"), reply("r")}).substr(0, 150), 0},
        PrunedCase{"escaped_role_and_text", "chats/a.json",
                   object_chat("a", {R"({"content":"caf\u00e9 \"quoted\"\nnext","type":"us\u0065r","timestamp":"2026-03-01T10:00:00Z"})",
                                     R"({"type":"gemini","content":"ok",)" + kToolResult + R"(,"tokens":{"input":7,"output":1e2,"cached":-1,"total":9}})"}),
                   1},
        PrunedCase{"first_of_repeated_members", "chats/a.json",
                   R"({"sessionId":"one","sessionId":"two","messages":[{"type":"gemini","type":"user","content":"a","content":"b"}],"messages":[]})", 1},
        PrunedCase{"content_parts_and_objects", "chats/a.json",
                   object_chat("a", {R"({"type":"user","content":[{"inlineData":{"data":"AAAA"}},{"text":"part one"},"loose",{"text":"two","text":"dup"}]})",
                                     R"({"type":"user","content":{"text":"inner","other":[1]}})",
                                     R"({"type":"user","content":7,"message":"fallback"})", R"("not a message")", "17"}),
                   1},
        PrunedCase{"long_prompts_around_the_cut", "chats/a.json",
                   object_chat("a", {user(std::string(199, 'a') + "\\u00e9"), user(std::string(198, 'b') + "\\n\xC3\xA9\xF0\x9F\x98\x80z"),
                                     R"({"type":"user","content":[{"text":")" + std::string(250, 'c') + R"("},{"text":"tail"}]})",
                                     R"({"type":"user","content":[{"text":"short"},{"text":")" + std::string(300, 'd') + R"("}]})"}),
                   1},
        PrunedCase{"long_first_and_last_prompts_in_lines", "chats/l.jsonl",
                   lines({user("/" + std::string(300, 'x')), user(std::string(201, 'e')), user(std::string(200, 'f')),
                          user(std::string(202, 'g') + "\\\"")}),
                   1},
        PrunedCase{"messages_not_an_array", "chats/a.json", R"({"sessionId":"a","messages":{"type":"user"}})", 0},
        PrunedCase{"surrogate_escape_in_a_prompt", "chats/a.json", object_chat("a", {user("smile \\ud83d\\ude00")}), 1},
        PrunedCase{"lines_with_edits_rewinds_and_damage", "chats/b.jsonl",
                   lines({R"({"sessionId":"b","kind":"main","summary":"first"})", user("one"), R"({"id":"m1","type":"gemini","content":"x",)" + kToolResult + "}",
                          R"({"type":"user","id":"m2","content":"two","tokens":{"input":1e3}})", R"({"$set":{"summary":"edited","x":[1]}})",
                          R"({"$rewindTo":"m1"})", R"({"$rewindTo":"nowhere"})", R"({"type":"user","content":"bro)", "[1,2]", "  {\"type\":\"user\",\"content\":\"/help\"}\r",
                          R"({"type":"gemini","model":"m","tokens":{"input":5,"output":6,"cached":7}})"}) +
                       R"({"type":"user","content":"cut)",
                   1},
        PrunedCase{"subagent_lines", "chats/sub/agent.jsonl",
                   lines({R"({"sessionId":"agent","kind":"SubAgent"})", user("task"), reply("r1")}), 1},
        PrunedCase{"header_only_lines", "chats/h.jsonl", lines({R"({"sessionId":"h","kind":"main"})"}), 0},
        PrunedCase{"sniffed_without_extension", "chats/plain", object_chat("s", {user("sniffed")}), 1},
        PrunedCase{"legacy_groups_and_loose_entries", "logs.json",
                   R"([{"sessionId":"s1","type":"user","message":"hello \u00e9","timestamp":"2026-03-01T10:00:00Z"},)"
                   R"({"sessionId":"s2","role":"model","message":"answer"},"loose",{"message":"no role"},)"
                   R"({"sessionId":"s1","type":"gemini","message":"a1","timestamp":1760000000.5}])",
                   3},
        PrunedCase{"legacy_long_messages", "logs.json",
                   R"([{"sessionId":"s1","type":"user","message":")" + std::string(400, 'h') + R"("},{"sessionId":"s1","type":"user","message":")" +
                       std::string(200, 'i') + R"(\u00e9"}])",
                   1},
        PrunedCase{"legacy_across_many_pieces", "logs.json", interleaved_legacy_log(), 5},
        PrunedCase{"legacy_damaged_late", "logs.json", interleaved_legacy_log().substr(0, 5000) + "}", 0},
        PrunedCase{"legacy_root_object", "logs.json", R"({"sessionId":"s1","type":"user","message":"a"})", 0},
        PrunedCase{"legacy_empty_array", "logs.json", " [ ] ", 0},
        PrunedCase{"legacy_damaged", "logs.json", R"([{"sessionId":"s1","type":"user","message":"a"},{"message":"b" "x":1}])", 0}),
    [](const auto& test) { return test.param.name; });

// Random edits of chats in each form (a fixed seed, a fixed number of edits): whatever the edit
// breaks or keeps, the pruned and the whole reading agree.
TEST(GeminiCli, PrunedListingAgreesUnderRandomEdits) {
  tessary::testing::LogCapture quiet;
  GeminiHome home;
  // One sample for each form, each mixing values a listing uses with ones it skips. The rounds
  // take them in turn.
  const std::vector<std::pair<std::string, std::string>> samples = {
      {"chats/a.json", object_chat("a", {user("hello \\\"there\\\"" + std::string(190, 'x') + "\\u00e9\\n\xC3\xA9yz"), R"({"id":"r","type":"gemini","content":"ok",)" + kToolResult +
                                                                        R"(,"tokens":{"input":12,"output":5,"cached":2},"model":"gemini-2.5-pro","timestamp":1760000000})",
                                         user("/clear"), user("again", "2026-03-02T10:00:00+02:00")},
                                   R"(,"kind":"main","summary":"s")")},
      {"chats/b.jsonl", lines({R"({"sessionId":"b","kind":"main"})", user("one"), R"({"id":"m1","type":"gemini","content":"x",)" + kToolResult + "}",
                               R"({"$set":{"summary":"edited"}})", user("two"), R"({"$rewindTo":"m1"})", reply("m3")})},
      {"logs.json", R"([{"sessionId":"s1","type":"user","message":"hello","timestamp":"2026-03-01T10:00:00Z"},)"
                    R"({"sessionId":"s2","type":"gemini","message":"a \u00e9"},{"sessionId":"s1","role":"user","message":"x","timestamp":5}])"}};
  // Chosen to break or shift structure: single brackets and quotes, half an escape, a lone
  // surrogate, a number too large for an integer, a raw control character and half a character.
  // The whole members at the end often leave valid JSON that has a repeated key or a new meaning.
  const std::vector<std::string> tokens = {",", ":", "\"", "\\", "{", "}", "[", "]", "\\u", "\\ud800", "1e5", "-", "0",
                                           "12345678901234567890", "true", "\n", "\t", " ", std::string(1, '\x01'), "\xC3", "\xE2\x82\xAC",
                                           "\"type\":\"user\",", "\"content\":\"x\",", "\"$rewindTo\":\"m1\","};
  std::mt19937_64 rng(20261216);
  // Needs n above 0, as n - 1 would wrap around. The text can't become empty: three edits remove
  // at most nine bytes, and each sample is far longer.
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 1000; ++round) {
    const auto& [name, sample] = samples[static_cast<std::size_t>(round) % samples.size()];
    // Each round starts from a fresh copy, so edits don't pile up and a failing text can be
    // explained by at most three of them.
    std::string text = sample;
    for (std::size_t edits = 1 + below(3); edits > 0; --edits) {
      const std::size_t at = below(text.size());
      switch (below(3)) {
        case 0:
          text.erase(at, 1 + below(3));
          break;
        case 1:
          text.insert(at, tokens[below(tokens.size())]);
          break;
        default:
          text[at] = static_cast<char>(below(256));
          break;
      }
    }
    const fs::path file = home.write("p/" + name, text);
    // The label carries the edited text, so a failure can be repeated without running the earlier
    // rounds.
    expect_same_listing(file, name == "logs.json", "round " + std::to_string(round) + ": " + text);
    // Stops at the first disagreement, since the helper's failures don't end this test by
    // themselves.
    if (::testing::Test::HasFailure()) return;
  }
}

// A listing parses small chats whole and larger ones (or larger lines) through their pruned copy,
// and keeps only the heads of prompts: on both sides of that size a chat is listed as reading it
// whole lists it, and as the session built from all of its messages tells it.
TEST(GeminiCli, ListingAgreesWithWholeReadingOnBothSidesOfThePruningSize) {
  GeminiHome home;
  // The reply's text alone has the size at which pruning starts, so any chat or line holding it
  // lies beyond that size, while small.json stays a few hundred bytes long. The tokens, model and
  // time come after the long text and must still be found.
  const std::string big_reply = R"({"id":"r","type":"gemini","content":")" + std::string(gemini::detail::kPruneFromBytes, 'p') +
                                R"(","tokens":{"input":3,"output":4,"cached":5},"model":"m2","timestamp":"2026-03-01T11:00:00Z"})";
  const std::vector<fs::path> files = {
      home.write("p/chats/small.json",
                 object_chat("small", {user("short one"), reply("r1"),
                                       R"({"type":"user","content":[{"text":")" + std::string(150, 'x') + R"("},{"text":")" +
                                           std::string(120, 'y') + "\\u00e9" + std::string(200, 'z') + R"("}]})",
                                       R"({"type":"user","content":{"text":")" + std::string(210, 'w') + R"("}})"})),
      home.write("p/chats/big.json", object_chat("big", {user(std::string(300, 'b')), big_reply, user("last", "2026-03-02T10:00:00Z")},
                                                 R"(,"kind":"main","summary":"big one")")),
      home.write("p/chats/sub/big.jsonl", lines({R"({"sessionId":"lines","kind":"subagent"})", user("first"), big_reply,
                                                 R"({"$set":{"summary":"edited"}})"}))};
  // No projects.json is written, so the sessions have no project path or name. That lets them be
  // compared below with ones built without either.
  const auto listed = gemini::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), files.size());
  for (const fs::path& file : files) {
    const auto whole = gemini::detail::listed_sessions(file, false, false);
    // Exactly one session is required before front() is used for the lookup and the comparison.
    ASSERT_TRUE(whole && whole->size() == 1) << file;
    const auto found = std::find_if(listed->begin(), listed->end(),
                                    [&](const AgentSessionInfo& s) { return s.session_file == whole->front().session_file; });
    ASSERT_NE(found, listed->end()) << file;
    EXPECT_EQ(to_json(*found).dump(), to_json(whole->front()).dump()) << file;
    const auto chat = gemini::read_chat_file(file);
    ASSERT_TRUE(chat && *chat) << file;
    // A second reference that doesn't go through listed_sessions: the chat is read with all of its
    // messages and the session is built from them. Without it, an error shared by both listing
    // paths would go unseen.
    EXPECT_EQ(to_json(*found).dump(), to_json(gemini::build_session_info(**chat, std::nullopt, std::nullopt)).dump()) << file;
  }
}

// Damaged and unusual chats in both forms, as a listing takes them: a chat object the JSON parser
// refuses is warned of with the parser's own error and listed nowhere; a refused line of a JSON
// lines chat is skipped. The damage sits in values the listing does not use (a reply's text, a
// tool result), where only a check of every byte finds it.
struct DamageCase {
  std::string name;
  std::string file;      // under tmp/p/chats/
  std::string damaged;   // replaces "@" in the reply of the chat below
  std::string expected;  // "error: <the parser's message>", or the session: messages|first prompt|tokens in/out/cached|start
};

class GeminiDamagedChat : public ::testing::TestWithParam<DamageCase> {};

// A missing prompt or start is shown as "-", so it differs from an empty prompt and from time 0.
std::string listed_summary(const AgentSessionInfo& s) {
  return std::to_string(s.message_count) + "|" + s.first_prompt.value_or("-") + "|" + std::to_string(s.total_input_tokens) + "/" +
         std::to_string(s.total_output_tokens) + "/" + std::to_string(s.total_cache_read_tokens) + "|" +
         (s.started_at ? std::to_string(*s.started_at) : "-");
}

TEST_P(GeminiDamagedChat, IsListedAsTheParserReadsIt) {
  const DamageCase& c = GetParam();
  GeminiHome home;
  const bool as_lines = c.file.ends_with(".jsonl");
  const std::string first = R"({"id":"u1","type":"user","content":"first \"prompt\"","timestamp":"2026-03-01T10:00:00Z"})";
  // The replacement goes inside a JSON string and may close it. With x","n":01,"m":" the reply
  // holds "content":"x","n":01,"m":"", so the damage sits in a member of its own and the quotes
  // still balance.
  std::string reply = R"({"id":"r1","type":"gemini","content":"@","tokens":{"input":10,"output":2,"cached":1},"toolCalls":[{"args":{"n":[1,2.5,-3,true,null]}}]})";
  reply.replace(reply.find('@'), 1, c.damaged);
  // Follows the damaged reply and brings 5 input tokens, which shows whether reading went on after
  // a skipped line.
  const std::string last = R"({"id":"u2","type":"user","content":"second","tokens":{"input":5}})";
  const std::string text = as_lines ? lines({R"({"sessionId":"c","kind":"main"})", first, reply, last})
                                    : object_chat("c", {first, reply, last});
  const fs::path path = home.write("p/chats/" + c.file, text);
  tessary::testing::LogCapture log;
  const auto listed = gemini::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  if (c.expected.starts_with("error: ")) {
    EXPECT_TRUE(listed->empty());
    // substr(7) drops the "error: " mark of the table and leaves the parser's message.
    const std::string reason = "Failed to parse " + path.string() + ": " + c.expected.substr(7);
    EXPECT_TRUE(log.contains("Gemini chat parse failed (" + path.string() + "): " + reason)) << (log.lines().empty() ? "" : log.lines().front());
    return;
  }
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed_summary(listed->front()), c.expected);
  // A skipped line is not worth a warning: the log must be empty for the damaged lines chats as
  // well as for the intact ones.
  EXPECT_TRUE(log.lines().empty());
}

// Three messages, with 10 + 5 input tokens, 2 output and 1 cached. The start is
// 2026-03-01T10:00:00Z in milliseconds, from the first message, the one that has a time. Without
// the reply, two messages and 5 input tokens remain.
const std::string kFine = "3|first \"prompt\"|15/2/1|1772359200000";
const std::string kSkipped = "2|first \"prompt\"|5/0/0|1772359200000";  // the reply's line skipped

// Takes the wording from the linked simdjson, so the tests compare error codes in effect and don't
// repeat the library's texts.
std::string error_of(simdjson::error_code code) { return std::string("error: ") + simdjson::error_message(code); }

std::vector<DamageCase> damage_cases() {
  struct Damage {
    std::string name;
    std::string damaged;
    std::string object_expected;  // of the chat object; a JSON lines chat skips the line instead
  };
  // 1100 levels exceed the depth simdjson accepts by default, which is 1024, and 300 stay well
  // below it. The pair shows that nesting is refused for its depth and not for being nested.
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  const std::string nested = std::string(300, '[') + std::string(300, ']');
  // Most entries are raw strings, so the backslashes reach the file. The control character and the
  // invalid UTF-8 are ordinary strings because the bytes themselves must be in the file; written
  // as escapes they would be other cases.
  const std::vector<Damage> damages = {
      {"fine", "plain text", kFine},
      {"bad_escape", R"(a \x b)", error_of(simdjson::STRING_ERROR)},
      {"short_unicode_escape", R"(a \u12 b)", error_of(simdjson::STRING_ERROR)},
      {"lone_high_surrogate", R"(a \ud800 b)", error_of(simdjson::STRING_ERROR)},
      {"surrogate_pair", R"(smile \ud83d\ude00)", kFine},
      {"escapes_of_every_kind", R"(\" \\ \/ \b \f \n \r \t \u00e9 \u20ac \u0000)", kFine},
      {"control_character", "a \x01 b", error_of(simdjson::UNESCAPED_CHARS)},
      {"invalid_utf8", "a \xC3\x28 b", error_of(simdjson::UTF8_ERROR)},
      {"bad_number", R"(x","n":01,"m":")", error_of(simdjson::NUMBER_ERROR)},
      {"number_without_digits", R"(x","n":-,"m":")", error_of(simdjson::NUMBER_ERROR)},
      {"number_cut_after_point", R"(x","n":1.,"m":")", error_of(simdjson::NUMBER_ERROR)},
      {"infinite_number", R"(x","n":1e400,"m":")", error_of(simdjson::NUMBER_ERROR)},
      {"integer_too_large", R"(x","n":123456789012345678901234,"m":")", error_of(simdjson::NUMBER_ERROR)},
      {"large_numbers_read_fine", R"(x","n":[18446744073709551615,-9223372036854775808,1e-400,12345678901234567890123.5e10],"m":")", kFine},
      {"bad_literal", R"(x","n":tru,"m":")", error_of(simdjson::T_ATOM_ERROR)},
      {"missing_comma", R"(x" "m":")", error_of(simdjson::TAPE_ERROR)},
      {"nested_deep", "x\",\"n\":" + deep + ",\"m\":\"", error_of(simdjson::DEPTH_ERROR)},
      {"nested_but_allowed", "x\",\"n\":" + nested + ",\"m\":\"", kFine},
      {"key_with_escapes", R"(x","typ\u0065":"user","m":")", kFine},
  };
  std::vector<DamageCase> out;
  for (const Damage& d : damages) {
    // Each damage is tried in both forms. The suffix keeps the names apart, which parameterized
    // tests require.
    out.push_back({d.name + "_object", "c.json", d.damaged, d.object_expected});
    // A line chat keeps every line the parser accepts.
    out.push_back({d.name + "_lines", "c.jsonl", d.damaged, d.object_expected.starts_with("error") ? kSkipped : kFine});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Damage, GeminiDamagedChat, ::testing::ValuesIn(damage_cases()),
                         [](const auto& test) { return test.param.name; });

// Chats cut off or followed by more than one JSON value.
TEST(GeminiCli, CutOffAndTrailingChatsAreRefusedAsTheParserRefusesThem) {
  GeminiHome home;
  // The undamaged chat from which the cases are cut or extended; with blanks around it, it must
  // still be listed.
  const std::string chat = object_chat("c", {user("hello"), reply("r1")});
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // The first cut ends in "he", inside a string, and is reported as an unclosed string. The second
  // removes the closing "]}" and leaves complete values, which is a structural error instead.
  // Anything but blanks after the chat refuses it, even a second valid object.
  const std::vector<Case> cases = {
      {"cut_in_a_string", chat.substr(0, chat.find("hello") + 2), error_of(simdjson::UNCLOSED_STRING)},
      {"cut_between_values", chat.substr(0, chat.size() - 2), error_of(simdjson::TAPE_ERROR)},
      {"trailing_value", chat + " {}", error_of(simdjson::TAPE_ERROR)},
      {"trailing_text", chat + " x", error_of(simdjson::TAPE_ERROR)},
      {"extra_close", chat + "}", error_of(simdjson::TAPE_ERROR)},
      {"spaces_around", " \n" + chat + "\n\t ", "listed"},
  };
  for (const Case& c : cases) {
    const fs::path path = home.write("p/chats/c.json", c.text);
    // The cases write to the same path one after another, so the caches are emptied to have each
    // text read afresh. The capture is new in each round too, so a warning from an earlier case
    // can't satisfy this one.
    clear_summary_caches();
    tessary::testing::LogCapture log;
    const auto listed = gemini::detect_sessions_filtered(home.base(), std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    if (c.expected == "listed") {
      EXPECT_EQ(listed->size(), 1U) << c.name;
      continue;
    }
    EXPECT_TRUE(listed->empty()) << c.name;
    EXPECT_TRUE(log.contains("Gemini chat parse failed (" + path.string() + "): Failed to parse " + path.string() + ": " +
                             c.expected.substr(7)))
        << c.name << ": " << (log.lines().empty() ? "" : log.lines().front());
  }
}

}  // namespace
}  // namespace tessary::agent_tracker
