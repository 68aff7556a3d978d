// Extras of one Claude Code session: its tool calls, the tool usage they add up to, the files
// changed by Write and Edit calls, its subagents and a coarse timeline of working phases.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_map>

#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/claude_code_lines.hpp"
#include "agent_tracker/pricing.hpp"
#include "agent_tracker/text.hpp"
#include "agent_tracker/token_sums.hpp"

namespace tessary::agent_tracker::claude_code {
namespace {

namespace fs = std::filesystem;
using detail::element;
using detail::object;

// Bounds the summary that parse_timeline keeps for each call. phase_of works on this cut text, so
// a word such as "deploy" beyond the cut cannot change the phase. build_timeline adds its " (+N
// more)" after the cut, so a description may be longer than this.
constexpr std::size_t kSummaryChars = 120;
// A subagent's meta file holds a few short fields.
constexpr std::size_t kMaxMetaFileBytes = 1024 * 1024;

// The value of the first of `keys` present in the input as text; empty when that value is not
// a text (a later key is not tried) or none is present.
std::string first_present(const object& input, std::initializer_list<std::string_view> keys) {
  // The order of the keys is the order of preference: an Agent call holding both "description" and
  // "prompt" is summed up by its description.
  for (auto key : keys) {
    element value;
    if (input.at_key(key).get(value) != simdjson::SUCCESS) continue;
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return {};
    return std::string(text);
  }
  return {};
}

// Picks the one input field that best shows what a call did. Tool names are compared exactly, case
// included. A tool without its own rule goes through the general key list at the end, and a call
// without an input object gives an empty summary.
std::string tool_input_summary(std::string_view tool, const std::optional<object>& input) {
  if (!input) return {};
  if (tool == "Bash") return first_present(*input, {"command"});
  if (tool == "Read" || tool == "Edit" || tool == "Write") return first_present(*input, {"file_path"});
  if (tool == "Grep" || tool == "Glob") return first_present(*input, {"pattern"});
  if (tool == "Agent") return first_present(*input, {"description", "prompt"});
  if (tool == "WebFetch" || tool == "WebSearch") return first_present(*input, {"query", "url"});
  return first_present(*input, {"command", "file_path", "pattern", "query"});
}

// Calls `visit(part)` for each tool-use part of an assistant line's content.
template <typename Visit>
void for_each_tool_use(const object& line, Visit&& visit) {
  const auto message = detail::object_member(line, "message");
  if (!message) return;
  simdjson::dom::array parts;
  // Content that is a plain text rather than an array holds no tool calls, so the line is left
  // without a visit.
  if (message->at_key("content").get_array().get(parts) != simdjson::SUCCESS) return;
  for (element part : parts) {
    object part_object;
    if (part.get_object().get(part_object) != simdjson::SUCCESS) continue;
    const auto type = detail::text_member(part_object, "type");
    if (type && *type == "tool_use") visit(part_object);
  }
}

// Counts a last line without a newline as a line too: "a\nb" has one newline and gives 2, "a\nb\n"
// has two and also gives 2. An empty text gives 0, so an Edit that only deletes adds no lines.
std::uint32_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::uint32_t lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.ends_with('\n')) ++lines;
  return lines;
}

std::string text_or_empty(const object& input, std::string_view key) {
  return std::string(detail::text_member(input, key).value_or(std::string_view{}));
}

// Maps a call to a phase by its tool name, then, for Bash and Agent, by words in the lowered
// summary. The words match anywhere in the text, not just as whole words. build_timeline compares
// the returned strings to find where a run ends, so equal phases must be spelled the same.
std::string phase_of(const AgentToolEvent& event) {
  const std::string& tool = event.tool_name;
  if (tool == "Read" || tool == "Grep" || tool == "Glob") return "explore";
  auto contains_any = [](const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != std::string::npos; });
  };
  if (tool == "Bash") {
    const std::string lowered = to_lower_unicode(event.tool_input_summary);
    // The test words are tried before the deploy words, and the first match decides: "git checkout
    // main" contains "check" and so counts as test, while "git push" falls through to deploy.
    if (contains_any(lowered, {"test", "check", "cargo clippy", "npm run"})) return "test";
    if (contains_any(lowered, {"deploy", "git"})) return "deploy";
    return "implement";
  }
  if (tool == "Agent") {
    const std::string lowered = to_lower_unicode(event.tool_input_summary);
    if (contains_any(lowered, {"explore", "search"})) return "explore";
    if (contains_any(lowered, {"plan"})) return "plan";
    return "implement";
  }
  return "implement";
}

// Builds one subagent from its meta object and the log beside it. The file name must end in
// ".meta.json", which parse_subagents checks, because the log name is made by cutting that many
// characters off without a test. Without a log the counts, tokens and cost keep their defaults.
SubagentInfo read_subagent(const fs::path& meta_path, const object& meta, simdjson::dom::parser& parser) {
  SubagentInfo info;
  std::string id = meta_path.filename().string();
  if (id.ends_with(".json")) id.resize(id.size() - 5);
  // "agent-7.meta.json" has become "agent-7.meta" here and ends as "agent-7". The search restarts
  // from the front after each cut until no ".meta" is left anywhere in the name.
  for (auto at = id.find(".meta"); at != std::string::npos; at = id.find(".meta")) id.erase(at, 5);
  info.id = to_utf8_lossy(id);
  info.agent_type = "general-purpose";
  // The first key that is present ends the search, even when its value is not a text; the type
  // then stays "general-purpose".
  for (std::string_view key : {"agentType", "subagent_type"}) {
    element value;
    if (meta.at_key(key).get(value) != simdjson::SUCCESS) continue;
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) info.agent_type = std::string(text);
    break;
  }
  if (auto description = detail::text_member(meta, "description")) info.description = std::string(*description);

  // The log shares the meta file's stem and folder: "agent-7.meta.json" leads to "agent-7.jsonl".
  std::string log_name = meta_path.filename().string();
  log_name.resize(log_name.size() - std::string_view(".meta.json").size());
  const fs::path log_path = meta_path.parent_path() / (log_name + ".jsonl");
  std::error_code error;
  if (const auto log_status = fs::status(log_path, error); !error && fs::exists(log_status)) {
    // One entry per response (lines of one response count once, the last line's usage holds),
    // each priced at its own model, or at the subagent's first model when it names none.
    struct Response {
      detail::Usage usage;
      std::string model;
    };
    // Responses are collected first and summed after the loop, since a later line can still
    // replace the usage of an earlier one.
    std::vector<Response> responses;
    std::unordered_map<std::string, std::size_t> response_index;
    std::uint32_t messages = 0;
    auto reader = LineReader::open(log_path);
    std::string_view raw;
    while (reader && reader->next(raw)) {
      element document;
      // The false tells simdjson not to copy the line, which relies on the padding LineReader
      // keeps behind it. The parsed values belong to the parser and end with its next parse, so
      // whatever outlives this turn of the loop is copied into strings.
      if (parser.parse(raw.data(), raw.size(), false).get(document) != simdjson::SUCCESS) continue;
      object line;
      const bool is_object = document.get_object().get(line) == simdjson::SUCCESS;
      const auto type = is_object ? detail::text_member(line, "type") : std::nullopt;
      if (!type || *type != "assistant") {
        ++messages;  // every line that parses as JSON is a message
        continue;
      }
      const auto message = detail::object_member(line, "message");
      std::string model;
      if (message) model = std::string(detail::text_member(*message, "model").value_or(""));
      // Copied before the model is moved into the response below; the first assistant line that
      // names a model decides it for the whole subagent.
      if (!model.empty() && !info.model_name) info.model_name = model;
      Response response{message ? detail::read_usage(*message) : detail::Usage{}, std::move(model)};
      // Lines with an empty key cannot be matched to each other, so each of them counts as a
      // response of its own.
      if (std::string key = detail::response_key(line, message); !key.empty()) {
        // Stores the position the response will take in the vector. A position stays right when
        // the vector grows, where a pointer would not.
        auto [found, inserted] = response_index.try_emplace(std::move(key), responses.size());
        if (!inserted) {
          Response& earlier = responses[found->second];
          // Replaced, not added: two lines of one response with 5 and then 40 output tokens count
          // as 40, and as one message. A later line without a model keeps the model already known.
          earlier.usage = response.usage;
          if (!response.model.empty()) earlier.model = std::move(response.model);
          continue;
        }
      }
      responses.push_back(std::move(response));
      ++messages;
    }
    info.message_count = messages;
    // Taken after the loop, so that responses logged before the first named model are priced at it
    // as well.
    const std::string first_model = info.model_name.value_or("");
    for (const Response& response : responses) {
      const detail::Usage& usage = response.usage;
      info.total_input_tokens = add_tokens(info.total_input_tokens, usage.input);
      info.total_output_tokens = add_tokens(info.total_output_tokens, usage.output);
      info.estimated_cost_usd += estimate_cost(response.model.empty() ? first_model : response.model, usage.input,
                                               usage.output, 0, CacheWrites{usage.cache_creation, usage.cache_creation_1h});
    }
  }
  return info;
}

}  // namespace

// Turns are counted by "user" lines, and each call gets the number seen so far: calls before the
// first such line have turn 0, calls between the first and second have turn 1. Calls in one line
// share its timestamp, which stays empty when the line has none.
Result<std::vector<AgentToolEvent>> parse_timeline(const fs::path& path) {
  std::vector<AgentToolEvent> events;
  std::uint32_t turn = 0;
  auto status = detail::for_each_tool_line(path, [&] { ++turn; }, [&](const object& line) {
    std::optional<std::int64_t> time;
    if (auto stamp = detail::text_member(line, "timestamp")) time = parse_rfc3339_ms(*stamp);
    for_each_tool_use(line, [&](const object& part) {
      AgentToolEvent event;
      event.timestamp = time;
      event.tool_name = std::string(detail::text_member(part, "name").value_or("unknown"));
      event.tool_input_summary =
          truncate_chars(tool_input_summary(event.tool_name, detail::object_member(part, "input")), kSummaryChars);
      event.turn_index = turn;
      events.push_back(std::move(event));
    });
  });
  if (!status) return fail(status.error());
  return events;
}

// Adds up the calls of parse_timeline. A log that cannot be opened gives an empty list, the same
// as a log without calls.
std::vector<ToolUsageBreakdown> compute_tool_usage(const fs::path& path) {
  auto events = parse_timeline(path);
  if (!events) return {};
  std::vector<ToolUsageBreakdown> usage;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& event : *events) {
    // The map holds each tool's position in the vector, so the vector keeps the order of first use
    // until it is sorted.
    auto [found, inserted] = index.try_emplace(event.tool_name, usage.size());
    if (inserted) usage.push_back({event.tool_name, 0});
    ++usage[found->second].count;
  }
  // The stable sort keeps tools with equal counts in order of first use: Read 3, Bash 5, Edit 3
  // becomes Bash, Read, Edit.
  std::stable_sort(usage.begin(), usage.end(),
                   [](const ToolUsageBreakdown& a, const ToolUsageBreakdown& b) { return a.count > b.count; });
  return usage;
}

// Counts what the calls asked for; their results are not consulted. The open status is dropped, so
// an unreadable log yields an impact of zeros. The set makes a file changed many times count once.
SessionImpact compute_impact(const fs::path& path) {
  SessionImpact impact;
  std::set<std::string> files;
  (void)detail::for_each_tool_line(path, [] {}, [&](const object& line) {
    for_each_tool_use(line, [&](const object& part) {
      element input_value;
      if (part.at_key("input").get(input_value) != simdjson::SUCCESS) return;
      const auto name = detail::text_member(part, "name");
      if (!name || (*name != "Write" && *name != "Edit")) return;
      object input;
      // The input object is filled only when this is true, so it must not be read on a path where
      // the test failed.
      const bool is_object = input_value.get_object().get(input) == simdjson::SUCCESS;
      const auto file_path = is_object ? detail::text_member(input, "file_path") : std::nullopt;
      if (*name == "Write") {
        // A Write without a path contributes nothing, whereas an Edit without one still has its
        // lines counted below.
        if (!file_path) return;
        files.emplace(*file_path);
        // A Write counts its full content as added and nothing as removed, whether or not the file
        // existed before.
        impact.lines_added += count_lines(text_or_empty(input, "content"));
        return;
      }
      if (file_path) files.emplace(*file_path);
      if (!is_object) return;
      // Both sides of an Edit count in full, unchanged context included: replacing 3 lines by 5
      // gives 5 added and 3 removed, not a net 2.
      impact.lines_added += count_lines(text_or_empty(input, "new_string"));
      impact.lines_removed += count_lines(text_or_empty(input, "old_string"));
    });
  });
  // The set hands the paths over sorted and without duplicates.
  impact.files_list.assign(files.begin(), files.end());
  impact.files_changed = static_cast<std::uint32_t>(impact.files_list.size());
  return impact;
}

namespace {

// A subagent's meta file when it is a regular file of at most kMaxMetaFileBytes: a device, a
// FIFO or a huge file in its place is skipped without being read (or waited on).
std::optional<std::string> read_meta_file(const fs::path& path) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer. The type
  // and size are then checked on the open descriptor, so they describe the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      static_cast<std::uint64_t>(info.st_size) <= kMaxMetaFileBytes) {
    // One byte more than the limit, so that a file that grew after the size check is noticed:
    // reading 1048577 bytes exceeds 1048576 and the text is dropped.
    std::string content(kMaxMetaFileBytes + 1, '\0');
    std::size_t used = 0;
    bool failed = false;
    // A read may return less than asked for, so it repeats until end of file or a full buffer. An
    // interrupted read is tried again; another error discards what was read so far.
    while (used < content.size()) {
      const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
    }
    if (!failed && used <= kMaxMetaFileBytes) {
      content.resize(used);
      text = std::move(content);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

// A missing folder gives an empty list, and a meta file that is unreadable or not a JSON object is
// skipped without stopping the rest. The result follows the directory's order, which is not
// sorted.
std::vector<SubagentInfo> parse_subagents(const fs::path& session_folder) {
  std::vector<SubagentInfo> subagents;
  const fs::path folder = session_folder / "subagents";
  std::error_code error;
  if (!fs::is_directory(folder, error)) return subagents;
  fs::directory_iterator entries(folder, error);
  if (error) return subagents;
  std::vector<fs::path> metas;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // This test also upholds what read_subagent needs of the name.
    if (name.starts_with("agent-") && name.ends_with(".meta.json")) metas.push_back(entry.path());
  }
  simdjson::dom::parser parser;
  for (const auto& meta_path : metas) {
    const auto text = read_meta_file(meta_path);
    if (!text) continue;
    // The meta object points into its own parser, separate from the one reused for the logs, so
    // parsing log lines leaves it intact.
    simdjson::dom::parser meta_parser;
    element document;
    if (meta_parser.parse(*text).get(document) != simdjson::SUCCESS) continue;
    object meta;
    if (document.get_object().get(meta) != simdjson::SUCCESS) continue;
    subagents.push_back(read_subagent(meta_path, meta, parser));
  }
  return subagents;
}

// Joins neighbouring calls of the same phase: Read, Grep, then Bash "cargo test" gives an explore
// event and a test event. A phase that returns later starts a new event.
std::vector<SessionTimelineEvent> build_timeline(const fs::path& path, const std::vector<SubagentInfo>& subagents) {
  std::vector<SessionTimelineEvent> timeline;
  auto events = parse_timeline(path);
  if (!events) return timeline;
  std::size_t start = 0;
  while (start < events->size()) {
    const std::string phase = phase_of((*events)[start]);
    std::size_t end = start + 1;
    while (end < events->size() && phase_of((*events)[end]) == phase) ++end;
    const AgentToolEvent& first = (*events)[start];
    SessionTimelineEvent event;
    event.timestamp = first.timestamp;
    event.event_type = phase;
    // The first call stands for the run: five calls give its summary with " (+4 more)", a single
    // call just its summary.
    event.description = end - start == 1 ? first.tool_input_summary
                                         : first.tool_input_summary + " (+" + std::to_string(end - start - 1) + " more)";
    event.tool_name = first.tool_name;
    timeline.push_back(std::move(event));
    start = end;
  }
  for (const auto& subagent : subagents) {
    SessionTimelineEvent event;
    // These events get no timestamp and stay behind all the tool runs, so the list as a whole is
    // not in time order.
    event.event_type = subagent.agent_type == "Plan" ? "plan" : subagent.agent_type == "Explore" ? "explore" : "implement";
    event.description = "Subagent: " + subagent.description.value_or(subagent.agent_type);
    event.tool_name = "Agent";
    timeline.push_back(std::move(event));
  }
  return timeline;
}

}  // namespace tessary::agent_tracker::claude_code
