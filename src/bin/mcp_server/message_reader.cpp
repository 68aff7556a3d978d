/*
 * Cuts the bytes of a file descriptor into messages and parses their JSON. next() takes text
 * through read_line and read_exactly, which drain one shared buffer and call fill() when it is
 * empty, so bytes read past one message stay for the following one. A message is either a
 * Content-Length header block with a body of that many bytes, or one line that starts with a
 * brace. End of input between messages gives an empty optional; a body cut short is an error.
 */
#include "bin/mcp_server/message_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace tessary::mcp {
namespace {

constexpr std::string_view kContentLength = "Content-Length:";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string too_large() { return "message larger than " + std::to_string(kMaxMessageBytes) + " bytes"; }

}  // namespace

// The result points into `text` and copies nothing; next() relies on that to find where the body
// starts inside its line.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

Result<std::size_t> parse_content_length(std::string_view value) {
  std::string_view digits = trim(value);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid Content-Length: \"" + std::string(trim(value)) + "\"");
  std::size_t result = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid Content-Length: \"" + std::string(trim(value)) + "\"");
    auto digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, so the result cannot wrap: with a 64-bit size_t,
    // 1844674407370955161 followed by 5 is the maximum and passes, followed by 6 is refused.
    if (result > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
      return fail("invalid Content-Length: \"" + std::string(trim(value)) + "\"");
    }
    result = result * 10 + digit;
  }
  return result;
}

// Resets both indexes, so it may only be called when begin_ == end_, or unread bytes are lost.
// False means end of input, and at_end_ makes that permanent.
Result<bool> MessageReader::fill() {
  if (at_end_) return false;
  begin_ = 0;
  end_ = 0;
  while (true) {
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    return fail(std::strerror(errno));
  }
}

// The line keeps its '\n', so an empty string can only mean end of input; a blank line holds at
// least "\n". A last line without a newline is returned as it stands.
Result<std::string> MessageReader::read_line() {
  std::string line;
  while (true) {
    if (begin_ == end_) {
      auto more = fill();
      if (!more) return fail(more.error());
      if (!*more) return line;
    }
    const char* start = buffer_ + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - start) + 1 : end_ - begin_;
    if (line.size() + take > kMaxMessageBytes + 2) return fail(too_large());  // room for "\r\n"
    line.append(start, take);
    begin_ += take;
    if (newline != nullptr) return line;
  }
}

Result<std::string> MessageReader::read_exactly(std::size_t count) {
  std::string body;
  body.reserve(count);
  while (body.size() < count) {
    if (begin_ == end_) {
      auto more = fill();
      if (!more) return fail(more.error());
      if (!*more) {
        return fail("unexpected end of input: message body has " + std::to_string(body.size()) + " of " +
                    std::to_string(count) + " bytes");
      }
    }
    std::size_t take = std::min(count - body.size(), end_ - begin_);
    body.append(buffer_ + begin_, take);
    begin_ += take;
  }
  return body;
}

Result<std::optional<IncomingMessage>> MessageReader::next() {
  while (true) {
    auto line = read_line();
    if (!line) return fail(line.error());
    if (line->empty()) return std::nullopt;
    std::string_view trimmed = trim(*line);
    if (trimmed.empty()) continue;

    if (trimmed.starts_with(kContentLength)) {
      auto length = parse_content_length(trimmed.substr(kContentLength.size()));
      if (!length) return fail(length.error());
      // Must come before read_exactly, which reserves the whole length before any of the body
      // arrives.
      if (*length > kMaxMessageBytes) return fail(too_large());
      // Other header lines are skipped; the end of input counts as the blank line.
      while (true) {
        auto header = read_line();
        if (!header) return fail(header.error());
        if (header->empty() || trim(*header).empty()) break;
      }
      auto body = read_exactly(*length);
      if (!body) return fail(body.error());
      return IncomingMessage{Framing::header, std::move(*body)};
    }
    if (trimmed.front() == '{') {
      // read_line lets two more bytes through for the line ending, and a line without one can fill
      // them with text.
      if (trimmed.size() > kMaxMessageBytes) return fail(too_large());
      // The line becomes the body where it stands.
      const auto start = static_cast<std::size_t>(trimmed.data() - line->data());
      line->resize(start + trimmed.size());
      line->erase(0, start);
      return IncomingMessage{Framing::line, std::move(*line)};
    }
    // Anything else (log noise, a stray word) is not ours to answer.
  }
}

namespace {

constexpr int kMaxNestingDepth = 512;

struct TooDeep {};

}  // namespace

nlohmann::json parse_message(std::string_view body) {
  try {
    return nlohmann::json::parse(
        body,
        [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // Throwing ends the parse at once, where returning false would only drop the value and
          // read on. The caller gets the same discarded value as for a syntax error.
          if (depth > kMaxNestingDepth) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
}

}  // namespace tessary::mcp
