// Claude Code sessions: one log becomes a summary (tokens, cost, model, times, title, prompts)
// and its messages; the listing reads many logs in parallel. Each model response is counted
// once: Claude Code writes one line per content block of a response, each repeating the
// response's usage, so lines sharing their response key (message.id and requestId, or the one of
// them a line carries) are one message whose usage is that of its last line. A session may mix
// models, so each response is priced at its own model's row; one without a model at the
// session's.

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_map>

#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/folders.hpp"
#include "agent_tracker/claude_code_line_fields.hpp"
#include "agent_tracker/parallel.hpp"
#include "agent_tracker/pricing.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "agent_tracker/text.hpp"
#include "agent_tracker/token_sums.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"

namespace tessary::agent_tracker::claude_code {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kContentChars = 200;
constexpr std::size_t kTitleChars = 80;

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// The message content of a user prompt: null for none or an interruption note, else cut to 200
// characters (plus "...") and then white space collapsed.
std::optional<std::string> message_content(const std::optional<std::string_view>& prompt) {
  if (!prompt || starts_with(*prompt, "[Request interrupted")) return std::nullopt;
  return collapse_whitespace(truncate_chars_marked(*prompt, kContentChars, "..."));
}

// Decides whether a raw prompt may give the session its title. It is separate from is_real_prompt,
// which looks at the shortened content and picks the first and last prompt; the two prefix lists
// differ.
bool is_title_source(std::string_view prompt) {
  for (std::string_view prefix : {"[Request interrupted", "<local-command-caveat>", "<local-command-stdout>",
                                  "<command-name>", "<system-reminder>"}) {
    if (starts_with(prompt, prefix)) return false;
  }
  return true;
}

bool is_real_prompt(std::string_view content) {
  for (std::string_view prefix : {"<local-command", "<system-reminder>", "<command-name>", "[Request interrupted"}) {
    if (starts_with(content, prefix)) return false;
  }
  return true;
}

// Everything one log (or one stretch of its lines) contributes, gathered line by line. Scans of
// consecutive stretches of one log merge into the scan of the whole log.
class SessionScan {
 public:
  // With keep_messages false only the totals and session fields are gathered, and `messages_` and
  // `message_of_response_` stay empty.
  explicit SessionScan(bool keep_messages) : keep_messages_(keep_messages) {}

  void visit(const detail::LineFields& line) {
    const bool is_user = line.type == "user";
    // Lines of other types add nothing at all, not even their session id, directory or time.
    if (!is_user && line.type != "assistant") return;
    // An empty id counts as missing here, so a later line may still supply one. The take_first
    // fields differ: they keep the first value present, even an empty one.
    if (session_id_.empty() && line.session_id) session_id_ = *line.session_id;
    take_first(version_, line.version);
    take_first(git_branch_, line.git_branch);
    take_first(cwd_, line.cwd);
    std::optional<std::int64_t> time;
    if (line.timestamp) time = parse_rfc3339_ms(*line.timestamp);
    // A missing or unreadable timestamp leaves the session's range as it is; the line is still
    // counted.
    if (time) widen_times(time, time);
    if (is_user) {
      visit_user(line, time);
    } else {
      visit_assistant(line, time);
    }
  }

  // Appends the scan of the lines that follow this scan's lines in the same log.
  void merge(SessionScan&& later) {
    if (session_id_.empty()) session_id_ = std::move(later.session_id_);
    take_first(version_, later.version_);
    take_first(git_branch_, later.git_branch_);
    take_first(cwd_, later.cwd_);
    take_first(model_name_, later.model_name_);
    take_first(summary_, later.summary_);
    take_first(first_prompt_, later.first_prompt_);
    if (later.last_prompt_) last_prompt_ = std::move(later.last_prompt_);
    widen_times(later.started_at_, later.ended_at_);
    user_lines_ += later.user_lines_;
    for (std::size_t i = 0; i < later.responses_.size(); ++i) {
      Response response = later.responses_[i];
      // Model numbers index each scan's own `models_`, so the later scan's number must be
      // translated through the name: its model 0 may be model 1 here.
      if (response.model != kNoModel) response.model = model_number(later.models_[response.model]);
      // Going through add_response lets a response whose lines fall on both sides of a stretch
      // boundary count once, with the usage from the later stretch.
      add_response(std::move(later.response_keys_[i]), response);
    }
  }

  // Consumes the scan: the fields are moved out, so it may be called once, after the last visit or
  // merge. The path serves as a source for the id and project name and is not read.
  AgentSessionDetail finish(const fs::path& path) && {
    AgentSessionDetail out;
    AgentSessionInfo& info = out.info;
    if (!session_id_.empty()) {
      info.id = session_id_;
    } else if (path.has_filename()) {
      // Without an id in the lines, the file name without its extension stands in; a random id is
      // the last resort.
      info.id = path_text(path.stem());
    } else {
      info.id = new_uuid_v4();
    }
    info.agent_type = std::string(kAgentType);
    info.project_path = std::move(cwd_);
    if (path.has_parent_path()) {
      const std::string folder = path_text(path.parent_path().filename());
      const auto dash = folder.rfind('-');
      // Takes what follows the last dash of the folder's name: "-srv-work-app" gives "app". A name
      // without a dash is used whole.
      info.project_name = dash == std::string::npos ? folder : folder.substr(dash + 1);
    }
    info.session_file = path_text(path);
    info.model_name = std::move(model_name_);
    // Sums per model (the last entry: responses without one), each priced at its model's row.
    std::vector<ModelSums> per_model(models_.size() + 1);
    for (const auto& response : responses_) {
      const detail::Usage& usage = response.usage;
      info.total_input_tokens = add_tokens(info.total_input_tokens, usage.input);
      info.total_output_tokens = add_tokens(info.total_output_tokens, usage.output);
      info.total_cache_read_tokens = add_tokens(info.total_cache_read_tokens, usage.cache_read);
      info.total_cache_creation_tokens = add_tokens(info.total_cache_creation_tokens, usage.cache_creation);
      // Model numbers run from 0 to models_.size() - 1, so the extra slot at models_.size() is
      // free for responses that name no model.
      per_model[response.model == kNoModel ? models_.size() : response.model].add(usage);
    }
    // Read back from `info`, since model_name_ has already been moved from. It prices the
    // responses without a model and is empty when no line named one.
    const std::string session_model = info.model_name.value_or("");
    info.estimated_cost_usd = 0;
    for (std::size_t model = 0; model < per_model.size(); ++model) {
      info.estimated_cost_usd += per_model[model].cost(model < models_.size() ? models_[model] : session_model);
    }
    // Counts user lines plus distinct responses, not log lines: one user line and a response
    // spread over three lines give 2.
    info.message_count = static_cast<std::uint32_t>(user_lines_ + responses_.size());
    info.started_at = started_at_;
    info.ended_at = ended_at_;
    info.version = std::move(version_);
    info.git_branch = std::move(git_branch_);
    info.summary = std::move(summary_);
    info.first_prompt = std::move(first_prompt_);
    info.last_prompt = std::move(last_prompt_);
    info.is_sidechain = false;
    out.messages = std::move(messages_);
    return out;
  }

 private:
  // Copies the text, because the views come from the line being visited while the scan outlives
  // it.
  static void take_first(std::optional<std::string>& slot, const std::optional<std::string_view>& value) {
    if (!slot && value) slot = std::string(*value);
  }
  static void take_first(std::optional<std::string>& slot, std::optional<std::string>& value) {
    if (!slot && value) slot = std::move(value);
  }

  void widen_times(std::optional<std::int64_t> earliest, std::optional<std::int64_t> latest) {
    // Takes the minimum and maximum instead of the first and last line, so lines out of time order
    // still give the right range.
    if (earliest) started_at_ = started_at_ ? std::min(*started_at_, *earliest) : *earliest;
    if (latest) ended_at_ = ended_at_ ? std::max(*ended_at_, *latest) : *latest;
  }

  void visit_user(const detail::LineFields& line, std::optional<std::int64_t> time) {
    const auto& prompt = line.prompt;
    auto content = message_content(prompt);
    if (content && is_real_prompt(*content)) {
      if (!first_prompt_) first_prompt_ = *content;
      // Overwritten by every real prompt, so after the final line it holds the last one; with a
      // single prompt, first and last are equal.
      last_prompt_ = *content;
    }
    // The title comes from the raw prompt, not from `content`, which is already cut and has its
    // line breaks collapsed; extract_topic_title needs the separate lines.
    if (!summary_ && prompt && is_title_source(*prompt)) summary_ = extract_topic_title(*prompt);
    // Each user line counts, also one without a prompt or with an interruption note.
    ++user_lines_;
    if (keep_messages_) {
      AgentMessageInfo message;
      message.role = "user";
      message.content = std::move(content);
      message.timestamp = time;
      messages_.push_back(std::move(message));
    }
  }

  void visit_assistant(const detail::LineFields& line, std::optional<std::int64_t> time) {
    const std::string_view model = line.model.value_or(std::string_view{});
    // The first model named becomes the session's model; later ones affect only the pricing of
    // their own responses.
    if (!model.empty() && !model_name_) model_name_ = std::string(model);
    const Response response{line.usage, model.empty() ? kNoModel : model_number(model)};
    const std::optional<std::size_t> repeated =
        add_response(detail::response_key(line.message_id, line.request_id), response);
    if (!keep_messages_) return;
    if (repeated) {
      // A further line of the same response adds no message. It replaces the token counts of the
      // existing one, which keeps the timestamp of its first line.
      set_usage(messages_[message_of_response_[*repeated]], line.usage);
      return;
    }
    AgentMessageInfo entry;
    entry.role = "assistant";
    if (!model.empty()) entry.model = std::string(model);
    set_usage(entry, line.usage);
    entry.timestamp = time;
    // Entry i gives the place in `messages_` of response i. It stays in step with `responses_`
    // because both grow only when add_response reports a new response; user messages in between
    // make the two indexes differ.
    message_of_response_.push_back(messages_.size());
    messages_.push_back(std::move(entry));
  }

  static constexpr std::uint32_t kNoModel = UINT32_MAX;

  // One counted response: its usage and the number of its model in `models_` (or kNoModel).
  struct Response {
    detail::Usage usage;
    std::uint32_t model = kNoModel;
  };

  // Token sums of the responses of one model.
  struct ModelSums {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    CacheWrites cache_writes;
    void add(const detail::Usage& usage) {
      input = add_tokens(input, usage.input);
      output = add_tokens(output, usage.output);
      cache_read = add_tokens(cache_read, usage.cache_read);
      // Each line's one-hour part is bounded by its own total, so the sums keep one_hour <= total.
      cache_writes.total = add_tokens(cache_writes.total, usage.cache_creation);
      cache_writes.one_hour = add_tokens(cache_writes.one_hour, std::min(usage.cache_creation_1h, usage.cache_creation));
    }
    double cost(std::string_view model) const { return estimate_cost(model, input, output, cache_read, cache_writes); }
  };

  // Returns the model's index in `models_`, adding it at first sight. Entries are never removed or
  // reordered, so numbers stored in responses stay valid.
  std::uint32_t model_number(std::string_view model) {
    for (std::uint32_t i = 0; i < models_.size(); ++i) {
      if (models_[i] == model) return i;
    }
    models_.emplace_back(model);
    return static_cast<std::uint32_t>(models_.size() - 1);
  }

  // Counts a response once per key (an empty key: a response of its own); a further line of a
  // response already counted replaces its usage (and its model, when the line names one).
  // Returns the index of that earlier response.
  std::optional<std::size_t> add_response(std::string key, const Response& response) {
    if (!key.empty()) {
      // The size before the push is the index the new response is about to get. For keys A, B, A
      // the first two get 0 and 1, and the third finds 0 and replaces that usage. Adding instead
      // would count the response's tokens twice.
      auto [found, inserted] = response_index_.try_emplace(key, responses_.size());
      if (!inserted) {
        Response& earlier = responses_[found->second];
        earlier.usage = response.usage;
        if (response.model != kNoModel) earlier.model = response.model;
        return found->second;
      }
    }
    responses_.push_back(response);
    // Kept in step with `responses_`, empty keys included, because merge needs each response's key
    // to match it against another scan.
    response_keys_.push_back(std::move(key));
    return std::nullopt;
  }

  static void set_usage(AgentMessageInfo& entry, const detail::Usage& usage) {
    entry.input_tokens = usage.input;
    entry.output_tokens = usage.output;
    entry.cache_read_tokens = usage.cache_read;
    entry.cache_creation_tokens = usage.cache_creation;
  }

  bool keep_messages_;
  std::string session_id_;
  std::optional<std::string> version_;
  std::optional<std::string> git_branch_;
  std::optional<std::string> cwd_;
  std::optional<std::string> model_name_;
  std::optional<std::int64_t> started_at_;
  std::optional<std::int64_t> ended_at_;
  std::optional<std::string> summary_;
  std::optional<std::string> first_prompt_;
  std::optional<std::string> last_prompt_;
  std::uint64_t user_lines_ = 0;
  std::vector<std::string> models_;  // the models the responses name, in order of appearance
  std::vector<Response> responses_;
  std::vector<std::string> response_keys_;
  std::vector<std::size_t> message_of_response_;
  std::unordered_map<std::string, std::size_t> response_index_;
  std::vector<AgentMessageInfo> messages_;
};

// Scans the lines of the log that start in [begin, end) (end: none for the end of the file).
Result<SessionScan> scan_lines(const fs::path& path, simdjson::ondemand::parser& parser, bool keep_messages,
                               std::uint64_t begin = 0, std::optional<std::uint64_t> end = std::nullopt) {
  // From one byte early: the first line read is then the end of a line that started before
  // `begin` (or empty when a line starts exactly at `begin`) and belongs to the stretch before.
  auto reader = LineReader::open(path, 1 << 20, begin > 0 ? begin - 1 : 0);
  if (!reader) return fail(reader.error());
  SessionScan scan(keep_messages);
  std::string_view raw;
  // Drops the line that belongs to the stretch before. If a line starts at byte 3 and `begin` is
  // 3, reading starts at byte 2, the line break, and yields an empty line to drop. When there is
  // no line at all, nothing starts in this stretch and the scan stays empty.
  if (begin > 0 && !reader->next(raw)) return scan;
  while (reader->next(raw)) {
    // The start of a line decides its owner: one that starts before `end` is read whole even if it
    // runs past it, and one that starts at `end` is left to the next stretch. So no line is lost
    // or read twice.
    if (end && reader->line_offset() >= *end) break;
    // A cheap test first, so that lines which cannot be objects never reach the parser. Lines that
    // fail to parse are skipped as well and do not fail the log.
    if (!detail::may_be_object(raw)) continue;
    detail::LineFields fields;
    if (detail::read_line_fields(parser, raw, fields)) scan.visit(fields);
  }
  return scan;
}

Result<AgentSessionDetail> scan_log(const fs::path& path, simdjson::ondemand::parser& parser, bool keep_messages) {
  auto scan = scan_lines(path, parser, keep_messages);
  if (!scan) return fail(scan.error());
  return std::move(*scan).finish(path);
}

std::int64_t to_epoch_ms(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

bool has_jsonl_extension(const fs::path& path) { return path.extension() == ".jsonl"; }

// Logs larger than this are read as several stretches of lines in parallel.
constexpr std::uint64_t kStretchBytes = 16ULL << 20;

// Bound of the summary cache: some 40,000 sessions.
constexpr std::size_t kSummaryCacheBytes = 32ULL << 20;

// Summaries of the logs (none for a log that cannot be opened), each log read in parallel
// stretches and the stretches merged in file order.
std::vector<std::optional<AgentSessionInfo>> summarize_logs(const std::vector<fs::path>& paths,
                                                            const std::vector<std::uint64_t>& sizes) {
  struct Stretch {
    std::size_t log;
    std::uint64_t begin;
    std::optional<std::uint64_t> end;
  };
  std::vector<Stretch> stretches;
  std::vector<std::uint64_t> stretch_sizes;
  std::vector<std::size_t> first_stretch(paths.size());
  for (std::size_t log = 0; log < paths.size(); ++log) {
    // Stretches of one log lie next to each other, starting here. Logs with 1, 2 and 1 stretches
    // get 0, 1 and 3, from which stretch_count finds 3 - 1 = 2 for the second log.
    first_stretch[log] = stretches.size();
    // Rounds down, but to at least 1, so an empty log still gets a stretch. A log of 40 MiB gives
    // 40 / 16 = 2 stretches of 20 MiB each, and one of 31 MiB stays whole.
    const std::uint64_t count = std::max<std::uint64_t>(1, sizes[log] / kStretchBytes);
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t begin = sizes[log] * k / count;
      // The last stretch has no end, so lines appended since the size was taken are read too. The
      // other ends equal the next stretch's begin, as both come from the same formula.
      const std::optional<std::uint64_t> end =
          k + 1 == count ? std::nullopt : std::optional<std::uint64_t>(sizes[log] * (k + 1) / count);
      stretches.push_back({log, begin, end});
      stretch_sizes.push_back(end.value_or(sizes[log]) - begin);
    }
  }
  std::vector<std::optional<AgentSessionInfo>> summaries(paths.size());
  std::vector<std::optional<Result<SessionScan>>> scans(stretches.size());
  auto stretch_count = [&](std::size_t log) {
    return (log + 1 < paths.size() ? first_stretch[log + 1] : stretches.size()) - first_stretch[log];
  };
  // Each call writes only to its own slot, `scans[index]` or the summary of a log with a single
  // stretch. Both vectors have their full size beforehand, so the calls need no lock.
  run_in_parallel<simdjson::ondemand::parser>(stretch_sizes, [&](std::size_t index, auto& parser) {
    const Stretch& stretch = stretches[index];
    auto scan = scan_lines(paths[stretch.log], parser, false, stretch.begin, stretch.end);
    if (scan && stretch_count(stretch.log) == 1) {
      // A log read in one piece is summed up at once, so its response table is freed early.
      summaries[stretch.log] = std::move(*scan).finish(paths[stretch.log]).info;
      return;
    }
    scans[index] = std::move(scan);
  });
  for (std::size_t log = 0; log < paths.size(); ++log) {
    // Finished during the parallel pass. What remains are logs in several stretches and
    // single-stretch logs that failed; in both cases every stretch has left its result in `scans`.
    if (summaries[log]) continue;
    const std::size_t first = first_stretch[log];
    const std::size_t last = first + stretch_count(log);
    std::optional<SessionScan> whole;
    for (std::size_t index = first; index < last; ++index) {
      Result<SessionScan>& part = *scans[index];
      if (!part) {
        spdlog::warn("Failed to parse session file {}: {}", paths[log].string(), part.error());
        // One unreadable stretch discards the whole log, as totals from only some of its lines
        // would be too low.
        whole.reset();
        break;
      }
      if (whole) {
        whole->merge(std::move(*part));
      } else {
        whole = std::move(*part);
      }
    }
    if (whole) summaries[log] = std::move(*whole).finish(paths[log]).info;
  }
  return summaries;
}

// Summaries of logs by path and file stamp.
SummaryCache<AgentSessionInfo>& summary_cache() {
  static SummaryCache<AgentSessionInfo> cache(kSummaryCacheBytes);
  // A static initialiser runs once, however many threads call this, so the clearing function is
  // registered a single time. That function calls summary_cache() itself and must therefore not
  // run during registration, which would re-enter this initialisation.
  static const bool registered = (register_summary_cache([] { summary_cache().clear(); }), true);
  (void)registered;
  return cache;
}

struct LogFile {
  fs::path path;
  fs::file_time_type modified;
  std::uint64_t size = 0;
  std::optional<FileStamp> stamp;
};

std::vector<LogFile> list_session_logs(const fs::path& base) {
  std::vector<LogFile> logs;
  std::error_code error;
  const fs::path projects = base / "projects";
  fs::directory_iterator folders(projects, error);
  if (error) return logs;
  for (const auto& folder : folders) {
    std::error_code entry_error;
    if (!folder.is_directory(entry_error)) continue;
    fs::directory_iterator files(folder.path(), entry_error);
    if (entry_error) continue;
    for (const auto& file : files) {
      if (!has_jsonl_extension(file.path())) continue;
      std::error_code stat_error;
      LogFile log{file.path(), fs::file_time_type{}, 0};
      // Taken before the log is read. If the log grows afterwards, the summary is filed under the
      // older stamp and the next listing's stamp no longer matches it.
      log.stamp = stamp_file(file.path());
      if (log.stamp) {
        log.size = log.stamp->size;
        log.modified = fs::file_time_type::clock::from_sys(
            std::chrono::sys_time<std::chrono::nanoseconds>{std::chrono::nanoseconds{log.stamp->modified_ns}});
      } else {
        // Unknown time: the Unix epoch, so the file sorts last.
        log.modified = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{});
      }
      logs.push_back(std::move(log));
    }
  }
  // Newest first, so that newest_logs can simply cut off the tail; equal times keep their listing
  // order.
  std::stable_sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) { return a.modified > b.modified; });
  return logs;
}

std::vector<LogFile> newest_logs(const fs::path& base, std::optional<std::size_t> limit) {
  auto logs = list_session_logs(base);
  if (limit && logs.size() > *limit) logs.resize(*limit);
  return logs;
}

}  // namespace

fs::path default_base_path() { return home_directory() / ".claude"; }

std::vector<fs::path> find_session_files(const fs::path& base, std::optional<std::size_t> limit) {
  std::vector<fs::path> paths;
  for (auto& log : newest_logs(base, limit)) paths.push_back(std::move(log.path));
  return paths;
}

Result<AgentSessionDetail> parse_jsonl_file(const fs::path& path) {
  simdjson::ondemand::parser parser;
  return scan_log(path, parser, true);
}

Result<AgentSessionInfo> parse_session_summary(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // An unknown size is passed as 0, which gives a single stretch without an end, so the log is
  // still read completely.
  auto summaries = summarize_logs({path}, {error ? 0 : size});
  // summarize_logs reports a failure only in the program's log, so a second scan is made to obtain
  // the error for the caller. Should that scan succeed, its result is used.
  if (!summaries[0]) {
    simdjson::ondemand::parser parser;
    auto scan = scan_lines(path, parser, false);  // reports why the log cannot be read
    if (!scan) return fail(scan.error());
    return std::move(*scan).finish(path).info;
  }
  return std::move(*summaries[0]);
}

// The limit applies to files, before sessions without messages are dropped, so fewer than `limit`
// sessions may come back even when more logs exist.
Result<std::vector<AgentSessionInfo>> detect_sessions_limited(const fs::path& base, std::optional<std::size_t> limit) {
  const auto logs = newest_logs(base, limit);
  // Logs unchanged since an earlier scan are answered from the cache; only the others are read.
  std::vector<std::optional<AgentSessionInfo>> summaries(logs.size());
  std::vector<std::size_t> unread;
  std::vector<fs::path> paths;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    // A log without a stamp cannot be checked for changes, so it is read each time and never
    // stored.
    if (logs[i].stamp) summaries[i] = summary_cache().find(logs[i].path.native(), *logs[i].stamp);
    if (summaries[i]) continue;
    // Links the shortened lists back to `logs`: if only logs 1 and 4 miss the cache, read[0]
    // belongs to log 1 and read[1] to log 4.
    unread.push_back(i);
    paths.push_back(logs[i].path);
    sizes.push_back(logs[i].size);
  }
  auto read = summarize_logs(paths, sizes);
  for (std::size_t k = 0; k < unread.size(); ++k) {
    const LogFile& log = logs[unread[k]];
    // Must come before the move on the next line, which empties read[k].
    if (read[k] && log.stamp) summary_cache().store(log.path.native(), *log.stamp, *read[k], approximate_bytes(*read[k]));
    summaries[unread[k]] = std::move(read[k]);
  }
  std::vector<AgentSessionInfo> sessions;
  for (auto& summary : summaries) {
    if (summary && summary->message_count > 0) sessions.push_back(std::move(*summary));
  }
  // Sorted again because a file's modification time need not agree with its session's activity
  // time. Sessions without a time go last.
  std::stable_sort(sessions.begin(), sessions.end(), [](const AgentSessionInfo& a, const AgentSessionInfo& b) {
    const auto ta = a.activity_time();
    const auto tb = b.activity_time();
    if (ta && tb) return *ta > *tb;
    return ta.has_value() && !tb.has_value();
  });
  return sessions;
}

std::string truncate_title(std::string_view text) { return truncate_chars(trim_unicode(text), kTitleChars); }

std::string extract_topic_title(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The test includes equality so that empty text still yields one empty line, and the break below
  // ends the loop once the text's end is reached.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(trim_unicode(line));
    if (end == text.size()) break;
    start = end + 1;
  }
  // A heading anywhere wins over ordinary text before it: "Please look at this" followed by "##
  // Fix login" gives "Fix login". No space is needed after the marks, and a line of marks alone is
  // passed over.
  for (std::string_view line : lines) {
    if (line.empty() || !line.starts_with('#')) continue;
    while (line.starts_with('#')) line.remove_prefix(1);
    line = trim_unicode(line);
    if (!line.empty()) return truncate_title(line);
  }
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    // Skips lines that open with a tag, such as "<note>", even when text follows the tag.
    if (line.starts_with('<') && line.find('>') != std::string_view::npos) continue;
    const std::string lowered = to_lower_unicode(line);
    bool boilerplate = false;
    for (std::string_view prefix : {"implement the following plan", "implement this plan", "please implement", "caveat:"}) {
      boilerplate = boilerplate || lowered.starts_with(prefix);
    }
    if (boilerplate) continue;
    // Skips rules such as "---" or "***", which consist of these characters alone; "- item" has
    // others and can be a title.
    if (line.find_first_not_of("*-=") == std::string_view::npos) continue;
    return truncate_title(line);
  }
  // Reached when every line was skipped, for example when the prompt is only "Please implement
  // this". The whole text then serves as the title.
  return truncate_title(collapse_whitespace(text));
}

Result<std::vector<TrackedProject>> get_tracked_projects(const fs::path& base) {
  std::vector<TrackedProject> projects;
  std::error_code error;
  fs::directory_iterator folders(base / "projects", error);
  // A missing or unreadable projects folder means no projects, not an error.
  if (error) return projects;
  for (const auto& folder : folders) {
    std::error_code entry_error;
    if (!folder.is_directory(entry_error)) continue;
    const std::string name = path_text(folder.path().filename());
    fs::directory_iterator files(folder.path(), entry_error);
    if (entry_error) continue;
    std::uint32_t count = 0;
    std::optional<std::int64_t> newest;
    for (const auto& file : files) {
      if (!has_jsonl_extension(file.path())) continue;
      // Counted before the time is read, so a log with an unreadable time still adds to the count
      // but not to the last activity.
      ++count;
      std::error_code time_error;
      const auto modified = fs::last_write_time(file.path(), time_error);
      if (time_error) continue;
      // Times before 1970 are raised to 0, so the last activity is never negative.
      const std::int64_t ms = std::max<std::int64_t>(0, to_epoch_ms(modified));
      newest = newest ? std::max(*newest, ms) : ms;
    }
    if (count == 0) continue;
    TrackedProject project;
    project.path = name;
    std::replace(project.path.begin(), project.path.end(), '-', '/');
    const auto dash = name.rfind('-');
    project.name = dash == std::string::npos ? name : name.substr(dash + 1);
    project.session_count = count;
    project.last_activity = newest;
    projects.push_back(std::move(project));
  }
  std::stable_sort(projects.begin(), projects.end(), [](const TrackedProject& a, const TrackedProject& b) {
    if (a.last_activity && b.last_activity) return *a.last_activity > *b.last_activity;
    return a.last_activity.has_value() && !b.last_activity.has_value();
  });
  return projects;
}

// Accepts a path only if it names an existing regular .jsonl file below the projects folder. Each
// refusal gives the same message, so the caller does not learn which condition failed.
Result<fs::path> resolve_session_locator(const fs::path& base, std::string_view locator) {
  const std::string refused = "Not a Claude Code session log: " + std::string(locator);
  std::error_code error;
  const fs::path folder = fs::canonical(base / "projects", error);
  if (error) return fail(refused);
  // Both paths are made canonical before they are compared, so symbolic links and ".." are
  // resolved first and the test applies to the file's real location. The extension is likewise
  // taken from the resolved name.
  const fs::path resolved = fs::canonical(fs::path(locator), error);
  if (error || resolved.extension() != ".jsonl" || !parts_below(folder, resolved)) return fail(refused);
  if (!fs::is_regular_file(resolved, error)) return fail(refused);
  return resolved;
}

Result<std::vector<AgentSessionInfo>> ClaudeCodeParser::detect_sessions_filtered(
    const fs::path& base, std::optional<std::string_view> project_filter) const {
  auto sessions = detect_sessions_limited(base, std::nullopt);
  if (!sessions || !project_filter) return sessions;
  // The filter is a plain, case-sensitive substring test on the working directory recorded in the
  // log. Sessions that recorded none are dropped as soon as a filter is given.
  std::erase_if(*sessions, [&](const AgentSessionInfo& session) {
    return !session.project_path || session.project_path->find(*project_filter) == std::string::npos;
  });
  return sessions;
}

}  // namespace tessary::agent_tracker::claude_code
