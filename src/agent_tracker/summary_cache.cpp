// File stamps, the caches' process-wide switch, counts and clearing.
#include "agent_tracker/summary_cache.hpp"

#include <sys/stat.h>

#include <vector>

namespace tessary::agent_tracker {
namespace {

// Holds what all SummaryCache instances share: the on/off flag, the hit and miss counters and the
// list of clear functions. A reader takes a stamp here, and the cache's find() compares it with
// the stored one and reports the outcome to the counters. Clearing walks the list, so it reaches
// just the caches registered before.
std::atomic<bool> g_enabled{true};
std::atomic<std::uint64_t> g_misses{0};
std::atomic<std::uint64_t> g_hits{0};

// A function-local static is built on first use, so a cache that registers during static
// initialisation finds the mutex and the list ready.
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<void (*)()>& registry() {
  static std::vector<void (*)()> clears;
  return clears;
}

std::int64_t to_ns(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

// Texts of up to 15 bytes are taken to lie inside the string object, which sizeof counts already;
// longer ones add their heap block and its terminator.
std::size_t text_bytes(const std::string& text) { return text.size() > 15 ? text.capacity() + 1 : 0; }

std::size_t text_bytes(const std::optional<std::string>& text) { return text ? text_bytes(*text) : 0; }

}  // namespace

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size), to_ns(info.st_mtim), to_ns(info.st_ctim)};
}

std::optional<FileStamp> stamp_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return stamp_of(info);
}

std::optional<FileStamp> stamp_file_at(int folder, const char* relative) {
  struct stat info {};
  if (::fstatat(folder, relative, &info, 0) != 0) return std::nullopt;
  return stamp_of(info);
}

void set_summary_caches_enabled(bool enabled) { g_enabled = enabled; }

bool summary_caches_enabled() { return g_enabled; }

SummaryCacheCounts summary_cache_counts() { return {g_misses.load(), g_hits.load()}; }

void count_summary_cache_lookup(bool hit) { ++(hit ? g_hits : g_misses); }

std::size_t approximate_bytes(const AgentSessionInfo& info) {
  return sizeof(AgentSessionInfo) + text_bytes(info.id) + text_bytes(info.agent_type) + text_bytes(info.project_path) +
         text_bytes(info.project_name) + text_bytes(info.session_file) + text_bytes(info.model_name) +
         text_bytes(info.version) + text_bytes(info.git_branch) + text_bytes(info.summary) +
         text_bytes(info.first_prompt) + text_bytes(info.last_prompt);
}

// The lock is held while the clear functions run, so none of them may register or clear caches:
// std::mutex is not recursive.
void clear_summary_caches() {
  std::lock_guard lock(registry_mutex());
  for (auto clear : registry()) clear();
}

void register_summary_cache(void (*clear)()) {
  std::lock_guard lock(registry_mutex());
  registry().push_back(clear);
}

}  // namespace tessary::agent_tracker
