// Generates a Copilot CLI history for benchmarks: <base>/session-state/<uuid>/ folders, each with
// a workspace.yaml and an events.jsonl of turns (prompts, answers, tool starts and their long
// results, model changes, a shutdown with metrics for most sessions). A quarter of the sessions
// are created in the current month, the rest in the months before.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <string>

#include "generator_text.hpp"

namespace tessary::bench {

// Builds a tree of made-up sessions on disk and returns what it added, so a benchmark knows the
// size of its input. generate picks a start time and a size for each session, session_events grows
// the whole event log in memory, and line stamps each event from a clock it moves forward. One
// random engine feeds all the draws, so adding or reordering one changes what follows it for the
// same seed. Start times also depend on the system clock, so a seed alone does not reproduce a
// tree.
struct GeneratedCopilotHistory {
  std::uint64_t sessions = 0;
  std::uint64_t bytes = 0;  // of the events files
  std::uint64_t this_month = 0;
};

// RFC 3339 in UTC with milliseconds.
inline std::string utc_timestamp(std::int64_t epoch_ms) {
  // epoch_ms must not be negative, since the division and the remainder both round toward zero.
  // For example, 1760000000123 splits into 1760000000 s and 123 ms and gives
  // 2025-10-09T08:53:20.123Z.
  const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(epoch_ms % 1000));
  return text;
}

class CopilotHistoryGenerator {
 public:
  explicit CopilotHistoryGenerator(std::uint64_t seed) : rng_(seed) {}

  // sessions must be at least 1 because it divides target_bytes, and target_bytes must not be
  // smaller than sessions, or pick would get a bound of 0. Folders already under base are kept, so
  // the counts cover only what this call adds.
  GeneratedCopilotHistory generate(const std::filesystem::path& base, std::uint64_t sessions, std::uint64_t target_bytes) {
    namespace fs = std::filesystem;
    using namespace std::chrono;
    fs::create_directories(base / "session-state");
    { std::ofstream(base / "config.json") << R"({"model":"claude-sonnet-4.5","banner":"never"})"; }
    const std::int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const year_month_day today(floor<days>(system_clock::now()));
    const std::int64_t month_start =
        duration_cast<milliseconds>(sys_days(today.year() / today.month() / 1).time_since_epoch()).count();
    const std::uint64_t per_session = target_bytes / sessions;
    GeneratedCopilotHistory out;
    for (std::uint64_t i = 0; i < sessions; ++i) {
      // Takes sessions 0, 4, 8 and so on, so 10 sessions put 3 in the current month.
      const bool recent = i % 4 == 0;
      // The older branch ends at month_start - 1 and reaches back 120 days, so it cannot land in
      // the current month. That lets this_month be counted from recent alone.
      std::int64_t created = recent ? month_start + pick(now - month_start + 1) - 1
                                    : month_start - 1 - pick(120LL * 86400 * 1000);
      // A draw of 0 gives month_start - 1, which belongs to the month before. Moving it up keeps
      // the session in the month it is counted for.
      if (created < month_start && recent) created = month_start;
      const std::string id = random_uuid(rng_);
      const fs::path folder = base / "session-state" / id;
      fs::create_directories(folder);
      const std::string project = "/home/dev/src/project-" + std::to_string(pick(40));
      // The target runs from half to just under one and a half times per_session, so 1000 gives
      // 500 to 1499 and the total stays near target_bytes. created is passed by value, so the
      // clock running inside does not move it.
      std::string events = session_events(created, per_session / 2 + pick(per_session));
      // Derived from the log's size at 1 ms per 8 bytes, not from the event clock: 80,000 bytes
      // give 10 seconds.
      const std::int64_t updated = created + static_cast<std::int64_t>(events.size() / 8);
      std::ofstream(folder / "workspace.yaml")
          << "id: " << id << "\ncwd: " << project << "\ngit_root: " << project << "\nbranch: feature/" << pick(9)
          << "\nsummary: |\n  Refactor the parser\n  and add tests\n\ncreated_at: " << utc_timestamp(created)
          << "\nupdated_at: " << utc_timestamp(updated) << "\n";
      std::ofstream(folder / "events.jsonl", std::ios::binary) << events;
      out.sessions += 1;
      out.bytes += events.size();
      out.this_month += recent ? 1 : 0;
    }
    return out;
  }

 private:
  // The bound is exclusive and must be at least 1; pick(4) gives 0 to 3.
  std::int64_t pick(std::int64_t bound) { return std::uniform_int_distribution<std::int64_t>(0, bound - 1)(rng_); }

  std::string words(std::size_t chars) {
    static const char* kWords[] = {"parser", "token", "refactor", "the", "module", "test", "build", "error", "cache",
                                   "session", "apply", "fix", "query", "render", "a", "to", "of", "with"};
    std::string out;
    while (out.size() < chars) {
      // The 18 must match the length of kWords, as a larger number would read past its end.
      out += kWords[pick(18)];
      // About one word in twelve ends a line, which gives json_escape real line feeds to handle.
      out += pick(12) == 0 ? ".\n" : " ";
    }
    return out;
  }

  // data is pasted in as it is, so it must already be valid JSON with its strings escaped. clock
  // belongs to the caller and moves on 500 to 4499 ms before each stamp, so a session's events are
  // in strictly rising time order.
  std::string line(const std::string& type, const std::string& data, std::int64_t& clock) {
    clock += 500 + pick(4000);
    return R"({"type":")" + type + R"(","data":)" + data + R"(,"id":")" + random_uuid(rng_) + R"(","timestamp":")" +
           utc_timestamp(clock) + R"(","parentId":null})" + "\n";
  }

  std::string session_events(std::int64_t clock, std::uint64_t target) {
    static const char* kTools[] = {"bash", "view", "edit", "create", "grep", "glob"};
    static const char* kModels[] = {"claude-sonnet-4.5", "gpt-5", "claude-haiku-4.5", "gpt-4.1"};
    std::string out = line("session.start",
                           R"({"sessionId":"s","version":1,"producer":"copilot-agent","copilotVersion":"0.0.3)" +
                               std::to_string(pick(50)) + R"(","startTime":"x"})",
                           clock);
    if (pick(3) == 0) out += line("session.model_change", R"({"newModel":")" + std::string(kModels[pick(4)]) + R"("})", clock);
    std::uint64_t output_total = 0;
    int turn = 0;
    // The size is checked only between turns, so the log can pass the target by most of a turn,
    // and a target of 0 gives no turns.
    while (out.size() < target) {
      out += line("user.message", R"({"content":")" + json_escape(words(60 + pick(600))) + R"(","attachments":[]})", clock);
      const std::string interaction = random_uuid(rng_);
      out += line("assistant.turn_start", R"({"turnId":")" + std::to_string(turn++) + R"("})", clock);
      for (int step = 0, steps = 1 + static_cast<int>(pick(4)); step < steps; ++step) {
        const std::uint64_t tokens = 50 + pick(900);
        // Summed here so that the shutdown metrics agree with the outputTokens of the messages.
        output_total += tokens;
        const char* tool = kTools[pick(6)];
        out += line("assistant.message",
                    R"({"messageId":")" + random_uuid(rng_) + R"(","content":")" + json_escape(words(100 + pick(1200))) +
                        R"(","toolRequests":[{"toolCallId":"c","name":")" + tool + R"(","arguments":{"path":"src/x.cpp"}}],"interactionId":")" +
                        interaction + R"(","outputTokens":)" + std::to_string(tokens) + "}",
                    clock);
        out += line("tool.execution_start", R"({"toolCallId":"c","toolName":")" + std::string(tool) + R"(","arguments":{"command":"make"}})", clock);
        out += line("tool.execution_complete",
                    R"({"toolCallId":"c","success":true,"result":{"content":")" + json_escape(words(1500 + pick(9000))) + R"("}})",
                    clock);
      }
      out += line("assistant.turn_end", R"({"turnId":"t"})", clock);
    }
    // Three sessions in four get a shutdown event. In the others the token counts are found only
    // in the assistant messages.
    if (pick(4) != 0) {
      out += line("session.shutdown",
                  R"({"shutdownType":"routine","totalPremiumRequests":)" + std::to_string(pick(30)) +
                      R"(,"totalApiDurationMs":1,"codeChanges":{"linesAdded":)" + std::to_string(pick(400)) +
                      R"(,"linesRemoved":)" + std::to_string(pick(200)) +
                      R"(,"filesModified":["src/a.cpp","src/b.hpp"]},"modelMetrics":{"claude-sonnet-4.5":{"requests":{"count":3,"cost":1},"usage":{"inputTokens":)" +
                      std::to_string(output_total * 20) + R"(,"outputTokens":)" + std::to_string(output_total) +
                      R"(,"cacheReadTokens":)" + std::to_string(output_total * 60) + R"(,"cacheWriteTokens":0}}}})",
                  clock);
    }
    return out;
  }

  std::mt19937_64 rng_;
};

}  // namespace tessary::bench
