// A real tessary-mcp for one test: started with the test's HOME and XDG_DATA_HOME, fed raw bytes,
// read back byte for byte. Every read has a time limit so a silent server fails the test instead
// of hanging it; the destructor kills and reaps the server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "common/sqlite.hpp"

namespace tessary::testing {

using Json = nlohmann::json;

enum class McpFraming { line, header };

class McpProcess {
 public:
  // `address_space_kib`: the server's address-space limit (ulimit -v), none by default.
  explicit McpProcess(std::optional<std::uint64_t> address_space_kib = std::nullopt);
  ~McpProcess();
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  void send(const std::string& bytes);
  // One JSON-RPC request on one line.
  void send_line(const Json& request) { send(request.dump() + "\n"); }
  void close_input();
  // Writes `message` over and over without blocking until the server stops reading for `quiet`
  // or `max_bytes` have gone; returns the bytes written.
  std::size_t flood(const std::string& message, std::size_t max_bytes, std::chrono::milliseconds quiet);
  pid_t pid() const { return pid_; }
  void signal(int signal_number);

  // Exactly `count` bytes of standard output (fails the test on time-out or end of output).
  std::string read_bytes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  Json read_reply(std::chrono::milliseconds limit = std::chrono::seconds(20)) { return Json::parse(read_line(limit)); }
  // Sends `body` in `framing` and reads the body of its reply in the same framing.
  std::string exchange(const std::string& body, McpFraming framing);
  // Sends a request on one line and reads its one-line reply.
  Json call(const Json& request) {
    send_line(request);
    return read_reply();
  }

  // Closes the input if still open, then collects the rest of stdout and stderr and the exit status.
  struct Ending {
    int exit_code = -1;  // -1: not a normal exit
    std::string rest_of_output;
    std::string error_output;
  };
  Ending finish(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  std::string errors_;
};

// A tessary.db made by the application's own migrations at the path tessary-mcp will look for.
std::filesystem::path create_app_database();
sqlite::Database open_app_database();

// The `text` of a tools/call reply, parsed; `is_error` tells the failure form.
struct ToolReply {
  bool is_error = false;
  std::string text;
  Json value;  // the parsed text on success
};
ToolReply tool_reply(const Json& envelope);
Json tool_call(int id, const std::string& name, const Json& arguments);

}  // namespace tessary::testing
