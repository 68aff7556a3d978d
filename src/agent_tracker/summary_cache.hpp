// An in-memory cache of what the readers make of one session file (a Claude Code log, a Codex
// rollout, ...), so that a re-scan of a large history reads only the files that changed. An
// entry is reused only while its file's identity is unchanged (path, device, inode, size, and the
// modification and status-change times in nanoseconds), so a cached answer is the answer a fresh
// read would give. Each cache is bounded by an estimate of its bytes; the least recently used
// entries go first. Thread-safe; readers look up and store outside their parallel reads.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "agent_tracker/records.hpp"

namespace tessary::agent_tracker {

// What identifies one version of a file's content without reading it.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a file from its status.
FileStamp stamp_of(const struct stat& info);
// The stamp of the file at `path` (symlinks followed); nothing when it cannot be read.
std::optional<FileStamp> stamp_file(const std::filesystem::path& path);
// The same for `relative` under the open folder `folder` (a short path walk).
std::optional<FileStamp> stamp_file_at(int folder, const char* relative);

// Process-wide switch, on by default. Off, every lookup misses and nothing is stored; the tests
// compare every answer with and without the cache through it.
void set_summary_caches_enabled(bool enabled);
bool summary_caches_enabled();

// Files read because no entry fitted, and files answered from an entry, over every cache since
// the start (what the benchmark reports for a re-scan).
struct SummaryCacheCounts {
  std::uint64_t misses = 0;
  std::uint64_t hits = 0;
};
SummaryCacheCounts summary_cache_counts();
void count_summary_cache_lookup(bool hit);

// A rough heap size of a summary, for the caches' bounds.
std::size_t approximate_bytes(const AgentSessionInfo& info);

// `Stamp` is what must be unchanged for an entry to be reused: a FileStamp, or a struct of the
// stamps of every file that feeds the value.
template <typename Value, typename Stamp = FileStamp>
class SummaryCache {
 public:
  explicit SummaryCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The value stored for exactly this version of the file.
  std::optional<Value> find(const std::string& path, const Stamp& stamp) {
    if (!summary_caches_enabled()) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = index_.find(path);
    const bool hit = found != index_.end() && found->second->stamp == stamp;
    count_summary_cache_lookup(hit);
    if (!hit) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->value;
  }

  // Whether an entry for `path` is kept, whatever its stamp: a reader that finds none can open
  // the file straight away and take its stamp from the open file.
  bool contains(const std::string& path) const {
    if (!summary_caches_enabled()) return false;
    std::lock_guard lock(mutex_);
    return index_.contains(path);
  }

  // Stores the value read from the file as it was when `stamp` was taken (replacing the entry of
  // an older version), then drops least recently used entries until the bound holds.
  void store(const std::string& path, const Stamp& stamp, Value value, std::size_t value_bytes) {
    if (!summary_caches_enabled()) return;
    const std::size_t bytes = value_bytes + 2 * path.size() + kEntryOverhead;
    if (bytes > max_bytes_) return;
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(path); found != index_.end()) erase(found);
    entries_.push_front(Entry{path, stamp, std::move(value), bytes});
    index_.emplace(entries_.front().path, entries_.begin());
    bytes_ += bytes;
    while (bytes_ > max_bytes_) erase(index_.find(entries_.back().path));
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    index_.clear();
    bytes_ = 0;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  static constexpr std::size_t kEntryOverhead = 160;

  struct Entry {
    std::string path;
    Stamp stamp;
    Value value;
    std::size_t bytes = 0;
  };
  using Position = typename std::list<Entry>::iterator;

  using Index = std::unordered_map<std::string_view, Position>;

  void erase(typename Index::iterator found) {
    const Position entry = found->second;
    bytes_ -= entry->bytes;
    index_.erase(found);
    entries_.erase(entry);
  }

  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  Index index_;  // by the path each entry holds (list entries never move)
  std::size_t bytes_ = 0;
};

// Empties every reader's cache (tests and the benchmark's cold runs).
void clear_summary_caches();

// Registers a cache's clear() for clear_summary_caches(); readers call it once for each cache.
void register_summary_cache(void (*clear)());

}  // namespace tessary::agent_tracker
