// Copilot CLI sessions from their folders: the listing, the projects, one session's detail and
// enrichment, the month's request counts and the live figures of a directory's session.
#include "agent_tracker/copilot_cli.hpp"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <limits>
#include <map>

#include "agent_tracker/copilot_cli_events.hpp"
#include "agent_tracker/folders.hpp"
#include "agent_tracker/parallel.hpp"
#include "agent_tracker/pricing.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "agent_tracker/text.hpp"
#include "common/file_text.hpp"
#include "common/unique_fd.hpp"

namespace tessary::agent_tracker::copilot_cli {
namespace {

namespace fs = std::filesystem;
using Workspace = std::map<std::string, std::string>;

constexpr std::string_view kUnknownModel = "unknown";
constexpr std::size_t kTimelineChars = 80;

fs::path sessions_folder(const fs::path& base) { return base / "session-state"; }

// Whether the file system can report on the path (it exists and its metadata can be read).
bool can_report_on(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  return !error;
}

std::optional<std::string> value_of(const Workspace& workspace, std::string_view key) {
  const auto found = workspace.find(std::string(key));
  if (found == workspace.end()) return std::nullopt;
  return found->second;
}

std::optional<std::int64_t> time_of(const Workspace& workspace, std::string_view key) {
  const auto found = workspace.find(std::string(key));
  if (found == workspace.end()) return std::nullopt;
  return parse_rfc3339_ms(found->second);
}

std::optional<Workspace> workspace_of(const std::optional<std::string>& text) {
  if (!text || !simdjson::validate_utf8(*text)) return std::nullopt;
  return parse_workspace_yaml(*text);
}

// The workspace of a session folder; nothing when "workspace.yaml" cannot be read as UTF-8 text.
std::optional<Workspace> read_workspace(const fs::path& folder) {
  // A few lines of metadata; a FIFO or a huge file in its place is not read.
  auto text = read_regular_file(folder / "workspace.yaml", 1 << 20);
  return workspace_of(text ? std::optional<std::string>(std::move(*text)) : std::nullopt);
}

// A session folder's files named relative to the open sessions folder, so that each is found by
// a short path walk (or by their whole paths when that folder could not be opened).
class SessionFiles {
 public:
  SessionFiles(int folder, const fs::path& session)
      : folder_(folder), prefix_(folder == AT_FDCWD ? session.native() : session.filename().native()) {}
  std::string relative(std::string_view name) const { return prefix_ + "/" + std::string(name); }
  std::optional<FileStamp> stamp(std::string_view name) const { return stamp_file_at(folder_, relative(name).c_str()); }
  int folder() const { return folder_; }
  // With `stamp`, the stamp of the file read is written there.
  std::optional<Workspace> workspace(std::optional<FileStamp>* stamp = nullptr) const {
    const UniqueFd fd(::openat(folder_, relative("workspace.yaml").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    if (struct stat info {}; stamp != nullptr && ::fstat(fd.get(), &info) == 0) *stamp = stamp_of(info);
    std::string text;
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        return workspace_of(text);
      } else if (errno != EINTR) {
        return std::nullopt;
      }
    }
  }

 private:
  int folder_;
  std::string prefix_;
};

std::uint64_t saturating_times_four(std::uint64_t value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax / 4 ? kMax : value * 4;
}

// What the events say of a session's model and tokens.
struct SessionTokens {
  std::optional<std::string> model;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::vector<ModelTokens> per_model;
};

SessionTokens tokens_of(const CopilotEventSummary& summary) {
  return {summary.model, summary.input_tokens, summary.output_tokens, summary.cache_read_tokens, summary.model_tokens};
}

// The cost of a session's tokens with each model of the shutdown metrics at its own row, and what
// the metrics do not account for (output counted from the answers, an input estimated from it) at
// the session's model. With `input_estimated`, each model's input is estimated from its own
// output as the session's is.
double cost_by_model(std::string_view session_model, std::uint64_t input, std::uint64_t output,
                     std::uint64_t cache_read, const std::vector<ModelTokens>& per_model, bool input_estimated) {
  auto take = [](std::uint64_t wanted, std::uint64_t& rest) {
    const std::uint64_t taken = std::min(wanted, rest);
    rest -= taken;
    return taken;
  };
  double cost = 0.0;
  for (const ModelTokens& model : per_model) {
    const std::uint64_t own_input = input_estimated ? saturating_times_four(model.output) : model.input;
    const std::uint64_t own_output = take(model.output, output);
    cost += estimate_cost(model.model, take(own_input, input), own_output, take(model.cache_read, cache_read));
  }
  return cost + estimate_cost(session_model, input, output, cache_read);
}

// Tokens of a session as the listing and the live cost show them: the input is estimated as four
// times the output when the events report none.
struct PricedTokens {
  std::string model;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  double cost = 0.0;
};

PricedTokens priced_tokens(const SessionTokens& tokens, const std::optional<std::string>& default_model) {
  PricedTokens out;
  out.model = tokens.model ? *tokens.model : default_model ? *default_model : std::string(kUnknownModel);
  out.output = tokens.output;
  out.cache_read = tokens.cache_read;
  out.input = tokens.input != 0 ? tokens.input : saturating_times_four(tokens.output);
  out.cost = cost_by_model(out.model, out.input, out.output, out.cache_read, tokens.per_model, tokens.input == 0);
  return out;
}

bool passes(const std::optional<std::string>& project_path, std::optional<std::string_view> filter) {
  return !filter || (project_path && project_path->find(*filter) != std::string::npos);
}

// A session as its two files give it, before the default model prices it (model and tokens of
// `info` unset).
struct ReadSession {
  AgentSessionInfo info;
  SessionTokens tokens;
};

// What must be unchanged for a read session to be reused: both of its files.
struct SessionStamp {
  std::optional<FileStamp> events;
  FileStamp workspace;
  bool operator==(const SessionStamp&) const = default;
};

// Read sessions by folder and the stamps of their files.
SummaryCache<ReadSession, SessionStamp>& session_cache() {
  static SummaryCache<ReadSession, SessionStamp> cache(16ULL << 20);
  static const bool registered = (register_summary_cache([] { session_cache().clear(); }), true);
  (void)registered;
  return cache;
}

// What a thread reading events files keeps from file to file: the JSON parser and the buffer
// lines are read into.
struct EventsReader {
  simdjson::dom::parser parser;
  LineBuffer lines;
};

// One session folder read; nothing when it is not a session, or when the filter leaves it out
// (then its events are not opened).
std::optional<ReadSession> read_session(const fs::path& folder, const SessionFiles& files,
                                        std::optional<std::string_view> filter, EventsReader& reader) {
  const auto workspace = files.workspace();
  if (!workspace) return std::nullopt;
  ReadSession out;
  AgentSessionInfo& info = out.info;
  info.project_path = value_of(*workspace, "cwd");
  if (!info.project_path) info.project_path = value_of(*workspace, "git_root");
  if (!passes(info.project_path, filter)) return std::nullopt;
  info.id = path_text(folder.filename());
  info.agent_type = std::string(kAgentType);
  if (info.project_path) info.project_name = path_project_name(*info.project_path);
  const fs::path events = folder / "events.jsonl";
  info.session_file = path_text(events);
  info.started_at = time_of(*workspace, "created_at");
  info.ended_at = time_of(*workspace, "updated_at");
  info.summary = value_of(*workspace, "summary");
  if (info.summary && info.summary->empty()) info.summary.reset();
  info.git_branch = value_of(*workspace, "branch");
  const std::string relative = files.relative("events.jsonl");
  detail::EventsSource source(files.folder(), relative.c_str(), events, nullptr);
  source.buffer = &reader.lines;
  auto read = detail::summarize_events(source, reader.parser);
  out.tokens = tokens_of(read.summary);
  info.message_count = read.summary.interaction_count;
  info.version = std::move(read.version);
  info.first_prompt = std::move(read.summary.first_prompt);
  info.last_prompt = std::move(read.summary.last_prompt);
  return out;
}

// The listed session: the read one priced with the default model.
AgentSessionInfo listed_session(ReadSession read, const std::optional<std::string>& default_model) {
  const PricedTokens tokens = priced_tokens(read.tokens, default_model);
  AgentSessionInfo info = std::move(read.info);
  info.model_name = tokens.model;
  info.total_input_tokens = tokens.input;
  info.total_output_tokens = tokens.output;
  info.total_cache_read_tokens = tokens.cache_read;
  info.estimated_cost_usd = tokens.cost;
  return info;
}

// Newest activity first; sessions without a time last; equal times keep their order.
void sort_by_activity(std::vector<AgentSessionInfo>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(), [](const AgentSessionInfo& a, const AgentSessionInfo& b) {
    const auto ta = a.activity_time();
    const auto tb = b.activity_time();
    if (!tb) return ta.has_value();
    return ta && *ta > *tb;
  });
}

// What a session adds to the monthly usage, with the creation time that decides whether it counts.
struct SessionUsage {
  std::optional<std::int64_t> created;
  bool counted = false;  // the events were read (the session was created in the month asked for)
  std::uint32_t requests = 0;
  double premium = 0.0;
};

// Usage of sessions by folder and the stamps of their two files.
SummaryCache<SessionUsage, SessionStamp>& usage_cache() {
  static SummaryCache<SessionUsage, SessionStamp> cache(4ULL << 20);
  static const bool registered = (register_summary_cache([] { usage_cache().clear(); }), true);
  (void)registered;
  return cache;
}

bool in_month(const std::optional<std::int64_t>& created, std::int64_t month_start) {
  return created && *created >= month_start;
}

// A session's usage; nothing when it is not a session. Its events are opened only when it was
// created at or after `month_start`. The stamps of its files as read go to `stamp` (nothing when
// the workspace could not be stamped).
std::optional<SessionUsage> read_usage(const fs::path& session, const SessionFiles& files, std::int64_t month_start,
                                       EventsReader& reader, std::optional<SessionStamp>& stamp) {
  std::optional<FileStamp> workspace_stamp;
  const auto workspace = files.workspace(&workspace_stamp);
  if (!workspace) return std::nullopt;
  SessionUsage usage;
  usage.created = time_of(*workspace, "created_at");
  if (!in_month(usage.created, month_start)) {
    if (workspace_stamp) stamp = SessionStamp{files.stamp("events.jsonl"), *workspace_stamp};
    return usage;
  }
  const fs::path events = session / "events.jsonl";
  const std::string relative = files.relative("events.jsonl");
  std::optional<FileStamp> events_stamp;
  detail::EventsSource source(files.folder(), relative.c_str(), events, &events_stamp);
  source.buffer = &reader.lines;
  const CopilotEventSummary summary =
      detail::summarize_events(source, reader.parser, detail::SummaryScope::kRequests).summary;
  if (workspace_stamp) stamp = SessionStamp{events_stamp, *workspace_stamp};
  usage.counted = true;
  if (summary.premium_requests > 0) {
    usage.premium = summary.premium_requests;
  } else if (summary.uses_premium_model) {
    usage.premium = summary.interaction_count;
  }
  usage.requests = summary.interaction_count;
  return usage;
}

// Requests and premium requests of the sessions created at or after `month_start`. Sessions
// whose files are unchanged since an earlier count come from the cache.
CopilotUsage usage_since(const fs::path& base, std::int64_t month_start) {
  const fs::path folder = sessions_folder(base);
  if (!can_report_on(folder)) return {};
  auto folders = list_subfolders(folder);
  if (!folders) return {};
  std::vector<std::optional<SessionUsage>> counted(folders->size());
  const std::vector<std::uint64_t> sizes(folders->size(), 1);
  const UniqueFd open_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int folder_fd = open_folder.valid() ? open_folder.get() : AT_FDCWD;
  run_in_parallel<EventsReader>(sizes, [&](std::size_t index, EventsReader& reader) {
    const fs::path& session = (*folders)[index];
    const SessionFiles files(folder_fd, session);
    const std::string& key = session.native();
    // A session never counted before is read straight away; the stamps come from its files as read.
    if (!usage_cache().contains(key)) {
      count_summary_cache_lookup(false);
    } else if (const auto workspace = files.stamp("workspace.yaml")) {
      auto cached = usage_cache().find(key, SessionStamp{files.stamp("events.jsonl"), *workspace});
      if (cached && (cached->counted || !in_month(cached->created, month_start))) {
        counted[index] = std::move(cached);
        return;
      }
    }
    std::optional<SessionStamp> stamp;
    counted[index] = read_usage(session, files, month_start, reader, stamp);
    if (counted[index] && stamp) usage_cache().store(key, *stamp, *counted[index], sizeof(SessionUsage));
  });
  CopilotUsage usage;
  for (const auto& one : counted) {
    if (!one || !one->counted || !in_month(one->created, month_start)) continue;
    usage.monthly_requests += one->requests;
    usage.monthly_premium_requests += one->premium;
  }
  return usage;
}

}  // namespace

fs::path default_base_path() { return home_directory() / ".copilot"; }

std::optional<std::string> read_default_model(const fs::path& base) {
  auto text = read_regular_file(base / "config.json", 1 << 20);
  if (!text) return std::nullopt;
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  std::string_view model;
  if (parser.parse(*text).get(document) != simdjson::SUCCESS) return std::nullopt;
  if (document["model"].get_string().get(model) != simdjson::SUCCESS) return std::nullopt;
  return std::string(model);
}

std::map<std::string, std::string> parse_workspace_yaml(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i++];
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim_unicode(line.substr(0, colon));
    const std::string_view value = trim_unicode(line.substr(colon + 2));
    if (value != ">" && value != "|" && value != ">-" && value != "|-") {
      out.insert_or_assign(std::string(key), std::string(value));
      continue;
    }
    std::vector<std::string_view> block;
    for (; i < lines.size(); ++i) {
      const std::string_view next = lines[i];
      if (next.starts_with("  ") || next.starts_with('\t') || trim_unicode(next).empty()) {
        block.push_back(trim_unicode(next));
      } else {
        break;
      }
    }
    while (!block.empty() && block.back().empty()) block.pop_back();
    std::string joined;
    for (std::size_t part = 0; part < block.size(); ++part) {
      if (part > 0) joined += '\n';
      joined += block[part];
    }
    out.insert_or_assign(std::string(key), std::move(joined));
  }
  return out;
}

CopilotEventSummary parse_events_jsonl(const fs::path& events) {
  simdjson::dom::parser parser;
  return detail::summarize_events(events, parser).summary;
}

bool is_premium_model(std::string_view model) {
  static constexpr std::array<std::string_view, 8> kWords{"opus", "sonnet", "gpt-4o", "gpt-4",
                                                          "o3",   "o4",     "gpt-5",  "gemini"};
  const std::string lowered = to_lower_unicode(model);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const fs::path& base,
                                                               std::optional<std::string_view> project_filter) {
  const fs::path folder = sessions_folder(base);
  if (!can_report_on(folder)) return std::vector<AgentSessionInfo>{};
  const auto default_model = read_default_model(base);
  auto folders = list_subfolders(folder);
  if (!folders) return fail("Failed to read Copilot session-state: " + folders.error());
  // Files are found from the open sessions folder (or by their whole paths when it cannot be opened).
  const UniqueFd open_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int folder_fd = open_folder.valid() ? open_folder.get() : AT_FDCWD;
  // Sessions whose two files are unchanged since an earlier listing come from the cache; the
  // others are read in parallel, largest events first. The files are stamped in parallel too:
  // thousands of lookups one after another would hold the listing up.
  const std::size_t count = folders->size();
  std::vector<std::optional<ReadSession>> slots(count);
  std::vector<std::optional<SessionStamp>> stamps(count);
  std::vector<std::uint64_t> event_bytes(count, 0);
  std::vector<char> from_cache(count, 0);
  struct NoState {};
  run_in_parallel<NoState>(std::vector<std::uint64_t>(count, 0), [&](std::size_t i, NoState&) {
    const SessionFiles files(folder_fd, (*folders)[i]);
    const auto events = files.stamp("events.jsonl");
    event_bytes[i] = events ? events->size : 0;
    const auto workspace = files.stamp("workspace.yaml");
    if (!workspace) return;
    stamps[i] = SessionStamp{events, *workspace};
    if (auto cached = session_cache().find((*folders)[i].native(), *stamps[i])) {
      if (passes(cached->info.project_path, project_filter)) slots[i] = std::move(*cached);
      from_cache[i] = 1;
    }
  });
  std::vector<std::size_t> jobs;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < count; ++i) {
    if (from_cache[i] != 0) continue;
    jobs.push_back(i);
    sizes.push_back(event_bytes[i]);
  }
  // The copy the cache keeps is made by the worker that read the session; the cache takes them
  // once the workers are done (stores from every worker would contend for its lock).
  std::vector<std::optional<ReadSession>> for_cache(count);
  const bool caching = summary_caches_enabled();
  run_in_parallel<EventsReader>(sizes, [&](std::size_t job, EventsReader& reader) {
    const std::size_t i = jobs[job];
    const fs::path& session = (*folders)[i];
    slots[i] = read_session(session, SessionFiles(folder_fd, session), project_filter, reader);
    if (caching && slots[i] && stamps[i]) for_cache[i] = slots[i];
  });
  for (const std::size_t i : jobs) {
    auto& read = for_cache[i];
    if (!read) continue;
    std::size_t bytes = approximate_bytes(read->info) + (read->tokens.model ? read->tokens.model->capacity() : 0);
    for (const ModelTokens& model : read->tokens.per_model) bytes += sizeof(ModelTokens) + model.model.capacity();
    session_cache().store((*folders)[i].native(), *stamps[i], std::move(*read), bytes);
  }
  std::vector<AgentSessionInfo> sessions;
  sessions.reserve(slots.size());
  for (auto& slot : slots) {
    if (slot) sessions.push_back(listed_session(std::move(*slot), default_model));
  }
  sort_by_activity(sessions);
  return sessions;
}

Result<std::vector<TrackedProject>> get_tracked_projects_impl(const fs::path& base) {
  auto sessions = detect_sessions_filtered(base, std::nullopt);
  if (!sessions) return fail(sessions.error());
  std::vector<TrackedProject> projects;
  std::map<std::string, std::size_t, std::less<>> by_path;
  for (const AgentSessionInfo& session : *sessions) {
    if (!session.project_path) continue;
    auto [found, added] = by_path.try_emplace(*session.project_path, projects.size());
    if (added) {
      TrackedProject project;
      project.path = *session.project_path;
      project.name = session.project_name.value_or(*session.project_path);
      projects.push_back(std::move(project));
    }
    TrackedProject& project = projects[found->second];
    ++project.session_count;
    if (session.started_at && (!project.last_activity || *session.started_at > *project.last_activity)) {
      project.last_activity = session.started_at;
    }
  }
  std::stable_sort(projects.begin(), projects.end(), [](const TrackedProject& a, const TrackedProject& b) {
    if (!b.last_activity) return a.last_activity.has_value();
    return a.last_activity && *a.last_activity > *b.last_activity;
  });
  return projects;
}

Result<AgentSessionDetail> parse_session_detail(const fs::path& session_folder) {
  const Workspace workspace = read_workspace(session_folder).value_or(Workspace{});
  const fs::path events = session_folder / "events.jsonl";
  simdjson::dom::parser parser;
  auto read = detail::read_event_messages(events, parser);
  if (!read) return fail(read.error());
  AgentSessionDetail out;
  AgentSessionInfo& info = out.info;
  info.id = path_text(session_folder.filename());
  info.agent_type = std::string(kAgentType);
  info.project_path = value_of(workspace, "cwd");
  if (info.project_path) info.project_name = path_project_name(*info.project_path);
  info.session_file = path_text(events);
  info.model_name = read->model ? *read->model : std::string(kUnknownModel);
  info.total_input_tokens = read->input_tokens;
  info.total_output_tokens = read->output_tokens;
  info.total_cache_read_tokens = read->cache_read_tokens;
  info.estimated_cost_usd = cost_by_model(*info.model_name, read->input_tokens, read->output_tokens,
                                          read->cache_read_tokens, read->model_tokens, false);
  info.message_count = static_cast<std::uint32_t>(read->messages.size());
  info.started_at = time_of(workspace, "created_at");
  info.ended_at = time_of(workspace, "updated_at");
  info.version = std::move(read->version);
  info.git_branch = value_of(workspace, "branch");
  info.summary = value_of(workspace, "summary");
  if (info.summary && info.summary->empty()) info.summary.reset();
  info.first_prompt = std::move(read->first_prompt);
  info.last_prompt = std::move(read->last_prompt);
  out.messages = std::move(read->messages);
  return out;
}

Result<EnrichedSessionDetail> enrich_session(const fs::path& session_folder) {
  auto detail = parse_session_detail(session_folder);
  if (!detail) return fail(detail.error());
  const CopilotEventSummary summary = parse_events_jsonl(session_folder / "events.jsonl");
  EnrichedSessionDetail out;
  out.info = std::move(detail->info);
  out.messages = std::move(detail->messages);
  for (const auto& [tool, count] : summary.tool_counts) out.tool_usage.push_back({tool, count});
  out.impact.files_changed = static_cast<std::uint32_t>(summary.files_modified.size());
  out.impact.lines_added = summary.lines_added;
  out.impact.lines_removed = summary.lines_removed;
  out.impact.files_list = summary.files_modified;
  for (const AgentMessageInfo& message : out.messages) {
    if (message.role != "user") continue;
    SessionTimelineEvent event;
    event.timestamp = message.timestamp;
    event.event_type = "explore";
    event.description = message.content ? std::string(first_chars(*message.content, kTimelineChars)) : "User message";
    out.timeline.push_back(std::move(event));
  }
  return out;
}

Result<fs::path> resolve_session_locator(const fs::path& base, std::string_view locator) {
  const std::string refused = "Not a Copilot CLI session: " + std::string(locator);
  std::error_code error;
  const fs::path root = fs::canonical(sessions_folder(base), error);
  if (error) return fail(refused);
  const fs::path given(locator);
  const fs::path resolved = fs::canonical(given.has_parent_path() ? given.parent_path() : given, error);
  const auto parts = error ? std::nullopt : parts_below(root, resolved);
  if (!parts || parts->size() != 1 || !fs::is_directory(resolved, error)) return fail(refused);
  return resolved;
}

Json to_json(const CopilotUsage& value) {
  return Json{{"monthlyRequests", value.monthly_requests}, {"monthlyPremiumRequests", value.monthly_premium_requests}};
}

std::int64_t month_start_ms(std::int64_t now_ms) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(now_ms)));
  const year_month_day date(day);
  return duration_cast<milliseconds>(sys_days(date.year() / date.month() / 1).time_since_epoch()).count();
}

CopilotUsage get_monthly_usage(const fs::path& base, std::int64_t now_ms) {
  return usage_since(base, month_start_ms(now_ms));
}

CopilotUsage get_monthly_usage() {
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return get_monthly_usage(default_base_path(), now);
}

Result<std::optional<LiveAgentCost>> get_live_cost_for_cwd(const fs::path& base, std::string_view working_directory) {
  const fs::path folder = sessions_folder(base);
  if (!can_report_on(folder)) return std::optional<LiveAgentCost>{};
  const auto default_model = read_default_model(base);
  auto folders = list_subfolders(folder);
  if (!folders) return fail("Failed to read Copilot session-state: " + folders.error());
  std::optional<fs::path> kept;
  std::int64_t kept_created = 0;
  for (const fs::path& session : *folders) {
    const auto workspace = read_workspace(session);
    if (!workspace) continue;
    auto project = value_of(*workspace, "cwd");
    if (!project) project = value_of(*workspace, "git_root");
    if (project != working_directory) continue;
    const std::int64_t created = time_of(*workspace, "created_at").value_or(0);
    if (!kept || created > kept_created) {
      kept = session;
      kept_created = created;
    }
  }
  if (!kept) return std::optional<LiveAgentCost>{};
  const fs::path events = *kept / "events.jsonl";
  const CopilotEventSummary summary = parse_events_jsonl(events);
  const PricedTokens tokens = priced_tokens(tokens_of(summary), default_model);
  LiveAgentCost cost;
  cost.agent_type = std::string(kAgentType);
  cost.session_file = path_text(events);
  cost.model_name = tokens.model;
  cost.total_input_tokens = tokens.input;
  cost.total_output_tokens = tokens.output;
  cost.total_cache_read_tokens = tokens.cache_read;
  cost.estimated_cost_usd = tokens.cost;
  cost.message_count = summary.interaction_count;
  cost.started_at = kept_created;
  return std::optional<LiveAgentCost>(std::move(cost));
}

}  // namespace tessary::agent_tracker::copilot_cli
