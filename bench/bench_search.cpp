// Queries: 0 the empty query (browse mode, every snippet), 1 one keyword, 2 two keywords,
// 3 a keyword found nowhere (the worst case: every snippet is scanned).
// Keyword search over generated libraries of 1,000, 10,000 and 100,000 snippets: the live
// snapshot search against the plain reference that reads the database on every call. Each
// repetition is one query, so the p50 and p99 aggregates are per-query latencies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "commands/search.hpp"
#include "commands/search_reference.hpp"
#include "commands/user_context.hpp"
#include "common/log.hpp"
#include "db/connection.hpp"

namespace {

using namespace tessary;

// Fills a temporary database with three libraries of random snippets and times single queries
// against one of them. Each library has its own owner, so a benchmark picks its size by switching
// the current user, and the data is built only once. These word lists also decide what the queries
// find: docker, kubectl and logs must stay in them, and kubernetes-upgrade must stay out.
const std::vector<std::string> kVerbs = {"deploy", "restart", "tail", "list", "build", "clean", "sync", "backup",
                                         "inspect", "rotate", "migrate", "scale", "grep", "watch", "export"};
const std::vector<std::string> kNouns = {"service", "logs", "pods", "images", "cache", "database", "branch",
                                         "certificates", "volumes", "queue", "cluster", "release", "config", "metrics"};
const std::vector<std::string> kTools = {"kubectl", "docker", "git", "npm", "psql", "aws", "terraform", "ssh",
                                         "rsync", "journalctl", "systemctl", "helm", "cargo", "make", "ffmpeg"};
const std::vector<std::string> kFlags = {"-f", "--all", "-n prod", "--since 1h", "-v", "--dry-run", "-o json",
                                         "--force", "-it", "--rm", "| grep ERROR", "| jq .", "&& echo done"};

std::string pick(std::mt19937& random, const std::vector<std::string>& words) { return words[random() % words.size()]; }

void generate_library(const std::string& owner, int count, std::mt19937& random) {
  // Everything below runs in one transaction. Otherwise SQLite would commit every insert on its
  // own, which is slow for 100,000 snippets.
  auto db = db::lock_database();
  (void)db->exec("BEGIN");
  for (int t = 0; t < 40; ++t) {
    auto stmt = db->prepare("INSERT INTO tags (id, name, owner_id) VALUES (?1, ?2, ?3)");
    // The number keeps the 40 tag names distinct although the nouns repeat.
    stmt->bind_all(owner + "-tag-" + std::to_string(t), pick(random, kNouns) + "-" + std::to_string(t), owner).run();
  }
  auto insert = db->prepare(
      "INSERT INTO snippets (id, title, command, notes, is_pinned, created_at, updated_at, owner_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  // The same tag may be drawn twice for a snippet; OR IGNORE drops the repeat.
  auto link = db->prepare("INSERT OR IGNORE INTO snippet_tags (snippet_id, tag_id) VALUES (?1, ?2)");
  for (int i = 0; i < count; ++i) {
    const std::string id = owner + "-snp-" + std::to_string(i);
    const std::string title = pick(random, kVerbs) + " " + pick(random, kNouns) + " " + std::to_string(i % 97);
    const std::string command = pick(random, kTools) + " " + pick(random, kVerbs) + " " + pick(random, kNouns) + " " +
                                pick(random, kFlags) + " " + pick(random, kFlags);
    const std::optional<std::string> notes =
        random() % 3 == 0 ? std::optional<std::string>("Used when the " + pick(random, kNouns) + " needs a " +
                                                       pick(random, kVerbs) + " after an incident.")
                          : std::nullopt;
    // A statement that has run must be reset before SQLite accepts new bindings.
    insert->reset();
    insert->bind_all(id, title, command, notes, random() % 50 == 0, 1700000000000LL + i, 1700000000000LL + i, owner).run();
    // The limit is drawn again on every round. The first link is certain, a second follows in two
    // of three cases and a third in one of three of those, so a snippet gets one to three draws.
    for (int t = 0; t < 1 + static_cast<int>(random() % 3); ++t) {
      link->reset();
      link->bind_all(id, owner + "-tag-" + std::to_string(random() % 40)).run();
    }
  }
  (void)db->exec("COMMIT");
}

void prepare_database() {
  static bool ready = false;
  if (ready) return;
  // Set before the work is done, but a failure below aborts the process, so no later call sees a
  // half-built database.
  ready = true;
  install_silent_logger();
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/tessary-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  if (!db::init_database_at(std::string(dir) + "/tessary.db")) std::abort();
  std::mt19937 random(42);
  // One generator runs through all three sizes, so changing their order changes the contents. The
  // owner names must match those built in use_library.
  for (int size : {1000, 10000, 100000}) generate_library("lib-" + std::to_string(size), size, random);
}

void use_library(int size) {
  prepare_database();
  (void)commands::set_current_user("lib-" + std::to_string(size), std::nullopt, std::nullopt);
}

const char* query_for(int kind) {
  switch (kind) {
    case 0: return "";
    case 1: return "docker";
    case 2: return "kubectl logs";
    default: return "kubernetes-upgrade";  // matches nothing: a scan of the whole library
  }
}

void BM_Search(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  use_library(size);
  const char* query = query_for(static_cast<int>(state.range(1)));
  (void)commands::search_snippets_json(query);  // the first call after a change builds the snapshot
  for (auto _ : state) {
    auto result = commands::search_snippets_json(query);
    benchmark::DoNotOptimize(result);
  }
}

void BM_SearchReference(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  use_library(size);
  const char* query = query_for(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto result = commands::search_snippets_reference(query);
    benchmark::DoNotOptimize(result);
  }
}

// Needs at least one value. With 200 values, p = 0.99 gives index 198, the second largest; with 10
// it gives index 9, the largest. The min keeps p = 1 inside the list.
double percentile(const std::vector<double>& values, double p) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// One iteration per repetition makes each value a single query's time. Despite its name, the count
// applies to every size.
void configure(benchmark::internal::Benchmark* bench, int repetitions_at_100k) {
  bench->ArgNames({"snippets", "query"})->Unit(benchmark::kMillisecond)->Iterations(1)->ReportAggregatesOnly(true);
  bench->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); });
  bench->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); });
  for (int size : {1000, 10000, 100000}) {
    for (int kind : {0, 1, 2, 3}) bench->Args({size, kind});
  }
  bench->Repetitions(repetitions_at_100k);
}

}  // namespace

// Three sizes by four queries are 12 cases, so this times 2,400 queries and the reference below
// 120.
BENCHMARK(BM_Search)->Apply([](auto* b) { configure(b, 200); });
BENCHMARK(BM_SearchReference)->Apply([](auto* b) { configure(b, 10); });
