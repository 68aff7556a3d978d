/*
 * Gathers what the verifier prompt needs and returns it next to the finished prompt.
 * collect_verification_data reads the spec row, checks the log's path, condenses the log, collects
 * the code changes and then fills in the prompt. The log goes line by line through one JSON
 * parser; user texts and tool names become entries of an EntryWindow, which drops the oldest ones
 * past the cap and joins the rest. Damaged log lines are skipped, but a spec that cannot be read
 * or a log that cannot be opened ends the call with an error.
 */
#include "commands/spec_verification/verification_data.hpp"

#include <simdjson.h>
#include <sys/stat.h>

#include <deque>

#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/line_reader.hpp"
#include "agent_tracker/text.hpp"
#include "commands/spec_verification/code_changes.hpp"
#include "commands/spec_verification/spec_store.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace tessary::commands::specs {
namespace {

namespace fs = std::filesystem;

// Takes the place of the diff in the prompt and in git_diff when neither the caller nor the spec
// names a folder.
constexpr std::string_view kNoProjectFolder = "(no project folder)";

// Only the start of the text counts, so a user text that mentions such a tag further on is kept.
bool is_injected_text(std::string_view text) {
  return text.starts_with("<local-command") || text.starts_with("<system-reminder");
}

// The newest entries whose byte lengths sum to at most kConversationBytes, in log order.
class EntryWindow {
 public:
  // Does not apply the cap itself: the caller adds all entries of a log line first and then calls
  // drop_oldest_past_cap.
  void add(std::string entry) {
    total_ += entry.size();
    entries_.push_back(std::move(entry));
  }
  // Drops whole entries, never part of one. With entries of 70000, 40000 and 20000 bytes the sum
  // is 130000, so the first goes and 60000 bytes stay. A single entry above the cap is dropped too
  // and leaves the window empty.
  void drop_oldest_past_cap() {
    if (total_ <= kConversationBytes) return;
    truncated_ = true;
    while (total_ > kConversationBytes && !entries_.empty()) {
      total_ -= entries_.front().size();
      entries_.pop_front();
    }
  }
  // The line breaks put between entries are not counted in total_, so n entries give a text n - 1
  // bytes longer than their sum.
  ConversationSummary joined() const {
    ConversationSummary summary{{}, truncated_};
    bool first = true;
    for (const auto& entry : entries_) {
      if (!first) summary.text += '\n';
      summary.text += entry;
      first = false;
    }
    return summary;
  }

 private:
  std::deque<std::string> entries_;
  // Must equal the summed sizes in entries_, so every push and pop changes both.
  std::size_t total_ = 0;
  // Stays set once anything was dropped, even if later entries fit.
  bool truncated_ = false;
};

// "[USER]: " and the user's own texts, each cut to kUserTextChars; nothing for injected texts or
// a message of tool results only.
std::optional<std::string> user_entry(simdjson::dom::element content) {
  // A message's content is either one plain string or an array of typed blocks; any other kind
  // gives no entry.
  std::string_view text;
  if (content.get_string().get(text) == simdjson::SUCCESS) {
    if (is_injected_text(text)) return std::nullopt;
    return "[USER]: " + std::string(agent_tracker::first_chars(text, kUserTextChars));
  }
  simdjson::dom::array blocks;
  if (content.get_array().get(blocks) != simdjson::SUCCESS) return std::nullopt;
  std::string entry;
  bool any = false;
  for (simdjson::dom::element block : blocks) {
    std::string_view kind;
    std::string_view piece;
    if (block["type"].get_string().get(kind) != simdjson::SUCCESS || kind != "text") continue;
    if (block["text"].get_string().get(piece) != simdjson::SUCCESS || is_injected_text(piece)) continue;
    // The label is written once per message: text blocks "a" and "b" give "[USER]: a", a line
    // break and "b". Each block is cut by itself, so the whole entry can be longer than
    // kUserTextChars.
    entry += any ? "\n" : "[USER]: ";
    entry += agent_tracker::first_chars(piece, kUserTextChars);
    any = true;
  }
  if (!any) return std::nullopt;
  return entry;
}

// Makes one entry per tool call, so the window can drop them singly. The assistant's own texts and
// the tools' inputs are left out.
void add_tool_entries(simdjson::dom::element content, EntryWindow& window) {
  simdjson::dom::array blocks;
  if (content.get_array().get(blocks) != simdjson::SUCCESS) return;
  for (simdjson::dom::element block : blocks) {
    std::string_view kind;
    if (block["type"].get_string().get(kind) != simdjson::SUCCESS || kind != "tool_use") continue;
    std::string_view name;
    if (block["name"].get_string().get(name) != simdjson::SUCCESS) name = "unknown";
    window.add("[TOOL]: " + std::string(name));
  }
}

// Searches from the end because the path may itself contain ": ". "Failed to open /tmp/a.jsonl:
// Permission denied" becomes "Failed to read session file: Permission denied".
std::string read_failure(const std::string& open_error) {
  // The reader says "Failed to open <path>: <reason>"; the command names only the reason.
  const auto colon = open_error.rfind(": ");
  return "Failed to read session file: " + (colon == std::string::npos ? open_error : open_error.substr(colon + 2));
}

// The database handle lives only as long as this call, so it is not held while the log is read and
// git runs.
Result<Spec> read_spec(const std::string& spec_id) {
  auto db = db::lock_database();
  auto statement = db->prepare("SELECT " + std::string(kSpecColumns) + " FROM specs WHERE id = ?1");
  if (!statement) return fail(std::move(statement.error()));
  statement->bind(1, spec_id);
  if (auto found = db::step_single_row(*statement); !found) return fail(std::move(found.error()));
  return read_spec_row(*statement);
}

}  // namespace

Result<ConversationSummary> build_conversation_summary(const fs::path& log) {
  auto reader = agent_tracker::LineReader::open(log);
  if (!reader) return fail(read_failure(reader.error()));
  // One parser serves all lines, and each parse invalidates the elements and strings of the one
  // before. Entries are therefore copied into std::string before the next line is read.
  simdjson::dom::parser parser;
  EntryWindow window;
  std::string_view line;
  while (reader->next(line)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The reader pads every line, so the parser reads it in place. Bytes that are not UTF-8 (a
    // line still being written) fail the parse like any damaged line.
    simdjson::dom::element document;
    if (parser.parse(line.data(), line.size(), false).get(document) != simdjson::SUCCESS) continue;
    std::string_view type;
    if (document["type"].get_string().get(type) != simdjson::SUCCESS) continue;
    simdjson::dom::element content;
    // simdjson passes a failed lookup along the chain, so a missing "message" and a missing
    // "content" both end up as false here.
    const bool has_content = document["message"]["content"].get(content) == simdjson::SUCCESS;
    if (type == "user") {
      if (!has_content) continue;
      auto entry = user_entry(content);
      if (!entry) continue;
      window.add(std::move(*entry));
    } else if (type == "assistant") {
      if (has_content) add_tool_entries(content, window);
    } else {
      continue;
    }
    // Trimming after each log line keeps memory near the cap however long the log is.
    window.drop_oldest_past_cap();
  }
  return window.joined();
}

std::string language_instruction(const std::optional<std::string>& language) {
  if (!language || *language == "en") return "";
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"ja", "Japanese (日本語)"},
      {"ko", "Korean (한국어)"},
      {"es", "Spanish (Español)"},
      {"fr", "French (Français)"},
      {"de", "German (Deutsch)"},
      {"zh-TW", "Traditional Chinese (繁體中文)"},
      {"zh-CN", "Simplified Chinese (简体中文)"},
  };
  // A code outside the table is used as its own name: "pt" gives "in pt." Codes must match
  // exactly, so "zh" is not taken for either Chinese entry.
  std::string_view name = *language;
  for (const auto& [code, known] : kNames) {
    if (code == *language) name = known;
  }
  return "\nIMPORTANT: Write ALL output text (including evidence, summary_title, extras, and spec_item descriptions) in " +
         std::string(name) + ".\n";
}

std::string build_verification_prompt(std::string_view spec, std::string_view summary, std::string_view code_changes,
                                      const std::optional<std::string>& language) {
  std::string prompt =
      "You are a spec verifier. Compare the developer's original spec against the agent conversation and code "
      "changes. Output a fenced JSON block.\n\n## Original Spec (passed as full markdown, not individual items)\n";
  prompt += spec;
  prompt += "\n\n## Conversation Summary (from agent session .jsonl)\n";
  prompt += summary;
  prompt += "\n\n## Code Changes (git diff)\n";
  prompt += code_changes;
  prompt +=
      "\n\n## Instructions\n"
      "For each spec item, classify as \"met\", \"unmet\", or \"partial\".\n"
      "Cite specific evidence from the conversation or diff. Keep evidence to 2 sentences max, referencing specific "
      "function names or diff line numbers.\n"
      "Flag anything the agent did that was NOT in the spec.\n"
      "Sort items: unmet first, then partial, then met.\n";
  prompt += language_instruction(language);
  // extract_verification_json searches the answer for this fence, and "summary_title" and
  // "overall_score" are read back by name when the run is recorded. Change the format and its
  // readers together.
  prompt +=
      "\nOutput ONLY a fenced JSON block in this exact format:\n"
      "```json\n"
      "{\n"
      "  \"summary_title\": \"A short title (max 30 chars) summarizing what this spec is about\",\n"
      "  \"items\": [\n"
      "    { \"spec_item\": \"...\", \"status\": \"met|unmet|partial\", \"evidence\": \"...\", \"evidence_source\": "
      "\"conversation|diff|both\" }\n"
      "  ],\n"
      "  \"extras\": [\"things agent did beyond spec\"],\n"
      "  \"overall_score\": 0-100\n"
      "}\n"
      "```";
  return prompt;
}

Result<VerificationData> collect_verification_data(const std::string& spec_id, const std::string& session_file,
                                                   const std::optional<std::string>& project_path,
                                                   const std::optional<std::string>& language,
                                                   const fs::path& claude_base) {
  auto spec = read_spec(spec_id);
  if (!spec) return fail("Spec not found: " + spec.error());

  // The path comes from a page: only a log inside Claude Code's history folder is read.
  struct stat info {};
  // Checked before the locator so that a missing file gets a message of its own.
  if (::stat(session_file.c_str(), &info) != 0) return fail("Session file not found: " + session_file);
  auto log = agent_tracker::claude_code::resolve_session_locator(claude_base, session_file);
  if (!log) return fail(std::move(log.error()));
  auto summary = build_conversation_summary(*log);
  if (!summary) return fail(std::move(summary.error()));

  // Without a project there is nothing to diff; git must not run in the program's own folder.
  std::optional<std::string> folder = project_path && !project_path->empty() ? project_path : spec->project_path;
  CodeChanges changes{std::string(kNoProjectFolder), false};
  if (folder && !folder->empty()) changes = collect_git_diff(*folder, spec->start_commit);

  VerificationData data;
  // The prompt must be built before the moves below, which take the texts out of the spec, the
  // summary and the changes.
  data.prompt = build_verification_prompt(spec->content_md, summary->text, changes.text, language);
  data.spec_snapshot = std::move(spec->content_md);
  data.conversation_summary = std::move(summary->text);
  data.git_diff = std::move(changes.text);
  data.git_diff_truncated = changes.truncated;
  data.conversation_truncated = summary->truncated;
  return data;
}

}  // namespace tessary::commands::specs
