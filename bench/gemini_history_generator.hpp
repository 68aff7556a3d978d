// Generates a Gemini CLI history for benchmarks: <base>/projects.json and <base>/tmp/<hash>/
// folders holding chats in both forms (whole-file JSON objects and JSON lines with headers, edits
// and rewinds), subagent chats one folder deeper, and projects that only have a legacy logs.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "copilot_history_generator.hpp"
#include "generator_text.hpp"

namespace tessary::bench {

// Fills a folder tree with made-up chats and returns how many it made and their size in bytes.
// generate first creates all project folders and their mapping, then gives the first few projects
// one shared log each, and spreads the remaining chats over the other projects as object_chat or
// jsonl_chat text. Both forms take their entries from message, which advances a clock owned by the
// chat. All random draws come from one engine and the system clock is not read, so the order of
// the draws decides the output for a seed.
struct GeneratedGeminiHistory {
  std::uint64_t chats = 0;
  std::uint64_t bytes = 0;
};

class GeminiHistoryGenerator {
 public:
  explicit GeminiHistoryGenerator(std::uint64_t seed) : rng_(seed) {}

  // `chats` chats of about `chat_bytes` each over 50 projects; 5 of them keep only a logs.json.
  GeneratedGeminiHistory generate(const std::filesystem::path& base, std::uint64_t chats, std::uint64_t chat_bytes) {
    namespace fs = std::filesystem;
    constexpr int kProjects = 50;
    constexpr int kLegacyProjects = 5;
    // A tenth of the chats is split evenly over the legacy projects, rounding down. 100 chats give
    // 10 legacy ones, 2 per project, and 90 others; 70 give 7, so 1 per project, and 68 in total.
    // A multiple of 50 comes out exact.
    const std::uint64_t legacy_chats = chats / 10;
    GeneratedGeminiHistory out;
    std::string mapping = "{";
    std::vector<fs::path> folders;
    for (int p = 0; p < kProjects; ++p) {
      const std::string key = random_uuid(rng_) + random_uuid(rng_);
      // The position in folders matters: the first kLegacyProjects entries get a logs.json, and
      // the later loop picks only from those after them.
      folders.push_back(base / "tmp" / key);
      fs::create_directories(folders.back() / "chats");
      mapping += (p > 0 ? "," : "") + std::string("\"") + key + R"(":{"path":"/home/dev/src/app-)" + std::to_string(p) + "\"}";
    }
    std::ofstream(base / "projects.json") << mapping << "}";
    // Legacy projects: one logs.json each, its sessions' entries interleaved.
    for (int p = 0; p < kLegacyProjects; ++p) {
      std::string text = "[";
      const std::uint64_t sessions = legacy_chats / kLegacyProjects;
      std::vector<std::string> ids;
      for (std::uint64_t s = 0; s < sessions; ++s) ids.push_back(random_uuid(rng_));
      std::int64_t clock = 1760000000000;
      bool first = true;
      // The limit is for the whole file, so its sessions average about chat_bytes each. With fewer
      // than 50 chats, sessions is 0, the loop is skipped before pick could get a bound of 0, and
      // the file is just [].
      while (text.size() < sessions * chat_bytes) {
        clock += 2000;
        text += (first ? "" : ",") + std::string(R"({"sessionId":")") + ids[pick(static_cast<std::int64_t>(sessions))] +
                R"(","messageId":1,"type":")" + (pick(2) ? "user" : "gemini") + R"(","message":")" +
                json_escape(words(200 + pick(2000))) + R"(","timestamp":")" + utc_timestamp(clock) + "\"}";
        first = false;
      }
      text += "]";
      std::ofstream(folders[static_cast<std::size_t>(p)] / "logs.json", std::ios::binary) << text;
      out.chats += sessions;
      out.bytes += text.size();
    }
    for (std::uint64_t c = legacy_chats; c < chats; ++c) {
      // The offset skips the legacy folders: 5 plus a draw of 0 to 44 gives 5 to 49.
      const fs::path& folder = folders[kLegacyProjects + static_cast<std::size_t>(pick(kProjects - kLegacyProjects))];
      const std::string id = random_uuid(rng_);
      const bool subagent = pick(10) == 0;
      const bool lines = pick(2) == 0;
      fs::path chat_folder = folder / "chats";
      // A subagent chat goes into a folder named after the first 8 characters of its own id, the
      // part before the UUID's first hyphen.
      if (subagent) chat_folder /= id.substr(0, 8);
      fs::create_directories(chat_folder);
      // The same flag chooses the text form here and the file extension below, so the two must
      // change together.
      const std::string text = lines ? jsonl_chat(id, subagent, chat_bytes) : object_chat(id, subagent, chat_bytes);
      std::ofstream(chat_folder / ("session-" + id + (lines ? ".jsonl" : ".json")), std::ios::binary) << text;
      out.chats += 1;
      out.bytes += text.size();
    }
    return out;
  }

 private:
  std::int64_t pick(std::int64_t bound) { return std::uniform_int_distribution<std::int64_t>(0, bound - 1)(rng_); }

  std::string words(std::size_t chars) {
    static const char* kWords[] = {"gemini", "project", "tool", "the", "read_file", "answer", "shell", "file", "a",
                                   "edit", "with", "to", "search", "result", "function", "code"};
    std::string out;
    while (out.size() < chars) {
      // The 16 must match the length of kWords.
      out += kWords[pick(16)];
      out += pick(12) == 0 ? ".\n" : " ";
    }
    return out;
  }

  // One message entry; gemini answers carry tokens, a model and tool calls with results.
  std::string message(bool user, std::int64_t& clock, const std::string& id) {
    // Moves the caller's clock on by 1 to just under 21 seconds, so entries of one chat never
    // share a time.
    clock += 1000 + pick(20000);
    // generated_timestamp would not do here, as it covers dates only to the end of October 2025
    // and these chats can start as late as 8 December.
    const std::string time = utc_timestamp(clock);
    if (user) {
      return R"({"id":")" + id + R"(","timestamp":")" + time + R"(","type":"user","content":[{"text":")" +
             json_escape(words(40 + pick(500))) + R"("}]})";
    }
    // Here content is a plain string, while a user entry has a list of text parts, so a reader
    // meets both shapes. The tool result is usually the largest part, at 1000 characters or more.
    return R"({"id":")" + id + R"(","timestamp":")" + time + R"(","type":"gemini","content":")" +
           json_escape(words(200 + pick(1500))) + R"(","thoughts":[{"subject":"Plan","description":")" +
           json_escape(words(300)) + R"("}],"tokens":{"input":)" + std::to_string(2000 + pick(40000)) +
           R"(,"output":)" + std::to_string(50 + pick(2000)) + R"(,"cached":)" + std::to_string(pick(30000)) +
           R"(,"thoughts":12,"tool":0,"total":1},"model":"gemini-2.5-pro","toolCalls":[{"id":"c","name":"read_file","args":{"path":"a"},"result":[{"functionResponse":{"response":{"output":")" +
           json_escape(words(1000 + pick(6000))) + R"("}}}],"status":"success"}]})";
  }

  std::string object_chat(const std::string& id, bool subagent, std::uint64_t target) {
    std::int64_t clock = 1760000000000 + pick(86400000LL * 60);
    std::string out = R"({"sessionId":")" + id + R"(","projectHash":"h","startTime":"x","lastUpdated":"y","kind":")" +
                      (subagent ? "subagent" : "main") + R"(","messages":[)";
    // Even entries are prompts and odd ones answers. The size is checked before each entry, so the
    // last one may pass the target, and a target smaller than the header leaves an empty list.
    for (int i = 0; out.size() < target; ++i) out += (i > 0 ? "," : "") + message(i % 2 == 0, clock, std::to_string(i));
    return out + "]}";
  }

  std::string jsonl_chat(const std::string& id, bool subagent, std::uint64_t target) {
    std::int64_t clock = 1760000000000 + pick(86400000LL * 60);
    std::string out = R"({"sessionId":")" + id + R"(","projectHash":"h","startTime":"x","kind":")" +
                      (subagent ? "subagent" : "main") + "\"}\n";
    for (int i = 0; out.size() < target; ++i) {
      // One entry per line works because json_escape has turned the line feeds from words into \n
      // sequences.
      out += message(i % 2 == 0, clock, "m" + std::to_string(i)) + "\n";
      // Written after m6, so only chats that reach a seventh entry get a summary.
      if (i == 6) out += R"({"$set":{"summary":"Read the project files"}})" "\n";
      // Names m8, the prompt that m9 has just answered, so the target is already in the file. The
      // draw happens only at entry 9, and shorter chats use none.
      if (i == 9 && pick(3) == 0) out += R"({"$rewindTo":"m8"})" "\n";
    }
    return out;
  }

  std::mt19937_64 rng_;
};

}  // namespace tessary::bench
