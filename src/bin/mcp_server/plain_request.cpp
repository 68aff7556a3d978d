/*
 * Scans a request's text once, left to right, and yields its method and id without building a JSON
 * value. read_plain_request drives a Scanner over the members and stops with nullopt at the first
 * thing it does not expect. The id comes back as a view into the request text, so that text must
 * outlive the result.
 */
#include "bin/mcp_server/plain_request.hpp"

namespace tessary::mcp {
namespace {

// Longer integers may not fit 64 bits, and would then be written back as floating point.
constexpr std::size_t kMaxIdDigits = 18;

// Keeps at_ within text_.size(). A scan that fails may already have moved at_ and does not put it
// back, so the caller has to give up rather than try another form.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  }
  bool take(char c) {
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool at_end() const { return at_ == text_.size(); }

  // A string of printable ASCII without escapes, quotes included.
  std::optional<std::string_view> plain_string() {
    const std::size_t start = at_;
    if (!take('"')) return std::nullopt;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return text_.substr(start, at_ - start);
      // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, so
      // below 0x20, or above 0x7E.
      if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
    }
    return std::nullopt;
  }

  // An integer without fraction or exponent, written the one way it is written back.
  std::optional<std::string_view> plain_integer() {
    const std::size_t start = at_;
    const bool negative = take('-');
    const std::size_t first_digit = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - first_digit;
    if (digits == 0 || digits > kMaxIdDigits) return std::nullopt;
    if (text_[first_digit] == '0' && (digits > 1 || negative)) return std::nullopt;  // 007 is not JSON; -0 is 0
    return text_.substr(start, at_ - start);
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The quotes are part of the comparison because plain_string returns them with the text.
std::optional<PlainRequest::Method> plain_method(std::string_view quoted) {
  if (quoted == R"("ping")") return PlainRequest::Method::ping;
  if (quoted == R"("tools/list")") return PlainRequest::Method::tools_list;
  return std::nullopt;
}

}  // namespace

std::optional<PlainRequest> read_plain_request(std::string_view body) {
  Scanner scan(body);
  scan.skip_space();
  if (!scan.take('{')) return std::nullopt;
  std::optional<std::string_view> id;
  std::optional<PlainRequest::Method> method;
  bool has_version = false;
  do {
    scan.skip_space();
    auto name = scan.plain_string();
    if (!name) return std::nullopt;
    scan.skip_space();
    if (!scan.take(':')) return std::nullopt;
    scan.skip_space();
    if (*name == R"("id")" && !id) {
      // For 12.5 or 1e3 the integer scan stops after 12 or 1; the leftover character is then
      // neither a comma nor a closing brace, so the request is refused below.
      id = scan.next_is('"') ? scan.plain_string() : scan.plain_integer();
      if (!id) return std::nullopt;
    } else if (*name == R"("method")" && !method) {
      auto value = scan.plain_string();
      if (!value) return std::nullopt;
      method = plain_method(*value);
      if (!method) return std::nullopt;
    } else if (*name == R"("jsonrpc")" && !has_version) {
      if (!scan.plain_string()) return std::nullopt;
      has_version = true;
    } else {
      return std::nullopt;  // another member, or one named twice
    }
    scan.skip_space();
  } while (scan.take(','));
  if (!scan.take('}')) return std::nullopt;
  scan.skip_space();
  if (!scan.at_end() || !id || !method) return std::nullopt;
  return PlainRequest{*method, *id};
}

}  // namespace tessary::mcp
