// Restoring a backup of 10,000 snippets (50 folders, 40 tags, one to three tags per snippet, a
// third with notes, a tenth with variables), as the interface hands it over: the backup's JSON
// text parsed, read into the record and imported through the router (BM_ImportDataCommand), and
// the import of the already-read record alone (BM_ImportDataCore). Each iteration starts from an
// empty library. Peak memory is the process's resident high-water mark during the iteration,
// measured after resetting it: peak_rss_MiB absolute, peak_growth_MiB above the resident size at
// the start of the iteration.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/router.hpp"
#include "commands/backup.hpp"
#include "commands/library_bindings.hpp"
#include "common/log.hpp"
#include "db/connection.hpp"

namespace {

using namespace tessary;
using app::Json;

struct BenchDatabase {
  BenchDatabase() {
    install_silent_logger();
    char dir[] = "/tmp/tessary-bench-backup-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    path = dir;
    if (!db::init_database_at(path / "tessary.db")) std::abort();
  }
  ~BenchDatabase() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

void prepare_database() { static BenchDatabase database; }

std::string make_backup_text(int snippets) {
  std::mt19937 random(7);
  Json data = {{"version", "1.0.1"}, {"exportedAt", 1700000000000LL}, {"settings", Json::object()}};
  data["folders"] = Json::array();
  data["tags"] = Json::array();
  data["snippets"] = Json::array();
  for (int f = 0; f < 50; ++f) {
    data["folders"].push_back({{"id", "folder-" + std::to_string(f)}, {"name", "Folder " + std::to_string(f)},
                               {"sortOrder", f}});
  }
  for (int t = 0; t < 40; ++t) {
    data["tags"].push_back({{"id", "tag-" + std::to_string(t)}, {"name", "tag " + std::to_string(t)},
                            {"color", t % 2 ? Json("#3366ff") : Json(nullptr)}});
  }
  for (int i = 0; i < snippets; ++i) {
    Json tags = Json::array();
    for (int t = 0; t < 1 + static_cast<int>(random() % 3); ++t) tags.push_back("tag-" + std::to_string(random() % 40));
    Json variables = nullptr;
    if (i % 10 == 0) {
      variables = {{{"name", "host"}, {"description", "target host"}, {"defaultValue", "prod-1"},
                    {"options", {"prod-1", "prod-2"}}, {"type", "text"}}};
    }
    data["snippets"].push_back(
        {{"id", "snp-" + std::to_string(i)},
         {"title", "deploy service " + std::to_string(i)},
         {"command", "kubectl -n prod rollout restart deployment/service-" + std::to_string(i) + " && kubectl get pods"},
         {"folderId", i % 5 ? Json("folder-" + std::to_string(i % 50)) : Json(nullptr)},
         {"notes", i % 3 == 0 ? Json("Run after the release is tagged; check the dashboards.") : Json(nullptr)},
         {"isPinned", i % 50 == 0},
         {"variables", variables},
         {"tagIds", tags},
         {"createdAt", 1700000000000LL + i},
         {"updatedAt", 1700000000000LL + 2 * i}});
  }
  return data.dump();
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// Resets the resident high-water mark to the current resident size.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

template <typename Run>
void measure(benchmark::State& state, Run&& run) {
  double peak = 0;
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!commands::clear_all_data()) std::abort();
    reset_peak();
    const long start = status_kib("VmRSS");
    state.ResumeTiming();
    run();
    state.PauseTiming();
    const long high = status_kib("VmHWM");
    peak = std::max(peak, high / 1024.0);
    growth = std::max(growth, (high - start) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = peak;
  state.counters["peak_growth_MiB"] = growth;
}

void BM_ImportDataCommand(benchmark::State& state) {
  prepare_database();
  const std::string text = make_backup_text(static_cast<int>(state.range(0)));
  app::Runtime runtime(1, 1);
  app::Router router(runtime);
  commands::bind_library_commands(router);
  measure(state, [&] {
    Json args = {{"importData", Json::parse(text)}};
    auto answer = router.call("import_data", std::move(args));
    if (!answer) std::abort();
    benchmark::DoNotOptimize(answer);
  });
  state.counters["backup_MiB"] = static_cast<double>(text.size()) / 1048576.0;
}

void BM_ImportDataCore(benchmark::State& state) {
  prepare_database();
  auto data = models::read_record<models::ImportData>(Json::parse(make_backup_text(static_cast<int>(state.range(0)))));
  if (!data) std::abort();
  measure(state, [&] {
    auto result = commands::import_data(*data);
    if (!result) std::abort();
    benchmark::DoNotOptimize(result);
  });
}

}  // namespace

BENCHMARK(BM_ImportDataCommand)->ArgName("snippets")->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportDataCore)->ArgName("snippets")->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
