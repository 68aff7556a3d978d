// Rollout lines are objects {"timestamp", "type", "payload"}; the member order is not relied on.
// Running totals in token events replace earlier ones: they are totals, not increments.
#include "agent_tracker/codex_cli_rollout.hpp"

#include <algorithm>

#include "agent_tracker/json_lines.hpp"
#include "agent_tracker/json_members.hpp"
#include "agent_tracker/line_reader.hpp"
#include "agent_tracker/text.hpp"
#include "agent_tracker/word_scan.hpp"

namespace tessary::agent_tracker::codex_cli::detail {
namespace {

namespace fs = std::filesystem;
using json_members::element;
using json_members::object;
using json_members::object_member;
using json_members::text_member;

// Lines longer than the first buffer grow it. Small buffers come from the allocator's reused
// memory, so a listing of thousands of rollouts does not fault in fresh pages for each one.
constexpr std::uint64_t kLargestFirstBuffer = 64 << 10;
// Prompts are cut from content already cut to this length, so kPromptChars has to stay below it to
// be the limit that counts.
constexpr std::size_t kContentChars = 500;
constexpr std::size_t kPromptChars = 200;

// The words a line must hold to be parsed, by what is still wanted; each set includes "\u",
// through which an escape could spell any of the words.
const WordScan& words_for(bool want_model, bool want_items) {
  static const WordScan kTokens{"token_count", "\\u"};
  static const WordScan kTokensAndModel{"token_count", "turn_context", "\\u"};
  static const WordScan kItems{"token_count", "item_created", "\\u"};
  static const WordScan kItemsAndModel{"token_count", "item_created", "turn_context", "\\u"};
  // "turn_context" is looked for only until a model is known; after that such lines can be passed
  // over unparsed.
  if (want_items) return want_model ? kItemsAndModel : kItems;
  return want_model ? kTokensAndModel : kTokens;
}

// Reads the rollout line by line and calls `visit(line)` with every line that is a JSON object;
// with the prefilter on, only lines that hold one of the words of `words()` are parsed. False
// when the file cannot be opened.
template <typename Words, typename Visit>
bool for_each_line(const fs::path& path, simdjson::dom::parser& parser, ReadOptions options, Words&& words,
                   Visit&& visit) {
  // The first buffer is the hint plus one, held between 4096 and 65536 bytes: a hint of 100 gives
  // 4096, 10000 gives 10001, and the default of 1 << 20 gives 65536.
  const auto buffer = static_cast<std::size_t>(std::clamp<std::uint64_t>(options.size_hint + 1, 4096, kLargestFirstBuffer));
  auto reader = LineReader::open(path, buffer);
  if (!reader) return false;
  // `words()` is asked again for every line, so the set shrinks as soon as a visit has stored the
  // model. Text views taken from a line point into the parser's memory, which the next parse
  // reuses; visitors must copy whatever they keep.
  for_each_object_line(
      *reader, parser,
      [&](std::string_view raw, std::size_t) { return !options.prefilter || words().found_in(raw); },
      [&](const object& line, std::size_t) { visit(line); });
  return true;
}

// A missing "type" reads as empty text, which equals none of the types the visitors compare with.
std::string_view line_type(const object& line) { return text_member(line, "type").value_or(std::string_view{}); }

// The payload of a token event ("event_msg" whose payload "type" is "token_count").
std::optional<object> token_event(const object& line, std::string_view type) {
  // The word test only finds "token_count" somewhere in the raw line, perhaps inside a message's
  // text, so the event's shape is checked here. An absent payload type also fails the comparison,
  // since an empty optional never equals a text.
  if (type != "event_msg") return std::nullopt;
  auto payload = object_member(line, "payload");
  if (!payload || text_member(*payload, "type") != "token_count") return std::nullopt;
  return payload;
}

// "payload"."model" of a turn context, when it is a text.
std::optional<std::string_view> turn_context_model(const object& line) {
  auto payload = object_member(line, "payload");
  if (!payload) return std::nullopt;
  return text_member(*payload, "model");
}

// True for a member whose value is null as well; only a missing key gives false.
bool has_member(const object& obj, std::string_view key) {
  element value;
  return obj.at_key(key).get(value) == simdjson::SUCCESS;
}

// Missing primary numbers become 0, while missing secondary numbers stay empty, so a reader can
// tell "not reported" from zero only for the secondary window.
RolloutRateLimits read_rate_limits(const object& limits) {
  RolloutRateLimits out;
  if (auto primary = object_member(limits, "primary")) {
    out.primary_used_percent = json_members::number_member(*primary, "used_percent").value_or(0.0);
    out.primary_resets_at = json_members::int64_member(*primary, "resets_at").value_or(0);
  }
  if (auto secondary = object_member(limits, "secondary")) {
    out.secondary_used_percent = json_members::number_member(*secondary, "used_percent");
    out.secondary_resets_at = json_members::int64_member(*secondary, "resets_at");
  }
  if (auto plan = text_member(limits, "plan_type")) out.plan_type = std::string(*plan);
  return out;
}

// The values are unsigned, so a plain subtraction would wrap when cached exceeds input. 1000 with
// 800 cached gives 200; 800 with 1000 cached gives 0.
std::uint64_t input_net_of_cache(std::uint64_t input, std::uint64_t cached) { return input > cached ? input - cached : 0; }

// The text of a message item: the "text" of each "input_text" or "output_text" part, joined
// with line feeds; nothing when there is no such text.
std::optional<std::string> item_text(const object& item) {
  simdjson::dom::array parts;
  // Content that is not an array, such as a plain text, counts as no text.
  if (item.at_key("content").get_array().get(parts) != simdjson::SUCCESS) return std::nullopt;
  std::string joined;
  bool first = true;
  for (element part_value : parts) {
    object part;
    if (part_value.get_object().get(part) != simdjson::SUCCESS) continue;
    const auto type = text_member(part, "type");
    if (type != "output_text" && type != "input_text") continue;
    const auto text = text_member(part, "text");
    if (!text) continue;
    // The separator depends on `first`, not on whether `joined` is empty, so an empty leading part
    // still gets its line feed: "" and "a" give "\na".
    if (!first) joined += '\n';
    joined += *text;
    first = false;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

std::optional<RolloutInfo> read_rollout_tokens(const fs::path& rollout, simdjson::dom::parser& parser,
                                               ReadOptions options) {
  RolloutInfo info;
  // Kept as the gross figure until the whole file is read, because a later event may still change
  // either the input or the cached count; the subtraction happens once, after the last line.
  std::uint64_t input = 0;
  bool usage_seen = false;
  auto wanted = [&]() -> const WordScan& { return words_for(!info.model, false); };
  auto visit = [&](const object& line) {
    const std::string_view type = line_type(line);
    if (type == "turn_context") {
      // The first model found stays. A turn context that names none leaves the search open for the
      // next one.
      if (info.model) return;
      if (auto model = turn_context_model(line)) info.model = std::string(*model);
      return;
    }
    const auto payload = token_event(line, type);
    if (!payload) return;
    if (auto event_info = object_member(*payload, "info")) {
      element total_value;
      if (event_info->at_key("total_token_usage").get(total_value) == simdjson::SUCCESS) {
        // Set before the value's kind is checked: a total that is null or otherwise no object
        // still counts as usage seen, and the rollout then yields an answer even without a model.
        usage_seen = true;
        object total;
        if (total_value.get_object().get(total) == simdjson::SUCCESS) {
          // A count missing from this event keeps its earlier value. Input 1000 with cached 800,
          // followed by an event with only input 1500, ends as 1500 - 800 = 700.
          input = json_members::unsigned_member(total, "input_tokens").value_or(input);
          info.output_tokens = json_members::unsigned_member(total, "output_tokens").value_or(info.output_tokens);
          info.cached_input_tokens =
              json_members::unsigned_member(total, "cached_input_tokens").value_or(info.cached_input_tokens);
        }
      }
      element last_value;
      if (event_info->at_key("last_token_usage").get(last_value) == simdjson::SUCCESS) {
        object last;
        // Unlike the totals, this is not carried over: a last usage without a readable
        // "total_tokens" clears the earlier figure. An event with no "last_token_usage" at all
        // leaves it alone.
        info.context_tokens = last_value.get_object().get(last) == simdjson::SUCCESS
                                  ? json_members::unsigned_member(last, "total_tokens")
                                  : std::nullopt;
      }
      if (auto window = json_members::unsigned_member(*event_info, "model_context_window")) {
        info.context_window = window;
      }
    }
    // Limits sit beside "info", so an event without usage can still update them. They are replaced
    // as a whole, never merged with an earlier event's.
    if (auto limits = object_member(*payload, "rate_limits"); limits && has_member(*limits, "primary")) {
      info.rate_limits = read_rate_limits(*limits);
    }
  };
  if (!for_each_line(rollout, parser, options, wanted, visit)) return std::nullopt;
  if (!info.model && !usage_seen) return std::nullopt;
  info.input_tokens = input_net_of_cache(input, info.cached_input_tokens);
  return info;
}

std::optional<RolloutMessages> read_rollout_messages(const fs::path& rollout, simdjson::dom::parser& parser,
                                                     ReadOptions options) {
  RolloutMessages out;
  auto wanted = [&]() -> const WordScan& { return words_for(!out.model, true); };
  auto visit = [&](const object& line) {
    const std::string_view type = line_type(line);
    if (type == "turn_context") {
      // Items and token events read before the first model is known keep an empty model; they are
      // not filled in later.
      if (!out.model) {
        if (auto model = turn_context_model(line)) out.model = std::string(*model);
      }
      return;
    }
    // Each token event with a total becomes an assistant message of its own, with neither content
    // nor timestamp. Its counts are the running totals at that point: totals of 1000 and then 1500
    // give messages of 1000 and 1500, so adding up the messages would count tokens twice.
    if (const auto payload = token_event(line, type)) {
      const auto event_info = object_member(*payload, "info");
      element total_value;
      if (!event_info || event_info->at_key("total_token_usage").get(total_value) != simdjson::SUCCESS) return;
      object total;
      // A total that is no object still produces a message, with zero counts, and resets the
      // thread's totals to zero.
      const bool is_object = total_value.get_object().get(total) == simdjson::SUCCESS;
      const std::uint64_t input = is_object ? json_members::count_member(total, "input_tokens") : 0;
      const std::uint64_t output = is_object ? json_members::count_member(total, "output_tokens") : 0;
      const std::uint64_t cached = is_object ? json_members::count_member(total, "cached_input_tokens") : 0;
      AgentMessageInfo message;
      message.role = "assistant";
      message.model = out.model;
      message.input_tokens = input_net_of_cache(input, cached);
      message.output_tokens = output;
      message.cache_read_tokens = cached;
      out.input_tokens = message.input_tokens;
      out.output_tokens = output;
      out.cache_read_tokens = cached;
      out.messages.push_back(std::move(message));
      return;
    }
    if (type != "item_created") return;
    const auto payload = object_member(line, "payload");
    const auto item = payload ? object_member(*payload, "item") : std::nullopt;
    if (!item) return;
    const auto role = text_member(*item, "role");
    // An absent role differs from both texts and is dropped here too, which makes the later
    // dereference of `role` valid.
    if (role != "user" && role != "assistant") return;
    // A message without usable text is still added, with empty content, so it keeps its place in
    // the order and in the message count.
    std::optional<std::string> text = item_text(*item);
    if (text) text = truncate_chars_marked(*text, kContentChars, "...");
    AgentMessageInfo message;
    message.role = std::string(*role);
    if (const auto stamp = text_member(line, "timestamp")) message.timestamp = parse_rfc3339_ms(*stamp);
    if (*role == "user") {
      if (text) {
        // The first prompt is set once and the last is overwritten each time, so a thread with a
        // single prompt reports it as both. The copy into `first_prompt` must come before the
        // move.
        std::string prompt = truncate_chars_marked(*text, kPromptChars, "...");
        if (!out.first_prompt) out.first_prompt = prompt;
        out.last_prompt = std::move(prompt);
      }
    } else {
      message.model = out.model;
    }
    message.content = std::move(text);
    out.messages.push_back(std::move(message));
  };
  if (!for_each_line(rollout, parser, options, wanted, visit)) return std::nullopt;
  return out;
}

std::optional<std::map<std::string, std::uint32_t>> count_tool_calls(const fs::path& rollout,
                                                                     simdjson::dom::parser& parser,
                                                                     ReadOptions options) {
  std::map<std::string, std::uint32_t> counts;
  auto wanted = []() -> const WordScan& {
    // This also lets through lines where the word is part of a longer one; the exact comparison of
    // the call's "type" below sorts those out.
    static const WordScan kCalls{"function_call", "\\u"};
    return kCalls;
  };
  auto visit = [&](const object& line) {
    const std::string_view type = line_type(line);
    std::optional<object> call;
    // A call is either the payload itself or the "item" inside the payload, depending on the
    // line's type; both are then tested alike.
    if (type == "response_item") {
      call = object_member(line, "payload");
    } else if (type == "item_created") {
      const auto payload = object_member(line, "payload");
      if (payload) call = object_member(*payload, "item");
    }
    if (!call || text_member(*call, "type") != "function_call") return;
    // A new name starts at 0 before the increment. Calls without a text name are not counted.
    if (const auto name = text_member(*call, "name")) ++counts[std::string(*name)];
  };
  if (!for_each_line(rollout, parser, options, wanted, visit)) return std::nullopt;
  return counts;
}

}  // namespace tessary::agent_tracker::codex_cli::detail
