// Writes a synthetic OpenCode database for benchmarks: `session` and `message` tables with the
// columns the reader probes plus the ones it ignores (a JSON `data` column on messages), times as
// RFC 3339 texts and an index on the messages' session. Deterministic for a seed.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "common/sqlite.hpp"
#include "generator_text.hpp"

namespace tessary::bench {

// Fills a fresh database file with invented sessions and messages, all inserted inside a single
// transaction that the schema script opens and the last statement commits. Every random value
// comes from one generator, so the order of the draws is part of the output: adding, removing or
// moving a draw changes every row after it for the same seed. Each session's messages go in first
// and its own row last, because that row stores the time of its final message.
inline void generate_opencode_db(const std::filesystem::path& db_path, std::uint64_t sessions,
                                 std::uint64_t messages, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::filesystem::create_directories(db_path.parent_path());
  // A database left by an earlier run goes first, since CREATE TABLE fails on a table that already
  // exists.
  std::filesystem::remove(db_path);
  auto db = sqlite::Database::open(db_path);
  (void)db->exec(
      "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, title TEXT NOT NULL,"
      " version TEXT, cost REAL, prompt_tokens INTEGER, completion_tokens INTEGER, created_at TEXT,"
      " updated_at TEXT);"
      "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL, model TEXT,"
      " prompt_tokens INTEGER, completion_tokens INTEGER, created_at TEXT, data TEXT);"
      "CREATE INDEX message_session ON message(session_id);"
      "BEGIN;");
  auto time_text = [](std::int64_t seconds) { return generated_timestamp(seconds * 1000); };
  static const char* kModels[] = {"claude-sonnet-4-5", "gpt-5", "gemini-2.5-pro", "kimi-k2"};
  static const char* kTitles[] = {"Fix the flaky session test", "Add TOML support to the loader",
                                  "Profile the parser", "Document the deploy flags"};
  auto session = db->prepare("INSERT INTO session VALUES (?1, 'proj', NULL, ?2, '0.15.0', ?3, ?4, ?5, ?6, ?7)");
  auto message = db->prepare("INSERT INTO message VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  char id[32];
  std::uint64_t made = 0;
  for (std::uint64_t s = 0; s < sessions; ++s) {
    // Prefix, 16 hex digits and the terminator take 21 of the 32 bytes.
    std::snprintf(id, sizeof id, "ses_%016" PRIx64, rng());
    const std::string session_id = id;
    const std::int64_t started = 1756684800 + static_cast<std::int64_t>(rng() % (55 * 86400));
    // Splits what is left evenly over the sessions left, so the counts add up to exactly
    // `messages`. For 10 messages in 3 sessions: 10/3 = 3, 7/2 = 3, 4/1 = 4.
    const std::uint64_t count = (messages - made) / (sessions - s);
    const char* model = kModels[rng() % 4];
    std::int64_t clock = started;
    for (std::uint64_t m = 0; m < count; ++m, ++made) {
      std::snprintf(id, sizeof id, "msg_%016" PRIx64, rng());
      const bool user = m % 2 == 0;
      clock += static_cast<std::int64_t>(rng() % 60);
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      message->reset();
      message->bind(1, std::string_view(id)).bind(2, session_id).bind(3, user ? "user" : "assistant");
      if (user) {
        message->bind(4, nullptr).bind(5, std::int64_t{0}).bind(6, std::int64_t{0});
      } else {
        // Chained calls evaluate left to right since C++17, which fixes the order of these two
        // draws.
        message->bind(4, model)
            .bind(5, static_cast<std::int64_t>(rng() % 40000))
            .bind(6, static_cast<std::int64_t>(rng() % 2000));
      }
      message->bind(7, time_text(clock))
          .bind(8, "{\"finish\":\"stop\",\"path\":{\"cwd\":\"/home/dev/work/project\",\"root\":\"/home/dev/work\"},"
                   "\"system\":[\"You are a coding agent.\"]}");
      (void)message->run();
    }
    session->reset();
    session->bind(1, session_id)
        .bind(2, kTitles[rng() % 4])
        .bind(3, static_cast<double>(rng() % 5000) / 1000.0)
        .bind(4, static_cast<std::int64_t>(rng() % 400000))
        .bind(5, static_cast<std::int64_t>(rng() % 20000))
        .bind(6, time_text(started))
        .bind(7, time_text(clock));
    (void)session->run();
  }
  (void)db->exec("COMMIT;");
}

}  // namespace tessary::bench
