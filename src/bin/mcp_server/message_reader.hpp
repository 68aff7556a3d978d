// Reads protocol messages from standard input in either framing: one JSON text per line, or a
// "Content-Length:" header block followed by exactly that many bytes. Only the framing is checked
// here; parsing the JSON is left to the caller, so a bad body can be answered without losing the
// stream.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace tessary::mcp {

// No line and no body may exceed this; a larger message ends the server.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

enum class Framing { line, header };

struct IncomingMessage {
  Framing framing = Framing::line;
  std::string body;  // the JSON text (a trimmed line, or the header block's body)
};

class MessageReader {
 public:
  explicit MessageReader(int fd) : fd_(fd) {}

  // The next message; none at the end of input. The error is a framing or I/O failure after
  // which the stream cannot be followed any more.
  Result<std::optional<IncomingMessage>> next();

 private:
  // One line, newline included (or the rest of the input); empty at the end of input.
  Result<std::string> read_line();
  Result<std::string> read_exactly(std::size_t count);
  Result<bool> fill();

  int fd_;
  char buffer_[8192];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

// ASCII white space trimmed from both ends.
std::string_view trim(std::string_view text);

// A message's JSON text parsed; a discarded value when it is not JSON or nests deeper than 512
// levels (copying, comparing and writing a value recurse, and a megabyte of brackets would
// otherwise exhaust the stack).
nlohmann::json parse_message(std::string_view body);

// The value of a "Content-Length:" header: digits with an optional leading "+".
Result<std::size_t> parse_content_length(std::string_view value);

}  // namespace tessary::mcp
