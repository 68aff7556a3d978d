// Event lines are objects {"type", "data", "timestamp", ...}; the member order is not relied on.
#include "agent_tracker/copilot_cli_events.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "agent_tracker/json_lines.hpp"
#include "agent_tracker/json_members.hpp"
#include "agent_tracker/json_prune.hpp"
#include "agent_tracker/line_reader.hpp"
#include "agent_tracker/text.hpp"
#include "agent_tracker/token_sums.hpp"
#include "agent_tracker/word_scan.hpp"

namespace tessary::agent_tracker::copilot_cli::detail {
namespace {

namespace fs = std::filesystem;
using json_members::count_member;
using json_members::element;
using json_members::object;
using json_members::object_member;
using json_members::text_member;

// Larger lines grow the buffer; small first buffers reuse the allocator's memory across files.
constexpr std::size_t kFirstBuffer = 64 << 10;
constexpr std::size_t kPromptChars = 200;
// Limit for the content of each message in read_event_messages, and so for the prompts it reports,
// which are copies of that content.
constexpr std::size_t kContentChars = 500;

// Used for lines whose type cannot be read from their start. Each list has to name every type that
// type_wanted accepts for the same scope, because a line holding none of the words is dropped
// unparsed. The scans are built once, on first use, and shared by later calls.
const WordScan& words_for(SummaryScope scope) {
  static const WordScan kFull{"user.message", "assistant.message", "session.shutdown", "session.model_change",
                              "tool.execution_start", "\\u"};
  static const WordScan kRequests{"assistant.message", "session.shutdown", "session.model_change", "\\u"};
  return scope == SummaryScope::kFull ? kFull : kRequests;
}

// The type of a line written as {"type":"<text without escapes>", ... known without parsing: the
// first "type" member is the one the parser reads. Nothing for a line of another shape.
std::optional<std::string_view> leading_type(std::string_view raw) {
  // A line starting {"type":"user.message" gives user.message. A space after the colon, or another
  // member in front, gives nothing, and the word scan decides instead.
  constexpr std::string_view kPrefix = R"({"type":")";
  if (!raw.starts_with(kPrefix)) return std::nullopt;
  const std::size_t end = raw.find('"', kPrefix.size());
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view type = raw.substr(kPrefix.size(), end - kPrefix.size());
  // With an escape the raw bytes are not the decoded name, and the quote found above may itself be
  // an escaped one, so the end would be wrong too.
  if (type.find('\\') != std::string_view::npos) return std::nullopt;
  return type;
}

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Has to accept every type the visitor of summarize_events needs in that scope, since a line
// refused here is never parsed. Prompts and tool starts are left out of kRequests because neither
// feeds the request counts.
bool type_wanted(std::string_view type, SummaryScope scope) {
  if (scope == SummaryScope::kRequests) {
    return is_one_of(type, {"assistant.message", "session.shutdown", "session.model_change"});
  }
  return is_one_of(type, {"user.message", "assistant.message", "session.shutdown", "session.model_change",
                          "tool.execution_start"});
}

// Tool starts are missing here because the visitor of read_event_messages makes nothing of them.
// Keep this list and message_words in step.
bool message_type_wanted(std::string_view type) {
  return is_one_of(type, {"user.message", "assistant.message", "session.shutdown", "session.model_change"});
}

const WordScan& message_words() {
  static const WordScan kWords{"user.message", "assistant.message", "session.shutdown", "session.model_change",
                               "\\u"};
  return kWords;
}

// What a request count reads of a line: its type and the members of its data the summary uses,
// except texts (the prompts are not counted).
namespace shapes {
using json_prune::Member;
using json_prune::Shape;
// A member not listed here reads as absent once a line is pruned, so anything the request counts
// come to depend on must be added. The version is listed because the first line goes through the
// same pruning.
constexpr Member kRequestData[] = {{"interactionId"},        {"outputTokens"}, {"newModel"},  {"totalPremiumRequests"},
                                   {"modelMetrics"},         {"codeChanges"},  {"toolName"}, {"copilotVersion"}};
constexpr Shape kRequestDataShape{kRequestData};
// The nested shape narrows "data" to the members above. Other members of the line, such as
// "timestamp", are dropped, which the visitor of summarize_events allows by ignoring the line
// object.
constexpr Member kRequestLine[] = {{"type"}, {"data", &kRequestDataShape}};
constexpr Shape kRequest{kRequestLine};
}  // namespace shapes

// Reads the events file, handing every wanted line (by the type it starts with, else by the words it holds) that is an object to `visit(type, data, line)`
// (`data` the line's "data" object, when it has one) and the first line's version to `version`. False when the file cannot be opened; its error in `error`.
// With `shape`, each line is parsed through its pruned copy when one is made.
template <typename TypeWanted, typename Visit>
bool read_events(const EventsSource& file, simdjson::dom::parser& parser, const WordScan& words, TypeWanted&& type_wanted_here,
                 ReadOptions options, std::optional<std::string>& version, std::string* error, Visit&& visit,
                 const json_prune::Shape* shape = nullptr) {
  // Without a relative name the full path is opened. Otherwise the name is opened below the
  // folder, reading into the caller's buffer when one is lent.
  auto reader = file.relative == nullptr ? LineReader::open(file.path, kFirstBuffer)
                : file.buffer != nullptr  ? LineReader::open_at(file.folder, file.relative, file.path, kFirstBuffer, *file.buffer)
                                          : LineReader::open_at(file.folder, file.relative, file.path, kFirstBuffer);
  if (!reader) {
    if (error != nullptr) *error = reader.error();
    return false;
  }
  // Asking the open descriptor ties the stamp to the very file being read, even if the path is
  // replaced meanwhile. It is taken before the lines are read, so text appended during the read
  // cannot be covered by a stamp that is too new.
  if (struct stat info {}; file.stamp != nullptr && ::fstat(reader->fd(), &info) == 0) *file.stamp = stamp_of(info);
  // Declared outside the lambda because the view that source returns points into it. The next
  // pruned line overwrites it, so texts that must last beyond their line have to be copied.
  std::string pruned;
  auto source = [&](std::string_view raw, std::size_t) {
    if (shape == nullptr) return raw;
    const auto size = json_prune::prune(raw, *shape, pruned, simdjson::SIMDJSON_PADDING);
    // When no pruned copy is made the whole line is parsed, which gives the same members at a
    // higher cost.
    return size ? std::string_view(pruned.data(), *size) : raw;
  };
  for_each_object_line(
      *reader, parser,
      [&](std::string_view raw, std::size_t index) {
        if (index == 0 || !options.prefilter) return true;
        const auto type = leading_type(raw);
        // A type read from the start decides alone: a line of an unwanted type that merely quotes
        // "user.message" in its body is skipped here, while the word scan would let it through.
        return type ? type_wanted_here(*type) : words.found_in(raw);
      },
      [&](const object& line, std::size_t index) {
        const auto data = object_member(line, "data");
        if (index == 0 && data) {
          if (const auto text = text_member(*data, "copilotVersion")) version = std::string(*text);
        }
        // The first line arrives here whatever its type, and so can a line that only mentions a
        // wanted name, so visit must ignore types it does not handle. A missing type arrives as
        // empty text.
        visit(text_member(line, "type").value_or(std::string_view{}), data, line);
      },
      source);
  return true;
}

// Running sums over all shutdown events of one file. add_model_metrics adds each amount twice, to
// the total and to the entry of its model, so the two views stay in step.
struct ShutdownTokens {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::vector<ModelTokens> per_model;
};

// Adds the usage of every model of "modelMetrics" to the sums, and to the sums of that model.
void add_model_metrics(const object& data, ShutdownTokens& sums) {
  const auto metrics = object_member(data, "modelMetrics");
  if (!metrics) return;
  for (auto [name, value] : *metrics) {
    object model;
    // A model whose value is not an object, or has no "usage" object, is passed over and gets no
    // entry in per_model.
    if (value.get_object().get(model) != simdjson::SUCCESS) continue;
    const auto usage = object_member(model, "usage");
    if (!usage) continue;
    const std::uint64_t input = count_member(*usage, "inputTokens");
    const std::uint64_t output = count_member(*usage, "outputTokens");
    const std::uint64_t cache_read = count_member(*usage, "cacheReadTokens");
    sums.input = add_tokens(sums.input, input);
    sums.output = add_tokens(sums.output, output);
    sums.cache_read = add_tokens(sums.cache_read, cache_read);
    const std::string_view model_name = name;
    // A linear search keeps the models in order of first appearance. A model named by two
    // shutdowns with 100 and 50 input tokens ends as one entry with 150.
    auto own = std::find_if(sums.per_model.begin(), sums.per_model.end(),
                            [&](const ModelTokens& known) { return known.model == model_name; });
    if (own == sums.per_model.end()) {
      // The iterator is taken anew from insert, because growing the vector can invalidate the old
      // one.
      own = sums.per_model.insert(sums.per_model.end(), ModelTokens{std::string(model_name)});
    }
    own->input = add_tokens(own->input, input);
    own->output = add_tokens(own->output, output);
    own->cache_read = add_tokens(own->cache_read, cache_read);
  }
}

// Values of 2^32 or more wrap around: 4294967297 becomes 1.
std::uint32_t low_32_bits(const object& obj, std::string_view key) {
  return static_cast<std::uint32_t>(count_member(obj, key));
}

}  // namespace

// Passes over the file once, collecting into local tallies, and fills the fields that depend on
// the whole file afterwards. No error text is requested from read_events, so a failed open just
// leaves the tallies empty.
EventsSummary summarize_events(const EventsSource& events, simdjson::dom::parser& parser, SummaryScope scope,
                               ReadOptions options) {
  EventsSummary out;
  CopilotEventSummary& summary = out.summary;
  std::map<std::string, std::uint32_t, std::less<>> tools;
  // Several answers can share an interaction id, so ids are collected as a set: answers with ids
  // a, a and b count as 2 interactions.
  std::unordered_set<std::string> interactions;
  ShutdownTokens shutdown;
  std::uint64_t answers_output = 0;
  // The head of the last prompt so far: the characters shown and one more, which tells it was cut.
  std::string last_head;
  bool any_prompt = false;
  auto visit = [&](std::string_view type, const std::optional<object>& data_member, const object&) {
    if (!data_member) return;
    const object& data = *data_member;
    if (type == "assistant.message") {
      if (const auto id = text_member(data, "interactionId")) interactions.emplace(*id);
      answers_output = add_tokens(answers_output, count_member(data, "outputTokens"));
    } else if (type == "user.message") {
      const auto content = text_member(data, "content");
      if (!content) return;
      if (!summary.first_prompt) summary.first_prompt = truncate_chars_marked(*content, kPromptChars, "...");
      // Replaced by each prompt, and marked only once after the read. Of a prompt of 250
      // characters 201 are kept, so the later call still sees one too many and cuts to 200 plus
      // "...".
      last_head.assign(first_chars(*content, kPromptChars + 1));
      any_prompt = true;
    } else if (type == "tool.execution_start") {
      const auto name = text_member(data, "toolName");
      if (!name) return;
      // The map's transparent comparison looks the name up as a view, so a string is built only
      // for a tool seen for the first time.
      auto found = tools.find(*name);
      if (found == tools.end()) found = tools.emplace(std::string(*name), 0).first;
      ++found->second;
    } else if (type == "session.model_change") {
      const auto model = text_member(data, "newModel");
      if (!model) return;
      summary.model = std::string(*model);
      // Never reset: a session that moved to a premium model and back still counts as using one.
      if (is_premium_model(*model)) summary.uses_premium_model = true;
    } else if (type == "session.shutdown") {
      // Added up over all shutdowns, unlike the changed lines below, where a later report replaces
      // an earlier one.
      summary.premium_requests += json_members::number_member(data, "totalPremiumRequests").value_or(0.0);
      add_model_metrics(data, shutdown);
      element changes_value;
      // Without "codeChanges" the figures of an earlier shutdown stay. When the member is there
      // but is not an object, they go back to zero.
      if (data.at_key("codeChanges").get(changes_value) != simdjson::SUCCESS) return;
      object changes;
      if (changes_value.get_object().get(changes) != simdjson::SUCCESS) {
        summary.lines_added = 0;
        summary.lines_removed = 0;
        return;
      }
      summary.lines_added = low_32_bits(changes, "linesAdded");
      summary.lines_removed = low_32_bits(changes, "linesRemoved");
      simdjson::dom::array files;
      if (changes.at_key("filesModified").get_array().get(files) != simdjson::SUCCESS) return;
      // Names are appended without a duplicate check, so a file listed by two shutdowns appears
      // twice.
      for (element file : files) {
        std::string_view text;
        if (file.get_string().get(text) == simdjson::SUCCESS) summary.files_modified.emplace_back(text);
      }
    }
  };
  // Pruning is limited to request counts, because the pruned copy lacks the prompt texts that a
  // full summary needs.
  read_events(
      events, parser, words_for(scope), [&](std::string_view type) { return type_wanted(type, scope); }, options,
      out.version, nullptr, visit, scope == SummaryScope::kRequests && options.pruned ? &shapes::kRequest : nullptr);
  if (any_prompt) summary.last_prompt = truncate_chars_marked(last_head, kPromptChars, "...");
  if (summary.model && is_premium_model(*summary.model)) summary.uses_premium_model = true;
  summary.input_tokens = shutdown.input;
  summary.cache_read_tokens = shutdown.cache_read;
  // The two sources are alternatives, never added together: shutdown metrics of 900 with answers
  // summing to 850 give 900, and without metrics, or with a zero sum, the result is 850.
  summary.output_tokens = shutdown.output != 0 ? shutdown.output : answers_output;
  summary.model_tokens = std::move(shutdown.per_model);
  summary.interaction_count = static_cast<std::uint32_t>(interactions.size());
  summary.tool_counts.assign(tools.begin(), tools.end());
  // The map hands the tools over in name order and the sort is stable, so equal counts stay
  // alphabetical: view 2, bash 5, edit 2 becomes bash, edit, view.
  std::stable_sort(summary.tool_counts.begin(), summary.tool_counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// Builds the message list in file order. Model changes and shutdowns make no message: the first
// set the model for the answers that follow, the second only add to the token sums. Unlike
// summarize_events, a file that cannot be opened is an error here.
Result<EventMessages> read_event_messages(const fs::path& events, simdjson::dom::parser& parser, ReadOptions options) {
  EventMessages out;
  ShutdownTokens sums;
  auto visit = [&](std::string_view type, const std::optional<object>& data, const object& line) {
    if (type == "session.shutdown") {
      if (data) add_model_metrics(*data, sums);
      return;
    }
    if (type == "session.model_change") {
      if (!data) return;
      if (const auto model = text_member(*data, "newModel")) out.model = std::string(*model);
      return;
    }
    const bool user = type == "user.message";
    if (!user && type != "assistant.message") return;
    AgentMessageInfo message;
    message.role = user ? "user" : "assistant";
    // A message without text content is still listed, with its content left empty, but it does not
    // count as a prompt below.
    if (const auto content = data ? text_member(*data, "content") : std::nullopt) {
      message.content = truncate_chars_marked(*content, kContentChars, "...");
    }
    if (const auto stamp = text_member(line, "timestamp")) message.timestamp = parse_rfc3339_ms(*stamp);
    if (user) {
      if (message.content) {
        if (!out.first_prompt) out.first_prompt = message.content;
        out.last_prompt = message.content;
      }
    } else {
      // The model in force at this point of the file: after a change to a, an answer, a change to
      // b and another answer, the two carry a and b. Answers before the first change have none.
      message.model = out.model;
      message.output_tokens = data ? count_member(*data, "outputTokens") : 0;
    }
    out.messages.push_back(std::move(message));
  };
  std::string error;
  if (!read_events(events, parser, message_words(), message_type_wanted, options, out.version, &error, visit)) {
    return fail(error);
  }
  // These totals come from shutdown events alone. The output tokens of single answers stay on
  // their messages, so a file without a shutdown has zero totals.
  out.input_tokens = sums.input;
  out.output_tokens = sums.output;
  out.cache_read_tokens = sums.cache_read;
  out.model_tokens = std::move(sums.per_model);
  return out;
}

}  // namespace tessary::agent_tracker::copilot_cli::detail
