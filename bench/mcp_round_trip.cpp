// Round trips to tessary-mcp, side by side with a minimal server on the MCP TypeScript SDK
// (bench/mcp-reference) answering the same requests from the same database of 1,000 schedules.
// TESSARY_BENCH_REQUESTS (default 10,000) requests are sent one after the other, taking ping,
// tools/list and list_schedules in turn; each goes to the reference and to tessary-mcp in both
// framings. Reported per kind and contender: the 50th and 99th percentile round trip in
// microseconds, and for tessary-mcp how many times faster its median is than the reference's
// ("x_reference", above 1 when tessary-mcp is faster), and each server's CPU time per request
// (user + system, from /proc, all kinds together). TESSARY_BENCH_MCP_BEFORE=<binary> adds another
// tessary-mcp (an earlier build) as "before" and "before_header", for a before/after table from one
// run.
// The reference speaks only the line framing (the SDK's stdio transport).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/data_paths.hpp"
#include "common/log.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"

extern char** environ;

namespace {

enum class Side { tessary, reference, before };
enum class Framing { line, header };

constexpr int kSchedules = 1000;

int request_count() {
  const char* value = std::getenv("TESSARY_BENCH_REQUESTS");
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 10000;
}

// A temporary home with a migrated database holding kSchedules schedules of the local owner.
const std::filesystem::path& bench_home() {
  static const std::filesystem::path root = [] {
    tessary::install_silent_logger();
    std::string pattern = (std::filesystem::temp_directory_path() / "tessary-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "home");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    auto data = tessary::ensure_app_data_dir();
    auto db = tessary::db::open_connection(*data / tessary::kDatabaseFileName);
    if (!db || !tessary::db::run_migrations(*db)) throw std::runtime_error("cannot make the database");
    auto filled = db->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kSchedules) +
        ") INSERT INTO scheduled_commands (id, name, command, working_directory, cron_expression, owner_id, "
        "created_at, updated_at, next_run_at, timezone, env_vars) SELECT 'sched-' || printf('%08d', i), "
        "'Schedule ' || i, 'cd ~/project && make test-' || i, '~/project', '*/5 * * * *', 'LOCAL_ANONYMOUS', "
        "1700000000000 + i, 1700000000000 + i, 1800000000000 + i, 'Europe/Berlin', '{\"CI\":\"1\"}' FROM n");
    if (!filled) throw std::runtime_error(filled.error());
    std::atexit([] { std::filesystem::remove_all(root); });
    return dir;
  }();
  return root;
}

class ServerProcess {
 public:
  explicit ServerProcess(Side side) {
    bench_home();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string script = std::string(TESSARY_BENCH_DIR) + "/mcp-reference/server.mjs";
    std::vector<char*> argv;
    if (side == Side::tessary) {
      argv = {const_cast<char*>(TESSARY_MCP_BIN), nullptr};
    } else if (side == Side::before) {
      argv = {std::getenv("TESSARY_BENCH_MCP_BEFORE"), nullptr};
    } else {
      argv = {const_cast<char*>("node"), script.data(), nullptr};
    }
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the server");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    round_trip(wire(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
                    Framing::line),
               Framing::line);
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n");
  }
  ~ServerProcess() {
    ::close(in_);
    ::close(out_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // User + system CPU seconds the server has used so far.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // A request's bytes on the wire in `framing`; made before the clock starts, as a client would
  // have them ready.
  static std::string wire(const std::string& body, Framing framing) {
    if (framing == Framing::line) return body + "\n";
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Sends one request's bytes and reads its whole reply; returns the reply's size in bytes.
  // Neither framing copies or moves the reply on this side, nor makes a string of its header:
  // the time measured is the servers'.
  std::size_t round_trip(const std::string& request_bytes, Framing framing) {
    send(request_bytes);
    if (framing == Framing::line) return read_line();
    std::size_t blank;
    while ((blank = buffer_.find("\r\n\r\n", scanned_)) == std::string::npos) {
      scanned_ = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
      fill();
    }
    std::size_t length = 0;
    const char* digits = buffer_.data() + 16;  // after "Content-Length: "
    if (std::from_chars(digits, buffer_.data() + blank, length).ptr != buffer_.data() + blank) {
      throw std::runtime_error("not a reply header: " + buffer_.substr(0, blank));
    }
    const std::size_t end = blank + 4 + length;
    while (buffer_.size() < end) fill();
    consume(end);
    return length;
  }

 private:
  void send(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::write(in_, bytes.data() + written, bytes.size() - written);
      if (n <= 0) throw std::runtime_error("server closed its input");
      written += static_cast<std::size_t>(n);
    }
  }
  void fill() {
    char chunk[1 << 16];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("server closed its output");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  // Reads up to a line feed; returns the line's length.
  std::size_t read_line() {
    std::size_t newline;
    while ((newline = buffer_.find('\n', scanned_)) == std::string::npos) {
      scanned_ = buffer_.size();
      fill();
    }
    consume(newline + 1);
    return newline;
  }
  // Drops the first `count` bytes read (usually all of them: a reply is read to its end).
  void consume(std::size_t count) {
    if (count == buffer_.size()) {
      buffer_.clear();
    } else {
      buffer_.erase(0, count);
    }
    scanned_ = 0;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

std::string request_for(const std::string& method, int id) {
  std::string prefix = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
  if (method == "list_schedules") {
    return prefix + R"("method":"tools/call","params":{"name":"list_schedules","arguments":{}}})";
  }
  return prefix + R"("method":")" + method + R"("})";
}

const std::vector<std::string>& request_kinds() {
  static const std::vector<std::string> kinds{"ping", "tools/list", "list_schedules"};
  return kinds;
}

std::string counter_name(const std::string& kind) { return kind == "tools/list" ? "tools_list" : kind; }

struct Contender {
  const char* name;
  Side side;
  Framing framing;
};

constexpr Contender kContenders[] = {
    {"reference", Side::reference, Framing::line},
    {"line", Side::tessary, Framing::line},
    {"header", Side::tessary, Framing::header},
};

// The contenders of this run: with TESSARY_BENCH_MCP_BEFORE naming another tessary-mcp binary
// (an earlier build), that one too, in both framings.
std::vector<Contender> contenders() {
  std::vector<Contender> all(std::begin(kContenders), std::end(kContenders));
  const char* before = std::getenv("TESSARY_BENCH_MCP_BEFORE");
  if (before != nullptr && *before != '\0') {
    all.push_back({"before", Side::before, Framing::line});
    all.push_back({"before_header", Side::before, Framing::header});
  }
  return all;
}

// Every order of `count` contenders. A round follows one of them, each in turn: a server's answer
// depends on what ran just before it (a server woken after a pause of more than a few tenths of
// a millisecond answers 100-200 us later than one asked again at once, its processor having gone
// idle meanwhile; the one before may still be finishing on another processor), so each contender
// must follow each other one, and stand at each place, equally often.
std::vector<std::vector<std::size_t>> all_orders(std::size_t count) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::vector<std::size_t>> orders;
  do {
    orders.push_back(order);
  } while (std::next_permutation(order.begin(), order.end()));
  return orders;
}

// TESSARY_BENCH_REQUESTS requests, taking ping, tools/list and list_schedules in turn; each one
// goes to every contender before the next is sent, so all of them meet the same machine load, and
// each kind meets every order of the contenders equally often.
void side_by_side(benchmark::State& state) {
  const std::vector<Contender> all = contenders();
  const auto orders = all_orders(all.size());
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (const auto& contender : all) servers.push_back(std::make_unique<ServerProcess>(contender.side));
  const int requests = request_count();
  const auto& kinds = request_kinds();
  std::map<std::string, std::vector<double>> micros;  // by contender and kind
  std::vector<double> cpu_before(servers.size());
  for (auto _ : state) {
    for (int i = -30; i < requests; ++i) {  // the first 30 warm up
      const auto round = static_cast<std::size_t>(i + 30);
      const std::string& kind = kinds[round % kinds.size()];
      const std::string body = request_for(kind, 1000 + i);
      for (const std::size_t c : orders[(round / kinds.size()) % orders.size()]) {
        const std::string request_bytes = ServerProcess::wire(body, all[c].framing);
        auto start = std::chrono::steady_clock::now();
        servers[c]->round_trip(request_bytes, all[c].framing);
        auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (i >= 0) micros[std::string(all[c].name) + "/" + kind].push_back(elapsed);
      }
      if (i == -1) {
        for (std::size_t c = 0; c < servers.size(); ++c) cpu_before[c] = servers[c]->cpu_seconds();
      }
    }
  }
  for (std::size_t c = 0; c < servers.size(); ++c) {
    state.counters[std::string(all[c].name) + ".cpu_us_per_request"] =
        (servers[c]->cpu_seconds() - cpu_before[c]) * 1e6 / requests;
  }
  state.counters["requests"] = requests;
  auto percentile = [&](const std::string& key, double p) {
    auto& samples = micros[key];
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
  };
  for (const auto& kind : kinds) {
    double reference_median = percentile("reference/" + kind, 0.5);
    for (const auto& contender : all) {
      std::string key = std::string(contender.name) + "/" + kind;
      std::string counter = counter_name(kind) + "." + contender.name;
      state.counters[counter + ".p50_us"] = percentile(key, 0.5);
      state.counters[counter + ".p99_us"] = percentile(key, 0.99);
      if (contender.side != Side::reference)
        state.counters[counter + ".x_reference"] = reference_median / percentile(key, 0.5);
    }
  }
}

BENCHMARK(side_by_side)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
