// Reading Copilot CLI "events.jsonl" files: the summary the listing, the usage and the enrichment
// use, and the messages of a session's detail. Lines are read with LineReader and a line is parsed
// only when the reading needs its event type: known without parsing for a line that starts with
// its "type" member, else when its raw bytes hold one of the types' names or a "\u" escape through
// which a name could be spelt. The first line is always parsed, for the version it carries. The
// test can be switched off to show it never changes an answer. Internal to the Copilot CLI reader.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent_tracker/copilot_cli.hpp"
#include "agent_tracker/line_reader.hpp"
#include "agent_tracker/records.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker::copilot_cli::detail {

// `prefilter` off parses every line. `pruned`: a request count parses each line's pruned copy
// (json_prune.hpp: only the members it reads), else the whole line.
struct ReadOptions {
  bool prefilter = true;
  bool pruned = true;
};

// What a summary is for: everything, or only the request counts of the monthly usage
// (interaction_count, premium_requests, uses_premium_model; other fields are then incomplete).
enum class SummaryScope { kFull, kRequests };

struct EventsSummary {
  CopilotEventSummary summary;
  std::optional<std::string> version;  // "data"."copilotVersion" of the first line
};

// Where an events file is read from: its path, or `relative` under the open folder `folder` (a
// short path walk; errors still name the path). With `stamp`, the stamp of the file opened is
// written there.
struct EventsSource {
  EventsSource(const std::filesystem::path& events) : path(events) {}  // NOLINT: a path is a source
  EventsSource(int open_folder, const char* below, const std::filesystem::path& events, std::optional<FileStamp>* opened)
      : path(events), folder(open_folder), relative(below), stamp(opened) {}
  const std::filesystem::path& path;
  int folder = -1;
  const char* relative = nullptr;
  std::optional<FileStamp>* stamp = nullptr;
  LineBuffer* buffer = nullptr;  // with `relative`: the thread's buffer the lines are read into
};

// An unopenable file gives an empty summary and no version.
EventsSummary summarize_events(const EventsSource& events, simdjson::dom::parser& parser,
                               SummaryScope scope = SummaryScope::kFull, ReadOptions options = {});

struct EventMessages {
  std::vector<AgentMessageInfo> messages;
  std::optional<std::string> model;  // of the last model change
  std::uint64_t input_tokens = 0;    // sums over the shutdown events' model metrics
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::vector<ModelTokens> model_tokens;  // the same sums per model, in order of appearance
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_prompt;
  std::optional<std::string> version;
};

// Fails with "Failed to open {path}: {reason}".
Result<EventMessages> read_event_messages(const std::filesystem::path& events, simdjson::dom::parser& parser,
                                          ReadOptions options = {});

}  // namespace tessary::agent_tracker::copilot_cli::detail
