// Writes a synthetic Codex CLI history for benchmarks: a state database (state_6.sqlite) with a
// `threads` table and one JSON-lines rollout per thread, in the line format Codex CLI writes
// (session meta with long instructions, turn contexts, user and assistant messages, reasoning
// with encrypted content, shell calls whose outputs run to tens of kilobytes, some with terminal
// colour escapes, a token event per turn with rate limits, and a few cut-off and non-UTF-8
// lines). Rollout sizes run from kilobytes to tens of megabytes. Deterministic for a seed.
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

#include "common/sqlite.hpp"
#include "generator_text.hpp"

namespace tessary::bench {

// Produces the rollouts and the table that lists them together: generate() plans sizes,
// write_rollout() writes one thread's file and hands back its token sum, and the matching row is
// then inserted with that sum and the same id, folder and first prompt. Shell outputs,
// instructions and the encrypted filler are prepared once by the constructor and reused in each
// rollout. Sizes, ids, times and damage come from one random stream, so the order of draws is part
// of the result. A rollout's size is checked between turns and may pass its target.
struct GeneratedCodexHistory {
  std::uint64_t threads = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
};

class CodexHistoryGenerator {
 public:
  // make_outputs() consumes random numbers before generate() does, so a change to the prepared
  // texts also changes the sizes and ids that follow.
  explicit CodexHistoryGenerator(std::uint64_t seed) : rng_(seed) { make_outputs(); }

  // Fills <codex_dir> with state_6.sqlite and about `target_bytes` of rollouts under sessions/.
  GeneratedCodexHistory generate(const std::filesystem::path& codex_dir, std::uint64_t target_bytes) {
    GeneratedCodexHistory out;
    std::vector<std::uint64_t> sizes;
    // The six large rollouts take 13% of the target, so a target of 1 GB gives a largest file of
    // 40 MB and leaves 870 MB for the small ones.
    for (double share : {0.04, 0.03, 0.02, 0.02, 0.01, 0.01}) {
      sizes.push_back(static_cast<std::uint64_t>(share * static_cast<double>(target_bytes)));
    }
    std::uint64_t rest = target_bytes;
    for (auto size : sizes) rest -= size;
    // Uniform in the logarithm between 6 KB and 1.5 MB: half of the draws fall below about 95 KB.
    std::uniform_real_distribution<double> log_size(std::log(6e3), std::log(1.5e6));
    // Each draw is clipped to what is left; a remainder of 6000 bytes or less is not used.
    while (rest > 6000) {
      const auto size = std::min<std::uint64_t>(rest, static_cast<std::uint64_t>(std::exp(log_size(rng_))));
      sizes.push_back(size);
      rest -= size;
    }
    // Without this the large rollouts would be the first rows inserted.
    std::shuffle(sizes.begin(), sizes.end(), rng_);

    const auto sessions = codex_dir / "sessions" / "2025" / "09";
    std::filesystem::create_directories(sessions);
    // CREATE TABLE below needs a database without a threads table, so one from an earlier run is
    // removed first.
    std::filesystem::remove(codex_dir / "state_6.sqlite");
    auto db = sqlite::Database::open(codex_dir / "state_6.sqlite");
    (void)db->exec(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL, created_at INTEGER NOT NULL,"
        " updated_at INTEGER NOT NULL, source TEXT NOT NULL, model_provider TEXT NOT NULL, cwd TEXT NOT NULL,"
        " title TEXT NOT NULL, sandbox_policy TEXT NOT NULL, approval_mode TEXT NOT NULL,"
        " tokens_used INTEGER NOT NULL DEFAULT 0, has_user_event INTEGER NOT NULL DEFAULT 0,"
        " archived INTEGER NOT NULL DEFAULT 0, archived_at INTEGER, git_sha TEXT, git_branch TEXT,"
        " git_origin_url TEXT, cli_version TEXT NOT NULL DEFAULT '', first_user_message TEXT NOT NULL DEFAULT '');"
        "CREATE INDEX idx_threads_created_at ON threads(created_at DESC, id DESC);"
        "BEGIN;");
    // Prepared once and reused for each row. The statement that created the table also opened a
    // transaction, so the rows are committed together after the loop and not one at a time.
    auto insert = db->prepare(
        "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title,"
        " sandbox_policy, approval_mode, tokens_used, git_branch, cli_version, first_user_message)"
        " VALUES (?1, ?2, ?3, ?4, 'cli', 'openai', ?5, ?6, 'workspace-write', 'on-request', ?7, 'main',"
        " '0.46.0', ?8)");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string id = uuid();
      const std::string cwd = "/home/dev/work/project-" + std::to_string(rng_() % 40);
      // In seconds, as the table stores it; write_rollout() multiplies by 1000 for its millisecond
      // clock.
      const std::int64_t created = 1756684800 + static_cast<std::int64_t>(rng_() % (55 * 86400));
      // The date folders and the time in the name are the same for each thread; the id makes the
      // name unique.
      const auto file = sessions / ("rollout-2025-09-01T10-00-00-" + id + ".jsonl");
      const std::string prompt = kPrompts[rng_() % kPromptCount];
      std::uint64_t tokens = 0;
      // Must run before the row is bound, because it fills in tokens. If the file cannot be
      // opened, tokens stays 0.
      write_rollout(file, id, cwd, created, prompt, sizes[i], tokens, out);
      insert->reset();
      // The arguments follow ?1 to ?8 in order. The update time is drawn, up to 7199 seconds after
      // creation, and not taken from the rollout's last line. The title is the prompt's first 60
      // bytes, which cannot split a character because the prompts are plain ASCII.
      insert->bind_all(id, file.string(), created, created + static_cast<std::int64_t>(rng_() % 7200), cwd,
                       prompt.substr(0, 60), static_cast<std::int64_t>(tokens), prompt);
      (void)insert->run();
      ++out.threads;
    }
    (void)db->exec("COMMIT;");
    return out;
  }

 private:
  static constexpr const char* kPrompts[] = {
      "Refactor the config loader so it reads TOML as well as JSON.\nKeep the old behaviour for JSON files.",
      "Fix the flaky test in session_store; it fails about once in twenty runs on CI.",
      "Why does the parser take 3 seconds on a 10 MB file? Profile it and make it faster.",
      "Add a --dry-run flag to the deploy script and document it in the README.",
  };
  // Follows the array, so a prompt can be added without touching the draws that use it.
  static constexpr std::size_t kPromptCount = sizeof(kPrompts) / sizeof(kPrompts[0]);

  std::string uuid() { return random_uuid(rng_); }

  // Shell outputs of 200 bytes to 48 KB (some coloured), escaped as Codex CLI nests them: the
  // output is a JSON text inside the "output" string.
  void make_outputs() {
    static const char* kLines[] = {
        "src/config/loader.rs:42:    let text = std::fs::read_to_string(path)?;",
        "test session_store::tests::reopens_after_crash ... ok",
        "\x1b[32m✓\x1b[0m parses nested tables (3 ms)",
        "warning: unused variable: `entry` --> src/cache.rs:118:9",
        "diff --git a/src/main.rs b/src/main.rs\n@@ -10,7 +10,8 @@ fn main() {",
        "    for (auto& entry : entries) total += entry.size;  // \"quoted\" \\ path",
        "Compiling tessary v0.1.0 (/home/dev/work/project)",
        "SELECT id, name FROM sessions WHERE updated_at > ?1 ORDER BY updated_at DESC;",
    };
    for (int i = 0; i < 48; ++i) {
      // Grows with the square of i, from 200 bytes to 46589 at 47, measured before the two
      // escapings.
      const std::size_t target = 200 + static_cast<std::size_t>(i) * i * 21;
      // True for 3, 11, 19 and so on: 6 of the 48 outputs.
      const bool coloured = i % 8 == 3;
      std::string text;
      while (text.size() < target) {
        std::string line = kLines[rng_() % 8];
        // Removes only the escape byte; the rest of the colour code, such as [32m, stays as
        // ordinary text.
        if (!coloured) std::erase(line, '\x1b');
        text += line + "\n";
      }
      const std::string inner = "{\"output\":\"" + json_escape(text) + "\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":0.4}}";
      // Escaped a second time because this JSON text becomes the value of a string: a quote in the
      // shell output is first \" and then \\\" in the rollout.
      outputs_.push_back(json_escape(inner));
    }
    std::string instructions;
    while (instructions.size() < 6000) {
      instructions += "You are a coding agent running in a terminal. Keep answers short; prefer `rg` to `grep`.\n";
    }
    instructions_ = json_escape(instructions);
    // At least 3000 characters are needed, since a reasoning line takes up to 2999 from the start.
    // It holds just letters, digits, dashes and underscores, so it needs no escaping.
    std::string secret;
    while (secret.size() < 3000) secret += "gAAAAABo" + std::to_string(rng_()) + "Zx9_-";
    encrypted_ = secret;
  }

  std::string timestamp() {
    // Steps of 300 to 15299 ms, so each time drawn is later than the one before it in the same
    // rollout.
    clock_ms_ += 300 + rng_() % 15000;
    return generated_timestamp(clock_ms_);
  }

  // Wraps a payload, which must already be a complete JSON value. The payload is built before the
  // line draws its own time, so the time inside session_meta is earlier than the one on its line.
  std::string line(const char* type, const std::string& payload) {
    return "{\"timestamp\":\"" + timestamp() + "\",\"type\":\"" + type + "\",\"payload\":" + payload + "}";
  }

  void write_rollout(const std::filesystem::path& file, const std::string& id, const std::string& cwd,
                     std::int64_t created, const std::string& prompt, std::uint64_t target, std::uint64_t& tokens,
                     GeneratedCodexHistory& out) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // Leaves tokens and the totals as they were.
    if (f == nullptr) return;
    clock_ms_ = created * 1000;
    std::string buffer;
    std::uint64_t written = 0;
    // Damage can strike whatever line passes through here, including session_meta and token
    // events, so a reader cannot count on a particular line being intact. The newline is added
    // afterwards, which confines the damage to that line.
    auto emit = [&](const std::string& text) {
      // About one line in 700 is cut off mid-write, one in 1500 carries a byte that is not UTF-8.
      const auto roll = rng_() % 1500;
      if (roll < 2) {
        // Appends only the first half of the text.
        buffer.append(text, 0, text.size() / 2);
      } else if (roll == 2) {
        // Taking two characters off the end needs a text at least that long, which line() ensures.
        buffer += text.substr(0, text.size() - 2) + "\xff\"}";
      } else {
        buffer += text;
      }
      buffer += '\n';
      ++out.lines;
      // Flushing by the MiB keeps writes few; the loop below adds the waiting bytes to written
      // when it checks the size.
      if (buffer.size() > (1 << 20)) {
        written += std::fwrite(buffer.data(), 1, buffer.size(), f);
        buffer.clear();
      }
    };
    static const char* kModels[] = {"gpt-5-codex", "gpt-5", "o3"};
    const char* model = kModels[rng_() % 3];
    emit(line("session_meta", "{\"id\":\"" + id + "\",\"timestamp\":\"" + timestamp() + "\",\"cwd\":\"" + cwd +
                                  "\",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.46.0\",\"instructions\":\"" +
                                  instructions_ + "\",\"git\":{\"commit_hash\":\"" + uuid() +
                                  "\",\"branch\":\"main\"}}"));
    // Running sums for the whole rollout; the token events report them beside the figures of the
    // latest call.
    std::uint64_t input = 0, cached = 0, output = 0;
    bool first_turn = true;
    while (written + buffer.size() < target) {
      // The first turn has a context in each rollout, and a later one has it with a chance of one
      // in four. The first turn makes no draw for this.
      if (first_turn || rng_() % 4 == 0) {
        emit(line("turn_context", "{\"cwd\":\"" + cwd +
                                      "\",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"mode\":\"workspace-write\","
                                      "\"network_access\":false},\"model\":\"" + model +
                                      "\",\"effort\":\"medium\",\"summary\":\"auto\"}"));
      }
      // The first turn uses the thread's own prompt, so the rollout agrees with first_user_message
      // in its row. The flag is cleared only now because the context check above needs it as well.
      const std::string text = json_escape(first_turn ? prompt : kPrompts[rng_() % kPromptCount]);
      first_turn = false;
      // The same user text is written twice, here as a response item and next as an event, so a
      // reader that takes both kinds sees each message twice.
      emit(line("response_item", "{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"" +
                                     text + "\"}]}"));
      emit(line("event_msg", "{\"type\":\"user_message\",\"message\":\"" + text + "\",\"images\":[]}"));
      const int calls = 1 + static_cast<int>(rng_() % 6);
      for (int c = 0; c < calls; ++c) {
        // A slice of 800 to 2999 characters, so the reasoning lines differ in length but share
        // their beginning.
        emit(line("response_item",
                  "{\"type\":\"reasoning\",\"summary\":[{\"type\":\"summary_text\",\"text\":\"**Checking the loader**\"}],"
                  "\"content\":null,\"encrypted_content\":\"" + encrypted_.substr(0, 800 + rng_() % 2200) + "\"}"));
        emit(line("event_msg", "{\"type\":\"agent_reasoning\",\"text\":\"**Checking the loader**\"}"));
        // Ties the call to its output below. The counter is not reset between rollouts, so ids do
        // not repeat within one generator.
        const std::string call_id = "call_" + std::to_string(++counter_);
        // The arguments are JSON inside a string, hence the doubled escapes. cwd can go in
        // unescaped because it holds only letters, digits, slashes and dashes.
        emit(line("response_item", "{\"type\":\"function_call\",\"name\":\"shell\",\"arguments\":\"{\\\"command\\\":[\\\"bash\\\","
                                   "\\\"-lc\\\",\\\"rg -n loader src\\\"],\\\"workdir\\\":\\\"" + cwd +
                                   "\\\"}\",\"call_id\":\"" + call_id + "\"}"));
        // The prepared output already has both levels of escaping and must not be escaped again.
        emit(line("response_item", "{\"type\":\"function_call_output\",\"call_id\":\"" + call_id + "\",\"output\":\"" +
                                   outputs_[rng_() % outputs_.size()] + "\"}"));
        // The cached part is 0 to 89% of the input and so never exceeds it: 20000 input tokens at
        // 45 give 9000 cached.
        const std::uint64_t last_input = 8000 + rng_() % 60000, last_cached = last_input * (rng_() % 90) / 100,
                            last_output = 50 + rng_() % 2000;
        input += last_input;
        cached += last_cached;
        output += last_output;
        // The fixed text is under 500 characters, so even eight 20-digit counts leave room to
        // spare.
        char event[1024];
        // Written after each shell call, with sums first and the latest call second: calls with
        // 10000 and then 20000 input tokens report 30000 and 20000. The reset times match the
        // windows, 300 minutes being 18000 seconds and 10080 minutes 604800, and are counted from
        // the thread's creation, so they stay the same through the rollout.
        std::snprintf(event, sizeof event,
                      "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{\"input_tokens\":%" PRIu64
                      ",\"cached_input_tokens\":%" PRIu64 ",\"output_tokens\":%" PRIu64
                      ",\"reasoning_output_tokens\":0,\"total_tokens\":%" PRIu64 "},\"last_token_usage\":{\"input_tokens\":%" PRIu64
                      ",\"cached_input_tokens\":%" PRIu64 ",\"output_tokens\":%" PRIu64
                      ",\"reasoning_output_tokens\":0,\"total_tokens\":%" PRIu64
                      "},\"model_context_window\":272000},\"rate_limits\":{\"primary\":{\"used_percent\":%.1f,"
                      "\"window_minutes\":300,\"resets_at\":%" PRId64 "},\"secondary\":{\"used_percent\":%.1f,"
                      "\"window_minutes\":10080,\"resets_at\":%" PRId64 "},\"plan_type\":\"plus\"}}",
                      input, cached, output, input + output, last_input, last_cached, last_output,
                      last_input + last_output, static_cast<double>(rng_() % 1000) / 10.0, created + 18000,
                      static_cast<double>(rng_() % 1000) / 10.0, created + 604800);
        emit(line("event_msg", event));
      }
      emit(line("event_msg", "{\"type\":\"agent_message\",\"message\":\"Done: the loader now reads TOML.\"}"));
      emit(line("response_item", "{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\","
                                 "\"text\":\"Done: the loader now reads TOML and the tests pass.\"}]}"));
    }
    // Writes the part still waiting below the flush limit, which for a small rollout is the whole
    // file.
    written += std::fwrite(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    out.bytes += written;
    // Cached tokens are part of the input and are not added again. The sum equals total_tokens in
    // the last token event, and it is right even when that event's line was damaged.
    tokens = input + output;
  }

  std::mt19937_64 rng_;
  std::vector<std::string> outputs_;
  std::string instructions_;
  std::string encrypted_;
  // Milliseconds since the epoch, set from the thread's creation time at the start of each
  // rollout.
  std::int64_t clock_ms_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace tessary::bench
