// Writes a synthetic Claude Code history for benchmarks: project folders of session logs whose
// sizes run from kilobytes to hundreds of megabytes, in the line format Claude Code writes (one
// line per content block of a response, each repeating the response's ids and usage; tool
// results that carry whole file contents twice; snapshot, summary and system lines; a few cut-off
// and non-UTF-8 lines). Deterministic for a seed. Never committed: made at bench time.
#pragma once

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "generator_text.hpp"

namespace tessary::bench {

// Builds a log tree in two stages: the constructor prepares a pool of escaped file contents, then
// generate() plans the file sizes and has write_session() fill each log with turns until its size
// is reached. The size is checked between turns, so a log can end well past its target. One random
// stream feeds sizes, ids, times and contents, so adding, removing or moving a single draw changes
// everything generated after it. The totals returned here are summed up as the logs are written.
struct GeneratedHistory {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
};

class ClaudeHistoryGenerator {
 public:
  // make_snippets() draws from rng_, so the pool depends on the seed too, and a second generate()
  // on the same object continues the stream instead of repeating the first result.
  explicit ClaudeHistoryGenerator(std::uint64_t seed) : rng_(seed) { make_snippets(); }

  // Fills <claude_dir>/projects with about `target_bytes` of logs. With `single_file`, one log.
  GeneratedHistory generate(const std::filesystem::path& claude_dir, std::uint64_t target_bytes, bool single_file) {
    GeneratedHistory out;
    std::vector<std::uint64_t> sizes;
    if (single_file) {
      sizes.push_back(target_bytes);
    } else {
      // The nine large logs take 65.5% of the target: for 1 GB the largest is 280 MB and 345 MB is
      // left for small logs. The shares must add up to less than 1, or the unsigned subtraction
      // below wraps around.
      for (double share : {0.28, 0.14, 0.075, 0.04, 0.04, 0.02, 0.02, 0.02, 0.02}) {
        sizes.push_back(static_cast<std::uint64_t>(share * static_cast<double>(target_bytes)));
      }
      std::uint64_t rest = target_bytes;
      for (auto size : sizes) rest -= size;
      // Uniform in the logarithm, so small logs are far more common than large ones: half of the
      // draws fall below about 200 KB, the square root of 8e3 times 5e6.
      std::uniform_real_distribution<double> log_size(std::log(8e3), std::log(5e6));
      // The last log is clipped to what is left, and a remainder of 8000 bytes or less is dropped.
      // Draws start at about 8000, so the loop comes to an end.
      while (rest > 8000) {
        const auto size = std::min<std::uint64_t>(rest, static_cast<std::uint64_t>(std::exp(log_size(rng_))));
        sizes.push_back(size);
        rest -= size;
      }
    }
    std::uniform_int_distribution<int> project_pick(0, 39);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // Several logs may land in the same project; their session ids keep the file names apart. A
      // single log uses project 0 without a draw.
      const int project = single_file ? 0 : project_pick(rng_);
      const std::string cwd = "/home/dev/work/project-" + std::to_string(project);
      std::string folder = cwd;
      // The folder is named after the working directory with slashes as dashes:
      // /home/dev/work/project-7 becomes -home-dev-work-project-7.
      for (char& c : folder) c = c == '/' ? '-' : c;
      const auto dir = claude_dir / "projects" / folder;
      std::filesystem::create_directories(dir);
      const std::string session_id = uuid();
      write_session(dir / (session_id + ".jsonl"), session_id, cwd, sizes[i], out);
      ++out.files;
    }
    return out;
  }

 private:
  std::string uuid() { return random_uuid(rng_); }

  // Code-like file contents of 1 KB to 60 KB, escaped once and reused.
  void make_snippets() {
    static const char* kLines[] = {
        "fn parse_config(path: &Path) -> Result<Config, Error> {",
        "    let text = std::fs::read_to_string(path)?;",
        "    if text.contains(\"\\\\\") { return Err(Error::Escape); }",
        "\tconst value = items.map((item) => item.name).join(\", \");",
        "}",
        "// Keeps the cache warm between runs; see the note in README.md.",
        "import { useState } from 'react';",
        "    for (auto& entry : entries) total += entry.size;",
        "SELECT id, name FROM sessions WHERE updated_at > ?1 ORDER BY updated_at DESC;",
        "def handle(request):\n    return {\"status\": \"ok\", \"items\": []}",
    };
    // The range must match the ten entries of kLines.
    std::uniform_int_distribution<int> pick(0, 9);
    for (int i = 0; i < 64; ++i) {
      // Sizes grow with the square of i, from 1000 bytes at 0 to 60535 at 63, so the pool leans
      // towards small files. The target is measured before escaping.
      const std::size_t target = 1000 + static_cast<std::size_t>(i) * i * 15;
      std::string text;
      int number = 1;
      while (text.size() < target) text += std::to_string(number++) + "\t" + kLines[pick(rng_)] + "\n";
      snippets_.push_back(json_escape(text));
      // number already points one past the last entry used, hence the minus one. Both vectors grow
      // together and share an index.
      snippet_lines_.push_back(number - 1);
    }
  }

  std::string timestamp() {
    // Moves forward by 500 to 20499 ms, so times within a session strictly increase in the order
    // they are drawn.
    clock_ms_ += 500 + rng_() % 20000;
    return generated_timestamp(clock_ms_);
  }

  // The shared opening fields of a line. The text ends in a comma, so the caller must add at least
  // one more field. The parent id is freshly drawn and does not link to an earlier line.
  std::string common(const std::string& session_id, const std::string& cwd) {
    return "\"parentUuid\":\"" + uuid() + "\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"" + cwd +
           "\",\"sessionId\":\"" + session_id + "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\",";
  }

  void write_session(const std::filesystem::path& file, const std::string& session_id, const std::string& cwd,
                     std::uint64_t target, GeneratedHistory& out) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // A log that cannot be opened is skipped and adds nothing to the byte and line totals.
    if (f == nullptr) return;
    std::string buffer;
    std::uint64_t written = 0;
    std::uint64_t lines = 0;
    // Days times seconds per day, plus a random offset of less than 55 days, turned into
    // milliseconds. It is set anew for each session, so logs overlap in time.
    clock_ms_ = (20332LL * 86400 + static_cast<std::int64_t>(rng_() % (55 * 86400))) * 1000;
    static const char* kModels[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001"};
    const char* model = kModels[rng_() % 3];
    static const char* kPrompts[] = {
        "Refactor the config loader so it reads TOML as well as JSON.\n\nKeep the old behaviour for JSON files.",
        "# Fix the flaky test in session_store\nIt fails about once in twenty runs on CI.",
        "<command-name>/clear</command-name>\n<command-message>clear</command-message>",
        "Why does the parser take 3 seconds on a 10 MB file? Profile it and make it faster.",
    };
    // Collects lines and writes them out once more than 1 MiB is waiting. Until then the size of
    // the log is written plus buffer.size(), which is what the loop below compares.
    auto emit = [&](const std::string& line) {
      buffer += line;
      buffer += '\n';
      ++lines;
      if (buffer.size() > (1 << 20)) {
        written += std::fwrite(buffer.data(), 1, buffer.size(), f);
        buffer.clear();
      }
    };
    // Written before the size check, so even a target of zero gives a log with one line.
    emit("{\"type\":\"summary\",\"summary\":\"Config loader refactor\",\"leafUuid\":\"" + uuid() + "\"}");
    while (written + buffer.size() < target) {
      emit("{" + common(session_id, cwd) + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" +
           json_escape(kPrompts[rng_() % 4]) + "\"},\"uuid\":\"" + uuid() + "\",\"timestamp\":\"" + timestamp() + "\"}");
      const int responses = 1 + static_cast<int>(rng_() % 6);
      for (int r = 0; r < responses; ++r) {
        // At their largest the numbers bring this text to a little over 200 characters. A longer
        // format needs a larger array, since snprintf would cut the JSON short without failing.
        char usage[256];
        std::snprintf(usage, sizeof usage,
                      "{\"input_tokens\":%d,\"cache_creation_input_tokens\":%d,\"cache_read_input_tokens\":%d,"
                      "\"cache_creation\":{\"ephemeral_5m_input_tokens\":0,\"ephemeral_1h_input_tokens\":0},"
                      "\"output_tokens\":%d,\"service_tier\":\"standard\"}",
                      static_cast<int>(rng_() % 50), static_cast<int>(rng_() % 4000),
                      static_cast<int>(rng_() % 90000), static_cast<int>(rng_() % 2000));
        // The counter is raised once here and reused in the next two ids, so one response has
        // msg_7x..., req_7y... and toolu_7. It runs on across logs, which keeps ids distinct
        // within one generator.
        const std::string message_id = "msg_" + std::to_string(++counter_) + "x" + std::to_string(rng_());
        const std::string request_id = "req_" + std::to_string(counter_) + "y" + std::to_string(rng_());
        const std::string tool_id = "toolu_" + std::to_string(counter_);
        // Drawn once so that both lines of the response carry the same time, while their uuids
        // differ. Adding up usage by line instead of by message id would count it twice.
        const std::string when = timestamp();
        // The same index picks the content, its line count and the file name, so module_12.rs has
        // the same content wherever it is read.
        const std::size_t snippet = rng_() % snippets_.size();
        const std::string file_path = cwd + "/src/module_" + std::to_string(snippet) + ".rs";
        const std::string blocks[] = {
            "{\"type\":\"text\",\"text\":\"Let me look at the loader first, then the tests that cover it.\"}",
            "{\"type\":\"tool_use\",\"id\":\"" + tool_id + "\",\"name\":\"Read\",\"input\":{\"file_path\":\"" + file_path +
                "\"}}",
        };
        // One line per content block, each repeating the response's ids and usage.
        for (const auto& block : blocks) {
          emit("{" + common(session_id, cwd) + "\"message\":{\"id\":\"" + message_id +
               "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"" + model + "\",\"content\":[" + block +
               "],\"stop_reason\":null,\"stop_sequence\":null,\"usage\":" + usage + "},\"requestId\":\"" + request_id +
               "\",\"type\":\"assistant\",\"uuid\":\"" + uuid() + "\",\"timestamp\":\"" + when + "\"}");
        }
        // Already escaped, so it goes in as it is; escaping it again would change the content. A
        // 60 KB snippet adds over 120 KB to the log.
        const std::string& content = snippets_[snippet];
        emit("{" + common(session_id, cwd) + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" +
             tool_id + "\",\"type\":\"tool_result\",\"content\":\"" + content + "\"}]},\"uuid\":\"" + uuid() +
             "\",\"timestamp\":\"" + timestamp() + "\",\"toolUseResult\":{\"type\":\"text\",\"file\":{\"filePath\":\"" +
             file_path + "\",\"content\":\"" + content + "\",\"numLines\":" + std::to_string(snippet_lines_[snippet]) +
             ",\"startLine\":1,\"totalLines\":" + std::to_string(snippet_lines_[snippet]) + "}}}");
      }
      // Rolled once per turn, not per line: 10% add a snapshot, 2% a compaction mark, 1% the
      // damaged lines, and 87% nothing.
      const auto roll = rng_() % 100;
      if (roll < 10) {
        emit("{\"type\":\"file-history-snapshot\",\"messageId\":\"" + uuid() + "\",\"snapshot\":{\"messageId\":\"" + uuid() +
             "\",\"trackedFileBackups\":{},\"timestamp\":\"" + timestamp() + "\"},\"isSnapshotUpdate\":false}");
      } else if (roll < 12) {
        emit("{" + common(session_id, cwd) + "\"type\":\"system\",\"subtype\":\"compact_boundary\",\"content\":\"Conversation compacted\",\"timestamp\":\"" +
             timestamp() + "\"}");
      } else if (roll < 13) {
        // A line cut off mid-write, and a line with bytes that are not UTF-8.
        const std::string whole = "{" + common(session_id, cwd) + "\"message\":{\"id\":\"msg_cut" + std::to_string(++counter_) +
                                  "\",\"model\":\"" + model + "\",\"usage\":{\"input_tokens\":999,\"output_tokens\":999}},\"requestId\":\"req_cut\",\"type\":\"assistant\"}";
        // emit() still ends the half line with a newline, so the damage does not spread to the
        // next line.
        emit(whole.substr(0, whole.size() / 2));
        // The byte e9 lacks the continuation bytes UTF-8 requires after it, and ff and fe cannot
        // occur in UTF-8 at all.
        emit("{" + common(session_id, cwd) + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"caf\xe9 \xff\xfe\"},\"timestamp\":\"" +
             timestamp() + "\"}");
        // An empty line, which is counted in the line total like the others.
        emit("");
      }
    }
    // Writes what is still below the flush limit; a small log reaches the disk only here.
    written += std::fwrite(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    out.bytes += written;
    out.lines += lines;
  }

  std::mt19937_64 rng_;
  std::vector<std::string> snippets_;
  std::vector<int> snippet_lines_;
  // Milliseconds since the epoch for the session being written; timestamp() moves it on.
  std::int64_t clock_ms_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace tessary::bench
