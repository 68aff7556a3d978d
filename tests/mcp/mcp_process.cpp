/*
 * Runs the server as a child process with its three standard streams on pipes, and prepares the
 * database and tool messages that tests use with it. Output gathers in pending_, and read_line and
 * read_bytes cut from its front, so bytes that arrive early wait for the next call. Standard error
 * gathers in errors_ and is quoted when a read fails. Calling finish closes the input, so nothing
 * can be sent after it.
 */
#include "mcp/mcp_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "common/data_paths.hpp"
#include "common/log.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"

extern char** environ;

namespace tessary::testing {
namespace {

// Close-on-exec keeps the parent's ends out of the child. If the child held the write end of its
// own input, closing in_ would never give it end of input. The copies made by dup2 do not carry
// the flag.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// The -1 marks the stream as closed, so closing twice does no harm and others can test for it.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

McpProcess::McpProcess(std::optional<std::uint64_t> address_space_kib) {
  // A server that exits early must fail the test, not kill it with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  int rc = 0;
  if (address_space_kib) {
    // The shell sets the limit and becomes the server.
    const std::string script = "ulimit -v " + std::to_string(*address_space_kib) + " && exec \"$0\"";
    // The argument after the script becomes $0, so the path needs no quoting inside the script.
    // Since exec keeps the process id, pid_ is the server and not a shell around it.
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(TESSARY_MCP_BIN), nullptr};
    rc = ::posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv, environ);
  } else {
    char* argv[] = {const_cast<char*>(TESSARY_MCP_BIN), nullptr};
    rc = ::posix_spawn(&pid_, TESSARY_MCP_BIN, &actions, nullptr, argv, environ);
  }
  // The parent then drops its copies of the child's ends; with a write end still open here, reads
  // would never see end of output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start tessary-mcp");
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

// After a successful finish pid_ is -1, so a process already reaped is not signalled again.
McpProcess::~McpProcess() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void McpProcess::send(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size() && in_ >= 0) {
    ssize_t n = ::write(in_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the server has gone; the reads will tell
    written += static_cast<std::size_t>(n);
  }
}

void McpProcess::close_input() { close_fd(in_); }

// Writes copies of the message without reading any reply, until max_bytes are taken, the pipe
// stays full for the quiet time or the write fails. Returns the bytes accepted, which can pass
// max_bytes by less than one message.
std::size_t McpProcess::flood(const std::string& message, std::size_t max_bytes, std::chrono::milliseconds quiet) {
  const int flags = ::fcntl(in_, F_GETFL);
  ::fcntl(in_, F_SETFL, flags | O_NONBLOCK);
  std::size_t total = 0;
  std::size_t offset = 0;  // into the message being written
  auto last_progress = std::chrono::steady_clock::now();
  while (total < max_bytes && std::chrono::steady_clock::now() - last_progress < quiet) {
    ssize_t n = ::write(in_, message.data() + offset, message.size() - offset);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      // Continues a message cut short by a partial write: with 10 bytes of which 4 were taken the
      // offset is 4, and after the other 6 it is 0 again.
      offset = (offset + static_cast<std::size_t>(n)) % message.size();
      last_progress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    // Waits at most 20 ms so that the quiet time is checked again soon.
    pollfd fd{in_, POLLOUT, 0};
    ::poll(&fd, 1, 20);
  }
  ::fcntl(in_, F_SETFL, flags);
  return total;
}

void McpProcess::signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

// Returns true only when new output has arrived; error text alone is stored and the wait goes on.
// False means the deadline, a failure or the end of output.
bool McpProcess::read_some(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int ready = ::poll(fds, err_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[65536];
    // Draining this here keeps the server from blocking on a full error pipe. A hang-up can come
    // without readable data, and the read then returns 0 and closes our end.
    if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      ssize_t n = ::read(err_, buffer, sizeof buffer);
      if (n <= 0)
        close_fd(err_);
      else
        errors_.append(buffer, static_cast<std::size_t>(n));
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }
}

std::string McpProcess::read_bytes(std::size_t count, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (pending_.size() < count) {
    if (!read_some(deadline)) {
      ADD_FAILURE() << "tessary-mcp sent " << pending_.size() << " of " << count << " expected bytes: " << pending_
                    << "\nstderr: " << errors_;
      return std::exchange(pending_, {});
    }
  }
  std::string bytes = pending_.substr(0, count);
  pending_.erase(0, count);
  return bytes;
}

std::string McpProcess::read_line(std::chrono::milliseconds limit) {
  // One deadline for the whole call, so a slow trickle of bytes cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (auto newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (!read_some(deadline)) {
      ADD_FAILURE() << "no reply line from tessary-mcp; got: " << pending_ << "\nstderr: " << errors_;
      // Valid JSON, so a caller that parses the line gets past the parse and the failure above is
      // what gets reported.
      return "null";
    }
  }
}

std::string McpProcess::exchange(const std::string& body, McpFraming framing) {
  if (framing == McpFraming::line) {
    send(body + "\n");
    return read_line();
  }
  send("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string header = read_line();
  constexpr std::string_view kName = "Content-Length: ";
  // Only the newline is removed by read_line, so a proper header still ends in a carriage return
  // and the blank line is a lone one.
  if (!header.starts_with(kName) || !header.ends_with('\r') || read_line() != "\r") {
    ADD_FAILURE() << "not a header block before the reply: " << header;
    return "null";
  }
  // The number ends at the carriage return: "36\r" gives 36.
  return read_bytes(std::stoul(header.substr(kName.size())));
}

// The order matters: end of input lets the server stop, both outputs are drained so it cannot
// block on them, and only then is it reaped. All steps share one deadline.
McpProcess::Ending McpProcess::finish(std::chrono::milliseconds limit) {
  close_input();
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_some(deadline)) {
  }
  while (err_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{err_, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n <= 0)
      close_fd(err_);
    else
      errors_.append(buffer, static_cast<std::size_t>(n));
  }
  Ending ending;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A server killed by a signal has no exit code, so the default of Ending stays.
      if (WIFEXITED(status)) ending.exit_code = WEXITSTATUS(status);
      break;
    }
    ::usleep(10000);
  }
  if (pid_ > 0) ADD_FAILURE() << "tessary-mcp did not exit";
  ending.rest_of_output = std::exchange(pending_, {});
  ending.error_output = errors_;
  return ending;
}

std::filesystem::path create_app_database() {
  install_silent_logger();
  auto dir = ensure_app_data_dir();
  if (!dir) throw std::runtime_error(dir.error());
  auto file = *dir / kDatabaseFileName;
  auto db = db::open_connection(file);
  if (!db) throw std::runtime_error(db.error());
  if (auto migrated = db::run_migrations(*db); !migrated) throw std::runtime_error(migrated.error());
  return file;
}

sqlite::Database open_app_database() {
  auto file = database_path();
  auto db = db::open_connection(*file, false);
  if (!db) throw std::runtime_error(db.error());
  return std::move(*db);
}

// Throws for a protocol error, which has no result. A successful call leaves out isError and its
// text is JSON; the text of a failure is plain words and is not parsed.
ToolReply tool_reply(const Json& envelope) {
  ToolReply reply;
  const Json& result = envelope.at("result");
  reply.is_error = result.value("isError", false);
  reply.text = result.at("content").at(0).at("text").get<std::string>();
  if (!reply.is_error) reply.value = Json::parse(reply.text);
  return reply;
}

Json tool_call(int id, const std::string& name, const Json& arguments) {
  return Json{
      {"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}};
}

}  // namespace tessary::testing
