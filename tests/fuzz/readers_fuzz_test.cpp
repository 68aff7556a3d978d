// The readers of outside text, built with AddressSanitizer and UndefinedBehaviorSanitizer and fed
// generated input for a bounded time: the cron parser and its next-run search, the record reader,
// the MCP framing and message parser (and its reading of plain requests, checked against the
// parse), the page bridge's call reader and the Claude Code log readers. Input grows from a few
// valid samples by random edits (bytes, grammar tokens, extreme numbers, deep nesting). Each reader
// runs TESSARY_FUZZ_SECONDS (default 5); the seed of a run is printed, and TESSARY_FUZZ_SEED
// repeats it. bench/fuzz_readers runs them for longer.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/json_prune.hpp"
#include "bin/mcp_server/message_reader.hpp"
#include "bin/mcp_server/plain_request.hpp"
#include "common/cron_expression.hpp"
#include "db/models/library.hpp"
#include "db/models/schedule.hpp"
#include "db/models/settings.hpp"
#include "host/bridge_call.hpp"

namespace tessary::fuzz {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Throws randomly edited samples at the text readers and checks properties that must hold for
// whatever comes out, not fixed answers. Each test hands a callback to fuzz_for_a_while, which
// seeds one Generator and calls back until the time is up or a check has failed. The callbacks
// draw their randomness from that Generator, so a seed replays the same inputs in the same order.
// Adding, removing or reordering draws therefore changes what an older seed produces.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. For n = 0 the upper bound would wrap round to the largest size_t, so that
  // case returns 0.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // below(100) gives 0 to 99, so 30 is true for the thirty values 0 to 29, 0 is never true and 100
  // always is.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  // Both ends are included, and low must not exceed high.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng_);
  }
  // The list must not be empty, since index 0 is then out of range. The result refers into the
  // list; when the list is a temporary, the caller has to copy the item within the same
  // expression.
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  // One to four random edits of `text`.
  std::string mutate(std::string text, const std::vector<std::string>& tokens) {
    const std::size_t edits = 1 + below(4);
    for (std::size_t i = 0; i < edits; ++i) {
      // Runs up to and including the end of the text, so tokens can be appended; erase and substr
      // accept that position too.
      const std::size_t at = below(text.size() + 1);
      switch (below(7)) {
        case 0:  // a random byte
          // An earlier edit may have cut the text to nothing, leaving no byte to overwrite.
          if (!text.empty()) text[below(text.size())] = static_cast<char>(below(256));
          break;
        case 1:
          text.insert(at, pick(tokens));
          break;
        case 2:  // a deleted stretch
          text.erase(at, below(8));
          break;
        case 3: {  // a repeated stretch
          // Up to 15 characters, inserted zero to three more times.
          const std::string piece = text.substr(at, below(16));
          for (std::size_t n = below(4); n > 0; --n) text.insert(at, piece);
          break;
        }
        case 4:
          text.insert(at, pick(numbers()));
          break;
        case 5:  // a number replaced by another
          // Looks forward from `at`; with no digit after it the edit does nothing. In "a12b" from
          // 0 the run starts at 1 and ends at 3, so both digits are replaced together.
          if (auto digit = text.find_first_of("0123456789", at); digit != std::string::npos) {
            const auto end = text.find_first_not_of("0123456789", digit);
            text.replace(digit, end == std::string::npos ? std::string::npos : end - digit, pick(numbers()));
          }
          break;
        default:
          // Cuts the text off at `at`, possibly down to nothing.
          text.resize(at);
          break;
      }
    }
    return text;
  }

  // Mostly values at or just past the limits of 32-bit and 64-bit integers, such as 2147483647 and
  // 2147483648, plus forms that are not plain integers. Built once and shared by all generators.
  static const std::vector<std::string>& numbers() {
    static const std::vector<std::string> values = {"0",          "1",          "-1",          "7",
                                                    "59",         "60",         "2147483646",  "2147483647",
                                                    "2147483648", "4294967295", "4294967296",  "9223372036854775807",
                                                    "9223372036854775808", "18446744073709551616", "99999999999",
                                                    "1e308",      "-0.0",       "1.5",         "0x10"};
    return values;
  }

 private:
  std::mt19937_64 rng_;
};

std::uint64_t run_seed() {
  if (const char* text = std::getenv("TESSARY_FUZZ_SEED")) return std::strtoull(text, nullptr, 10);
  return std::random_device{}();
}

// A text that is not a number reads as 0. No round runs then, and the callers' check for rounds
// above 0 fails.
double run_seconds() {
  if (const char* text = std::getenv("TESSARY_FUZZ_SECONDS")) return std::strtod(text, nullptr);
  return 5.0;
}

// Calls `one` with fresh generators until the time is up; returns the number of rounds.
std::size_t fuzz_for_a_while(const std::function<void(Generator&)>& one) {
  const std::uint64_t seed = run_seed();
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::cout << "fuzz seed " << seed << " (TESSARY_FUZZ_SEED repeats it)\n";
  // One generator serves all rounds, so round 1000 depends on the draws of the 999 before it. A
  // failure can only be repeated from the start, with enough time to get that far.
  Generator generator(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(run_seconds());
  std::size_t rounds = 0;
  // An ASSERT in the callback returns from the callback alone. Asking for failures here stops the
  // loop, so the reported input is the last one tried.
  while (std::chrono::steady_clock::now() < end && !::testing::Test::HasFailure()) {
    one(generator);
    ++rounds;
  }
  return rounds;
}

// The depths step across 512 and then go far beyond it. Half the time only half the brackets are
// closed, for example 5000 opened and 2500 closed.
std::string nested(Generator& g, char open, char close) {
  const std::size_t depth = g.pick(std::vector<std::size_t>{511, 512, 513, 5000, 100000});
  return std::string(depth, open) + std::string(g.chance(50) ? depth : depth / 2, close);
}

// --- cron ------------------------------------------------------------------------------------

TEST(Fuzz, CronParserAndNextRun) {
  // Mixes expressions of five, six and seven fields with an "@" name, so edits start from each
  // accepted length.
  const std::vector<std::string> samples = {"*/5 * * * *",     "0 0 */2 * *",     "0 15,45 9-17/2 ? jan,jul ? *",
                                            "*/20 */30 */12 */10 */4 */3 2025/2", "@daily",
                                            "0 0 9 13 * 6",    "0 0 0 1-7 * 2",   "59 59 23 31 12 * 2100",
                                            "30 0 8 * * mon-fri", "0 0 0 29 2 * 2096-2100", "* * * * * *"};
  // The last token is built by count and character, because the literal "\0" would turn into an
  // empty string. The same is done in the token lists further down.
  const std::vector<std::string> tokens = {"*",  "/",   "-",   ",",  "?",   " ",    "\t",     "@",      "L",
                                           "#",  "*/",  "/1",  "0",  "31",  "12",   "2100",   "1970",   "jan",
                                           "DEC", "sunday", "tues", "@hourly", "@yearly", "1-7/2", "\xC3\xA9", std::string(1, '\0')};
  // Includes offsets that are not whole hours (Kolkata, St Johns, Chatham), Lord Howe with its
  // half-hour daylight shift, and a name that no zone database has.
  const std::vector<std::string> zones = {"",           "UTC",           "Europe/Berlin",   "America/New_York",
                                          "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Chatham", "America/St_Johns",
                                          "Mars/Olympus"};
  constexpr std::int64_t kEnd = 4'133'980'800'000;  // 2101-01-01
  std::size_t parsed = 0;
  const auto rounds = fuzz_for_a_while([&](Generator& g) {
    const std::string expression = g.mutate(g.pick(samples), tokens);
    const auto cron7 = cron::to_cron7(expression);
    // Parsed separately here, so that the test knows whether compute_next_run_after was given
    // something valid.
    auto expr = cron::CronExpression::parse(cron7);
    const std::int64_t after = g.between(0, kEnd);
    const std::string& zone = g.pick(zones);
    const auto next = cron::compute_next_run_after(expression, zone, after);
    // A refused expression must give no run time, and the refusal must carry a message.
    if (!expr) {
      ASSERT_FALSE(next) << expression;
      ASSERT_FALSE(expr.error().empty());
      return;
    }
    ++parsed;
    // A valid expression may still have no next run, such as one for the last second of 2100 when
    // `after` lies past it.
    if (!next) return;
    // The search works in whole seconds: for an `after` of 1234567 the result must be later than
    // 1234000, so 1235000 is fine and 1234000 is not.
    ASSERT_GT(*next, after - after % 1000) << "'" << expression << "' in '" << zone << "' after " << after;
    ASSERT_EQ(*next % 1000, 0);
    // One day of slack, because zones behind UTC reach the end of 2100 some hours after kEnd.
    ASSERT_LT(*next, kEnd + 86'400'000LL);
    // Both ways of asking must agree, whether they start from the text or from the parsed
    // expression.
    ASSERT_EQ(expr->next_after(after, zone), next);
  });
  EXPECT_GT(rounds, 0u);
  // If the edits spoiled all expressions, the checks on run times would not have run at all.
  EXPECT_GT(parsed, 0u);
}

// --- records ---------------------------------------------------------------------------------

template <typename T>
std::vector<std::string> field_keys() {
  // The keys come from the record's own field table, so a field added there is fuzzed without a
  // change here.
  std::vector<std::string> keys;
  models::detail::for_each_field(models::RecordTraits<T>::fields(),
                                 [&](auto, const auto& spec) { keys.emplace_back(spec.key); });
  return keys;
}

// Lists and objects are only drawn up to depth 2. Callers start at 1, so values nest at most twice
// and the recursion ends with plain values at depth 3.
json random_value(Generator& g, int depth) {
  switch (g.below(depth > 2 ? 6 : 8)) {
    case 0:
      return nullptr;
    case 1:
      return g.chance(50);
    case 2:
      // Besides the 64-bit extremes, 2147483648 and -2147483649 lie one past the 32-bit range on
      // either side.
      return g.pick(std::vector<json>{0, -1, 1, 59, 100, std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
                                      2147483648LL, -2147483649LL});
    case 3:
      // 2.0 and 100.0 are whole numbers in floating-point form, a case of its own for integer
      // fields.
      return g.pick(std::vector<json>{1.5, -0.0, 1e308, 2.0, 0.5, 100.0, std::numeric_limits<double>::denorm_min()});
    case 4:
      return g.pick(std::vector<json>{"", "total", "idle", "none", "text", "multiselect", "copy", "\xFF\xFE",
                                      "line\nfeed", std::string(300, 'x')});
    case 5:
      return g.mutate("* * * * *", {"x", "\"", "\\"});
    case 6: {
      json list = json::array();
      for (std::size_t n = g.below(4); n > 0; --n) list.push_back(random_value(g, depth + 1));
      return list;
    }
    default: {
      json object = json::object();
      for (std::size_t n = g.below(4); n > 0; --n) object[g.mutate("name", {"type", "id"})] = random_value(g, depth + 1);
      return object;
    }
  }
}

// Reads a generated value as T; what reads (of a record with a written form) writes back to text
// that reads to the same text.
template <typename T, bool kWritten = true>
void read_and_round_trip(Generator& g) {
  static const std::vector<std::string> keys = field_keys<T>();
  json value;
  if (g.chance(15)) {
    // Some inputs are lists instead of objects. Their length runs from 0 to one more than the
    // number of fields, so both short and overlong lists occur.
    value = json::array();
    for (std::size_t n = g.below(keys.size() + 2); n > 0; --n) value.push_back(random_value(g, 1));
  } else {
    value = json::object();
    for (const auto& key : keys) {
      // About 30 in 100 keys are left out and a few of the others misspelt, which exercises
      // defaults, missing required fields and unknown names.
      if (g.chance(70)) value[g.chance(95) ? key : g.mutate(key, {"_", "X"})] = random_value(g, 1);
    }
  }
  // Values reach the reader parsed from text, so their strings are well-formed UTF-8.
  value = json::parse(value.dump(-1, ' ', false, json::error_handler_t::replace));
  T record{};
  // Refusing a generated value is a valid outcome; only accepted ones have more to prove.
  if (!models::read_json(value, record)) return;
  // The discarded branch is not instantiated, so T needs no to_json_text when kWritten is false.
  if constexpr (kWritten) {
    const std::string text = models::to_json_text(record);
    const json reparsed = json::parse(text, nullptr, false);
    ASSERT_FALSE(reparsed.is_discarded()) << text;
    T again{};
    auto read_again = models::read_json(reparsed, again);
    ASSERT_TRUE(read_again) << read_again.error() << " reading back " << text;
    // Compares the two texts and not the records, which spares T an equality operator. The
    // generated value itself is not compared.
    ASSERT_EQ(models::to_json_text(again), text);
  }
}

TEST(Fuzz, RecordReader) {
  const auto rounds = fuzz_for_a_while([](Generator& g) {
    switch (g.below(6)) {
      case 0:
        return read_and_round_trip<models::ScheduledCommand>(g);
      case 1:
        return read_and_round_trip<models::CreateScheduleInput>(g);
      case 2:
        return read_and_round_trip<models::UpdateScheduleInput, false>(g);
      case 3:
        return read_and_round_trip<models::CreateSnippetInput>(g);
      case 4:
        return read_and_round_trip<models::UpdateSnippetInput, false>(g);
      default:
        return read_and_round_trip<models::UpdateSettingsInput>(g);
    }
  });
  EXPECT_GT(rounds, 0u);
}

// --- MCP framing and messages ------------------------------------------------------------------

std::string mcp_stream(Generator& g) {
  // Covers a request, a notification, a batch, string and negative ids, and a message with loose
  // spacing and no "jsonrpc" member.
  const std::vector<std::string> messages = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})",
      R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"run_now","arguments":{"id":"sched-1"}}})",
      R"([{"jsonrpc":"2.0","id":2,"method":"ping"}])",
      R"({"jsonrpc":"2.0","id":-1200,"method":"ping"})",
      R"( { "method" : "tools/list", "id" : "a/b" } )"};
  const std::vector<std::string> tokens = {"\r\n", "\n", "\r", "Content-Length: ", "content-length:", "{", "}",
                                           "[",    "]",  "\"", "\\u0000", "\\ud800", ":", ",", "\xEF\xBB\xBF"};
  std::string stream;
  for (std::size_t n = 1 + g.below(6); n > 0; --n) {
    // About 10 in 100 bodies are deep nesting, 63 are edited samples and 27 are left intact, so
    // good messages also follow bad ones.
    std::string body = g.chance(10) ? nested(g, '[', ']') : g.chance(70) ? g.mutate(g.pick(messages), tokens)
                                                                           : g.pick(messages);
    // The framing is drawn for each message, so one stream can switch between lines and headers.
    switch (g.below(4)) {
      case 0:
      case 1:
        stream += body + (g.chance(80) ? "\n" : "\r\n");
        break;
      case 2:
        // Here the length is right for the body, even if the body itself is broken.
        stream += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        break;
      default:
        // Here the header is edited, so its length may be wrong or gone. The reader can then start
        // the next message in the middle of this one.
        stream += g.mutate("Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type: x\r\n\r\n", tokens) +
                  body;
        break;
    }
  }
  return stream;
}

TEST(Fuzz, McpFramingAndMessages) {
  const auto rounds = fuzz_for_a_while([](Generator& g) {
    const std::string stream = mcp_stream(g);
    // A memory file takes the whole stream before the reader starts. A pipe could fill up on the
    // deeply nested bodies and block the write, as no other thread is reading.
    const int fd = ::memfd_create("mcp-input", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    // The write left the offset at the end; without the rewind the reader would see no input.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    mcp::MessageReader reader(fd);
    // The bound ends the round even if the reader kept returning messages without reaching the
    // end.
    for (int count = 0; count < 1000; ++count) {
      auto next = reader.next();
      // Stops both on a reader error and at the end of the input.
      if (!next || !*next) break;
      ASSERT_LE((*next)->body.size(), mcp::kMaxMessageBytes);
      const json message = mcp::parse_message((*next)->body);
      // Writing throws on strings that are not valid UTF-8, so this also checks what the parser
      // let through.
      if (!message.is_discarded()) (void)message.dump();
      // A request taken without parsing must be what parsing makes of it, its id written the same.
      if (auto plain = mcp::read_plain_request((*next)->body)) {
        ASSERT_TRUE(message.is_object()) << (*next)->body;
        // A plain request may hold its method and id, and "jsonrpc" at most besides; one with
        // params must go through the parser.
        EXPECT_EQ(message.size(), message.contains("jsonrpc") ? 3u : 2u) << (*next)->body;
        EXPECT_EQ(message.value("method", ""), plain->method == mcp::PlainRequest::Method::ping ? "ping" : "tools/list");
        // The id is kept as JSON text, so a string id is compared with its quotes: "a/b" with
        // them, -1200 without.
        EXPECT_EQ(message["id"].dump(), plain->id) << (*next)->body;
      }
    }
    ::close(fd);
  });
  EXPECT_GT(rounds, 0u);
}

// --- the page bridge's calls -------------------------------------------------------------------

TEST(Fuzz, PageBridgeCallReader) {
  // One sample has no args and another puts them first, so neither their presence nor the order of
  // members can be relied on.
  const std::vector<std::string> samples = {R"({"cmd":"get_snippets","args":{"folderId":null}})",
                                            R"({"cmd":"host:window.setSize","args":{"width":1,"height":2}})",
                                            R"({"cmd":"x"})", R"({"args":{},"cmd":"search_snippets"})"};
  const std::vector<std::string> tokens = {"{", "}", "[", "]", "\"", "\\", "null", "true", ":", ",", "\"cmd\":",
                                           "\"args\":", "\\ud83d", "1e999"};
  const auto rounds = fuzz_for_a_while([&](Generator& g) {
    // The nesting sits inside args, so the reader meets it after a valid beginning.
    const std::string text = g.chance(5) ? "{\"cmd\":\"x\",\"args\":{\"a\":" + nested(g, '[', ']') + "}}"
                                         : g.mutate(g.pick(samples), tokens);
    auto call = host::read_bridge_call(text);
    if (!call) return;
    ASSERT_FALSE(call->name.empty()) << text;
    // Holds for an accepted call without args too: callers can look up members without checking
    // the type first.
    ASSERT_TRUE(call->args.is_object()) << text;
  });
  EXPECT_GT(rounds, 0u);
}

// --- Claude Code logs --------------------------------------------------------------------------

TEST(Fuzz, ClaudeCodeLogReaders) {
  // The samples belong together: the result line answers tool call t1, and the Edit changes the
  // file that t1 wrote. Edited lines can thus break links between records as well as single
  // records.
  const std::vector<std::string> lines = {
      R"({"type":"user","sessionId":"s1","cwd":"/work/p","version":"1.0.3","gitBranch":"main","timestamp":"2025-06-01T10:00:00Z","message":{"role":"user","content":"Fix the build"}})",
      R"({"type":"assistant","sessionId":"s1","requestId":"r1","timestamp":"2025-06-01T10:00:01.500Z","message":{"id":"m1","model":"claude-sonnet-4","usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":3,"cache_creation_input_tokens":2},"content":[{"type":"text","text":"ok"},{"type":"tool_use","id":"t1","name":"Write","input":{"file_path":"/work/p/a.txt","content":"one\ntwo"}}]}})",
      R"({"type":"assistant","requestId":"r2","timestamp":"2025-06-01T10:00:02Z","message":{"id":"m2","model":"claude-opus-4","usage":{"input_tokens":1,"output_tokens":1},"content":[{"type":"tool_use","id":"t2","name":"Edit","input":{"file_path":"/work/p/a.txt","old_string":"one","new_string":"1\n2\n3"}}]}})",
      R"({"type":"user","timestamp":"2025-06-01T10:00:03Z","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"done"}]}})",
      R"({"type":"summary","summary":"Fixing the build","leafUuid":"u1"})",
      R"({"type":"user","message":{"content":"<command-name>/clear</command-name>"}})"};
  // "\xE2\x82" is a three-byte UTF-8 character missing its last byte, and the timestamp has the
  // right shape with an impossible month, day and time.
  const std::vector<std::string> tokens = {"{", "}", "[", "]", "\"", "\\", "null", ":", ",", "\n", "\r\n", "\xE2\x82",
                                           "\"usage\":", "\"content\":", "\"timestamp\":\"2025-13-40T99:99:99Z\"",
                                           std::string(1, '\0')};
  // The process id keeps test processes that run side by side out of each other's files.
  const fs::path folder = fs::temp_directory_path() / ("tessary-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(folder / "s1" / "subagents");
  const fs::path log = folder / "s1.jsonl";
  const fs::path meta = folder / "s1" / "subagents" / "agent-a.meta.json";
  const auto rounds = fuzz_for_a_while([&](Generator& g) {
    {
      // The stream closes at the end of this block. The readers below open the file by path and
      // could otherwise miss what is still buffered.
      std::ofstream out(log, std::ios::binary | std::ios::trunc);
      for (std::size_t n = 1 + g.below(12); n > 0; --n) {
        out << (g.chance(60) ? g.mutate(g.pick(lines), tokens) : g.pick(lines));
        // A missing newline runs two records together on one line, or leaves the last line
        // unfinished.
        if (g.chance(90)) out << '\n';
      }
      std::ofstream(meta, std::ios::binary | std::ios::trunc)
          << g.mutate(R"({"agentType":"Explore","description":"Find it"})", tokens);
      std::ofstream(folder / "s1" / "subagents" / "agent-a.jsonl", std::ios::binary | std::ios::trunc)
          << g.mutate(g.pick(lines), tokens) << '\n';
    }
    (void)agent_tracker::claude_code::parse_jsonl_file(log);
    (void)agent_tracker::claude_code::parse_session_summary(log);
    (void)agent_tracker::claude_code::parse_timeline(log);
    (void)agent_tracker::claude_code::compute_tool_usage(log);
    (void)agent_tracker::claude_code::compute_impact(log);
    // The results are not compared with anything: a round passes if no reader crashes, throws or
    // trips a sanitizer.
    const auto subagents = agent_tracker::claude_code::parse_subagents(folder / "s1");
    (void)agent_tracker::claude_code::build_timeline(log, subagents);
  });
  // With an error code, a failed clean-up does not throw and so does not fail the test.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  EXPECT_GT(rounds, 0u);
}

// --- pruned JSON copies ----------------------------------------------------------------------

// The text in a heap block just long enough for the readable bytes the pruning pass may look at,
// so that a look past them is caught.
// The elements of an array document fed to ArrayPieces in pieces of random sizes, as "[e1,e2]".
std::optional<std::string> pruned_in_pieces(const std::string& text, const agent_tracker::json_prune::Shape& elements,
                                            Generator& g) {
  using Status = agent_tracker::json_prune::ArrayPieces::Status;
  // Lives across all the feeds of one text, since it has to remember where in the array the last
  // piece ended.
  agent_tracker::json_prune::ArrayPieces pieces(elements);
  std::string held;
  std::string out = "[";
  for (std::size_t given = 0;;) {
    // One to 24 bytes, cut to what is left, so pieces can end inside a string, an escape or a
    // number.
    const std::size_t take = std::min<std::size_t>(1 + g.below(24), text.size() - given);
    held += text.substr(given, take);
    given += take;
    // The bytes after the view are quotes, which would change the outcome if they were taken for
    // content.
    const std::string padded = held + std::string(simdjson::SIMDJSON_PADDING, '"');
    std::size_t consumed = 0;
    // The second argument is true once the last byte has been handed over.
    const Status status = pieces.feed(std::string_view(padded.data(), held.size()), given == text.size(), consumed, out);
    if (status == Status::kDeclined) return std::nullopt;
    // Unconsumed bytes go in front of the next piece: with 10 held and 6 consumed, 4 stay.
    held.erase(0, consumed);
    if (status == Status::kDone) {
      // A comma follows each element, so "[e1,e2," loses its last character before the bracket
      // closes it. An empty array leaves just "[", which must stay.
      if (out.size() > 1) out.pop_back();
      return out + "]";
    }
    // The text ran out before the array closed, which counts as declined. Without this exit the
    // loop would go on feeding nothing.
    if (given == text.size()) return std::nullopt;
  }
}

TEST(Fuzz, PrunedJsonCopies) {
  using agent_tracker::json_prune::Member;
  using agent_tracker::json_prune::Shape;
  static constexpr Shape kHead{.text_chars = 5};
  static constexpr Member kInner[] = {{"text", &kHead}, {"n"}};
  static constexpr Shape kInnerShape{kInner, &kInnerShape};
  static constexpr Member kTop[] = {{"type"}, {"content", &kInnerShape, true}, {"list", &kInnerShape}};
  // The test compares with quotes included, so it sees raw JSON text and not the decoded string.
  // The third sample carries the type "x" to reach the false branch.
  static constexpr Shape kShape{kTop, &kInnerShape, [](std::span<const std::string_view> raw) { return raw[0] != "\"x\""; }};
  const std::vector<std::string> samples = {
      R"({"type":"user","content":[{"text":"héllo \"w\" \u00e9 there","n":[1,-2.5,true,null]},"x"],"list":[{"n":{"a":[]}}]})",
      R"([{"text":"abcdefgh"},{"n":0},[],{}])", R"({"type":"x","content":{"text":"\n\t\\"},"list":7})"};
  const std::vector<std::string> tokens = {"{", "}", "[", "]", "\"", "\\", "\\u", "\\ud800", ":", ",", "1e5", "-", "0", "\xE2\x82",
                                           "\xF0\x9F\x98\x80", std::string(1, '\0'), std::string(1, '\x1f'), "\"text\":\"abcdefghij\","};
  // Both are reused from round to round, so `out` may hold older text; only the first *size bytes
  // belong to the current round.
  std::string out;
  simdjson::dom::parser parser;
  const auto rounds = fuzz_for_a_while([&](Generator& g) {
    const std::string text = g.mutate(g.pick(samples), tokens);
    const std::unique_ptr<char[]> block(new char[text.size() + simdjson::SIMDJSON_PADDING]);
    std::memcpy(block.get(), text.data(), text.size());
    std::memset(block.get() + text.size(), '"', simdjson::SIMDJSON_PADDING);
    const auto size = agent_tracker::json_prune::prune(std::string_view(block.get(), text.size()), kShape, out,
                                                       simdjson::SIMDJSON_PADDING);
    // An array fed in random pieces gives the elements the whole pass gives, or declines with it.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    // Only a document that is itself an array can be fed in pieces. The elements get kInnerShape,
    // the same shape that kShape points to.
    if (start != std::string::npos && text[start] == '[') {
      const auto in_pieces = pruned_in_pieces(text, kInnerShape, g);
      // Either both passes decline or neither does.
      ASSERT_EQ(in_pieces.has_value(), size.has_value()) << text;
      if (size) {
        ASSERT_EQ(*in_pieces, out.substr(0, *size)) << text;
      }
    }
    // Declining is allowed for any text, valid ones included, so no check is made that good input
    // is accepted.
    if (!size) return;
    simdjson::dom::element ignored;
    ASSERT_EQ(parser.parse(text).get(ignored), simdjson::SUCCESS) << "vouched for what the parser refuses: " << text;
    // `false` tells simdjson not to copy the input, so `out` must have SIMDJSON_PADDING readable
    // bytes after the pruned text.
    ASSERT_EQ(parser.parse(out.data(), *size, false).get(ignored), simdjson::SUCCESS) << text << " -> " << out;
  });
  EXPECT_GT(rounds, 0u);
}

}  // namespace
}  // namespace tessary::fuzz
