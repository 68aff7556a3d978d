// The registry of open terminal sessions (at most twelve). Its lock only finds a session: the
// work on a session (spawning, writing, resizing, ending the shell, detecting its agent) runs
// outside it, so a slow or stuck session never holds up the others.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "terminal/agent_registry.hpp"
#include "terminal/process_table.hpp"
#include "terminal/pty_session.hpp"
#include "terminal/session_environment.hpp"

namespace tessary::terminal {

class PtyManager {
 public:
  static constexpr std::size_t kMaxSessions = 12;

  explicit PtyManager(std::shared_ptr<const ProcessTable> process_table = system_process_table());
  // Ends every session and waits (briefly) for their I/O threads.
  ~PtyManager();
  PtyManager(const PtyManager&) = delete;
  PtyManager& operator=(const PtyManager&) = delete;

  // Sessions created afterwards send their events here (the desktop host installs it at start).
  void set_event_sink(EventSink sink);

  // `extra` variables are set in the shell's environment (and so stay for everything it runs).
  Result<TerminalSessionInfo> create_session(const std::optional<std::string>& shell,
                                             const std::optional<std::string>& cwd,
                                             const std::optional<std::string>& name,
                                             const ExtraVariables& extra = {});
  Status write_to_session(const std::string& session_id, std::string_view data);
  Status resize_session(const std::string& session_id, std::uint16_t cols, std::uint16_t rows);
  // An unknown id is not an error.
  void close_session(const std::string& session_id);
  std::optional<DetectedAgent> detect_agent(const std::string& session_id) const;
  std::vector<TerminalSessionInfo> get_sessions() const;

 private:
  std::shared_ptr<PtySession> find(const std::string& session_id) const;
  Result<std::shared_ptr<PtySession>> start_session(const std::optional<std::string>& shell,
                                                    const std::optional<std::string>& cwd,
                                                    const std::optional<std::string>& name,
                                                    const ExtraVariables& extra, EventSink sink);

  const std::shared_ptr<const ProcessTable> process_table_;
  const std::shared_ptr<IoThreadTracker> tracker_ = std::make_shared<IoThreadTracker>();
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<PtySession>> sessions_;
  std::size_t starting_ = 0;  // creations under way, counted toward the limit
  EventSink sink_;
};

// The application's one registry, created on first use and kept until the process ends.
PtyManager& pty_manager();

}  // namespace tessary::terminal
