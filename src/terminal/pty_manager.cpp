/*
 * Keeps open sessions in a map by id and passes each call on to the session's PtySession. Creation
 * reserves a slot under the lock, prepares the environment and spawns the shell without it, then
 * locks again to insert the result. Later calls copy a shared pointer out of the map and work on
 * that, so a session removed meanwhile stays valid for them. Closing takes the entry out first and
 * ends the shell afterwards.
 */
#include "terminal/pty_manager.hpp"

#include <spdlog/spdlog.h>

#include "common/clock.hpp"
#include "common/ids.hpp"
#include "terminal/agent_detect.hpp"
#include "terminal/pty_spawn.hpp"
#include "terminal/session_environment.hpp"
#include "terminal/shell_integration.hpp"

namespace tessary::terminal {
namespace {

constexpr auto kShutdownWait = std::chrono::seconds(3);

std::string session_not_found(const std::string& session_id) { return "Session " + session_id + " not found"; }

// Installs the zsh start-up file; nothing when it cannot (the session then starts without it).
std::optional<std::string> prepare_zsh_integration() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  auto folder = install_zsh_integration(home);
  if (!folder) {
    spdlog::warn("Failed to write the zsh integration: {}", folder.error());
    return std::nullopt;
  }
  return folder->string();
}

}  // namespace

// detect_agent dereferences the table unchecked, so it must not be null.
PtyManager::PtyManager(std::shared_ptr<const ProcessTable> process_table)
    : process_table_(std::move(process_table)) {}

// Each close() may sleep up to 200 ms (four pauses of 50 ms), one session after another, so twelve
// shells that ignore the hangup take about 2.4 s before the wait for the threads begins.
PtyManager::~PtyManager() {
  std::unordered_map<std::string, std::shared_ptr<PtySession>> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (auto& [id, session] : sessions) session->close();
  // The tracker also counts threads of sessions that close_session removed earlier. A thread that
  // outlasts the wait holds its own references to session and tracker, so both outlive the
  // manager.
  tracker_->wait_all_finished(kShutdownWait);
}

void PtyManager::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::shared_ptr<PtySession> PtyManager::find(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : it->second;
}

Result<TerminalSessionInfo> PtyManager::create_session(const std::optional<std::string>& shell,
                                                       const std::optional<std::string>& cwd,
                                                       const std::optional<std::string>& name,
                                                       const ExtraVariables& extra) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    // Creations under way count too: with 10 open and 2 starting, 10 + 2 reaches 12 and the next
    // is refused, where the map's size alone would let it through.
    if (sessions_.size() + starting_ >= kMaxSessions) {
      return fail("Maximum " + std::to_string(kMaxSessions) + " terminal sessions reached");
    }
    ++starting_;
    sink = sink_;
  }
  auto session = start_session(shell, cwd, name, extra, std::move(sink));
  std::lock_guard lock(mutex_);
  // Gives the reserved slot back on success and failure alike, under the same lock as the
  // insertion, so no other creation sees it as free in between.
  --starting_;
  if (!session) return fail(session.error());
  TerminalSessionInfo info = (*session)->info();
  // The entry stays, and counts toward the limit, after its shell exits; close_session is what
  // removes it.
  sessions_.emplace(info.id, std::move(*session));
  return info;
}

Result<std::shared_ptr<PtySession>> PtyManager::start_session(const std::optional<std::string>& shell_arg,
                                                              const std::optional<std::string>& cwd_arg,
                                                              const std::optional<std::string>& name_arg,
                                                              const ExtraVariables& extra, EventSink sink) {
  TerminalSessionInfo info;
  info.id = new_uuid_v4();
  info.shell = choose_shell(shell_arg);
  info.working_directory = choose_working_directory(cwd_arg);

  std::optional<std::string> zdotdir;
  if (wants_zsh_integration(info.shell)) zdotdir = prepare_zsh_integration();

  PtySpawnRequest request;
  request.program = info.shell;
  request.argv = {info.shell, "-l"};
  request.environment = build_session_environment(zdotdir, info.working_directory, extra);
  // Only the spawn request gets this directory; the session's info keeps the one chosen above.
  request.directory = start_directory(info.working_directory, request.environment);

  auto spawned = spawn_in_pty(request);
  if (!spawned) {
    const char* what = spawned.error().stage == PtySpawnStage::open_pty ? "Failed to open PTY: " : "Failed to spawn shell: ";
    return fail(what + spawned.error().text);
  }
  info.shell_pid = static_cast<std::uint32_t>(spawned->process->pid());
  info.name = choose_session_name(name_arg, info.shell);
  info.status = "running";
  info.created_at = now_ms();

  auto session = std::make_shared<PtySession>(std::move(info), std::move(spawned->master),
                                              std::move(spawned->process), std::move(sink), tracker_);
  // The I/O thread takes shared_from_this(), so a shared pointer must already own the session.
  // Events can reach the sink from here on, before create_session has returned the id.
  if (auto started = session->start(); !started) {
    return fail("Failed to get PTY reader: " + started.error());
  }
  return session;
}

Status PtyManager::write_to_session(const std::string& session_id, std::string_view data) {
  auto session = find(session_id);
  if (!session) return fail(session_not_found(session_id));
  return session->write(data);
}

Status PtyManager::resize_session(const std::string& session_id, std::uint16_t cols, std::uint16_t rows) {
  auto session = find(session_id);
  if (!session) return fail(session_not_found(session_id));
  return session->resize(cols, rows);
}

void PtyManager::close_session(const std::string& session_id) {
  std::shared_ptr<PtySession> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return;
    session = std::move(it->second);
    // With the entry gone before close() starts, a second call for the same id returns at once.
    sessions_.erase(it);
  }
  session->close();
}

std::optional<DetectedAgent> PtyManager::detect_agent(const std::string& session_id) const {
  auto session = find(session_id);
  if (!session) return std::nullopt;
  auto pid = session->live_shell_pid();
  if (!pid) return std::nullopt;
  return detect_agent_in_children(*pid, *process_table_);
}

std::vector<TerminalSessionInfo> PtyManager::get_sessions() const {
  // Pointers are copied under the lock and queried after it; the order is the hash map's, so
  // callers cannot rely on it.
  std::vector<std::shared_ptr<PtySession>> sessions;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, session] : sessions_) sessions.push_back(session);
  }
  std::vector<TerminalSessionInfo> infos;
  infos.reserve(sessions.size());
  for (const auto& session : sessions) infos.push_back(session->info());
  return infos;
}

PtyManager& pty_manager() {
  // Never destroyed: the shells end with the process.
  static PtyManager* const manager = new PtyManager();
  return *manager;
}

}  // namespace tessary::terminal
