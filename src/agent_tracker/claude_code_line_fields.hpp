// The fields of one Claude Code log line that the session summary needs, read in a single
// forward pass with simdjson's on-demand parser: values the summary does not need (tool results
// carrying whole files, snapshots) are skipped without being decoded. Internal to the reader.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string_view>

#include "agent_tracker/claude_code_lines.hpp"

namespace tessary::agent_tracker::claude_code::detail {

struct LineFields {
  std::string_view type;  // empty when absent or not a text
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> version;
  std::optional<std::string_view> git_branch;
  std::optional<std::string_view> cwd;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> request_id;
  bool has_message = false;
  std::optional<std::string_view> model;       // "message"."model"
  std::optional<std::string_view> message_id;  // "message"."id"
  Usage usage;                                 // "message"."usage"
  std::optional<std::string_view> prompt;      // prompt text of "message"."content"
};

// A cheap test before parsing: blank lines and lines that cannot start a JSON object fail it.
inline bool may_be_object(std::string_view raw) {
  const auto first = raw.find_first_not_of(" \t\r");
  return first != std::string_view::npos && raw[first] == '{';
}

// Reads the line into `fields`; false when the line is not a JSON object (blank, damaged, not
// UTF-8, cut off). The views stay valid until the parser reads the next line.
bool read_line_fields(simdjson::ondemand::parser& parser, std::string_view raw, LineFields& fields);

}  // namespace tessary::agent_tracker::claude_code::detail
