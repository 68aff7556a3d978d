// tessary-mcp: the schedule server that coding agents start and talk to over standard input and
// output. It opens the application's database (never creating it), reads the current owner once
// and serves requests until its input ends.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bin/mcp_server/command_runner.hpp"
#include "bin/mcp_server/protocol.hpp"
#include "bin/mcp_server/server_loop.hpp"
#include "common/data_paths.hpp"
#include "common/log.hpp"
#include "common/sqlite.hpp"

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kAnonymousOwner = "LOCAL_ANONYMOUS";

std::filesystem::path database_file() {
  if (auto path = tessary::database_path()) return *path;
  // Without a home directory the same relative path is used from the current directory.
  return std::filesystem::path(".local") / "share" / tessary::kAppIdentifier / tessary::kDatabaseFileName;
}

std::string read_owner(tessary::sqlite::Database& db) {
  auto select = db.prepare("SELECT user_id FROM current_user WHERE id = 1");
  if (!select) return kAnonymousOwner;
  auto row = select->step();
  if (!row || !*row || sqlite3_column_type(select->handle(), 0) != SQLITE_TEXT) return kAnonymousOwner;
  return select->column_text(0);
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "tessary-mcp: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

}  // namespace

int main() {
  // Standard output is the protocol stream: nothing may log to it.
  tessary::install_silent_logger();
  // A client that closed its end must not end the server; failed writes are dropped instead.
  ::signal(SIGPIPE, SIG_IGN);
  tessary::mcp::install_termination_handlers();

  auto path = database_file();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    die("Tessary database not found at " + path.string() + ". Please launch Tessary at least once.");
  }
  auto db = tessary::sqlite::Database::open(path, /*create=*/false);
  if (!db) die(db.error());
  if (auto busy = db->set_busy_timeout(kBusyTimeoutMs); !busy) die(busy.error());
  if (auto pragmas = db->exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"); !pragmas) die(pragmas.error());

  tessary::mcp::ServerState state{*db, read_owner(*db), {}};
  std::fprintf(stderr, "tessary-mcp v%s started (owner: %s)\n", std::string(tessary::mcp::kServerVersion).c_str(),
               state.owner.c_str());
  std::fflush(stderr);
  return tessary::mcp::serve(state, STDIN_FILENO, STDOUT_FILENO);
}
