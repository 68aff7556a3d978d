/*
 * Writes a list of snippet variables as JSON text and reads such text back. Reading works with one
 * cursor, pos_: read() walks the array, read_element() takes each element, and read_value_span()
 * cuts out single values for the JSON parser. The first failure ends the whole read, and its
 * message takes line and column from where the cursor stands at that moment, so moving the cursor
 * earlier or later changes the error text. variables_from_column() drops that message and gives no
 * list.
 */
#include "db/models/snippet_variables.hpp"

#include <algorithm>
#include <array>

namespace tessary::models {
namespace {

// Reads a stored variable list straight from its text, in text order, so that a key repeated
// within one element is caught and every message can say where the reading stopped. Values of
// known fields and whole elements in other forms are read by the shared record reader.
class StoredListReader {
 public:
  // Holds a view of the text, which must outlive the reader. The cursor is not reset, so one
  // reader serves one read().
  explicit StoredListReader(std::string_view text) : text_(text) {}

  Result<std::vector<SnippetVariable>> read() {
    std::vector<SnippetVariable> list;
    skip_whitespace();
    if (at_end()) return fail_here("EOF while parsing a value");
    if (text_[pos_] != '[') {
      const std::size_t start = pos_;
      auto value = read_value_span();
      if (!value) return fail(std::move(value.error()));
      // A map is refused at its opening brace; a scalar once it has been read.
      if (value->is_object()) pos_ = start + 1;
      // For {"a":1} the message says column 1, for true it says column 4.
      return fail_here(invalid_type(*value, "a sequence"));
    }
    ++pos_;
    skip_whitespace();
    if (peek(']')) {
      ++pos_;
    } else {
      while (true) {
        auto element = read_element();
        if (!element) return fail(std::move(element.error()));
        list.push_back(std::move(*element));
        skip_whitespace();
        if (peek(',')) {
          ++pos_;
          // A trailing comma is refused: for "[1,]" the next pass would find an empty value before
          // the bracket, which does not parse.
          skip_whitespace();
          continue;
        }
        if (peek(']')) {
          ++pos_;
          break;
        }
        return fail_here("expected `,` or `]`");
      }
    }
    skip_whitespace();
    if (!at_end()) return fail_here("trailing characters");
    return list;
  }

 private:
  Result<SnippetVariable> read_element() {
    if (peek('{')) return read_object_element();
    auto value = read_value_span();
    if (!value) return fail(std::move(value.error()));
    // The element has been passed by now, so an error here points just behind it.
    auto element = read_record<SnippetVariable>(*value);
    if (!element) return fail_here(element.error());
    return element;
  }

  Result<SnippetVariable> read_object_element() {
    constexpr auto fields = RecordTraits<SnippetVariable>::fields();
    SnippetVariable variable;
    std::array<bool, field_count<SnippetVariable>()> seen{};
    ++pos_;  // '{'
    skip_whitespace();
    bool first = true;
    while (!peek('}')) {
      if (!first) {
        if (!peek(',')) return fail_here("expected `,` or `}`");
        ++pos_;
        skip_whitespace();
      }
      first = false;
      if (!peek('"')) return fail_here("key must be a string");
      auto key = read_value_span();
      if (!key) return fail(std::move(key.error()));
      // This refers into key, which has to stay alive as long as name is used.
      const std::string& name = key->get_ref<const std::string&>();
      std::optional<std::size_t> field_index;
      detail::for_each_field(fields, [&](auto index, const auto& spec) {
        if (spec.key == name) field_index = index;
      });
      // Checked before the value is read, so the error points just behind the repeated key.
      // Unknown keys may repeat; their values must still be valid JSON but are then dropped.
      if (field_index && seen[*field_index]) return fail_here(duplicate_field(name));
      skip_whitespace();
      if (!peek(':')) return fail_here("expected `:`");
      ++pos_;
      skip_whitespace();
      auto value = read_value_span();
      if (!value) return fail(std::move(value.error()));
      if (field_index) {
        seen[*field_index] = true;
        Status status;
        // The field number is known only at run time while each member has its own type, so all
        // fields are visited and the matching one is filled.
        detail::for_each_field(fields, [&](auto index, const auto& spec) {
          if (index == *field_index) status = detail::read_field_value(*value, variable.*(spec.member));
        });
        if (!status) return fail_here(status.error());
      }
      skip_whitespace();
    }
    ++pos_;  // '}'
    Status missing;
    detail::for_each_field(fields, [&](auto index, const auto& spec) {
      using Member = typename std::remove_cvref_t<decltype(spec)>::member_type;
      // Keeps the first missing field in field order; later ones do not replace it.
      if (missing && !seen[index] && detail::is_required_member<Member>()) missing = fail(missing_field(spec.key));
    });
    if (!missing) return fail_here(missing.error());
    return variable;
  }

  // Moves past one JSON value and parses its text.
  Result<Json> read_value_span() {
    const std::size_t start = pos_;
    if (!skip_value()) return fail_here("EOF while parsing a value");
    // Exceptions are off, so bad text comes back as a discarded value.
    Json value = Json::parse(text_.substr(start, pos_ - start), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return fail_here("invalid JSON value");
    return value;
  }

  bool skip_value() {
    if (at_end()) return false;
    const char first = text_[pos_];
    if (first == '"') return skip_string();
    // Both bracket kinds share one depth count, so a mismatch such as "[}" ends the span here and
    // is left for the parser to refuse. Strings are skipped whole, so brackets inside them do not
    // count.
    if (first == '{' || first == '[') {
      int depth = 0;
      while (!at_end()) {
        const char c = text_[pos_];
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++pos_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    while (!at_end() && std::string_view(",]} \t\r\n").find(text_[pos_]) == std::string_view::npos) ++pos_;
    return true;
  }

  bool skip_string() {
    for (++pos_; !at_end(); ++pos_) {
      // Steps over the escaped character, so \" does not end the string.
      if (text_[pos_] == '\\') {
        ++pos_;
      } else if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  void skip_whitespace() {
    while (!at_end() && std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) ++pos_;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  bool peek(char c) const { return !at_end() && text_[pos_] == c; }

  // The message and where the reading stopped: the line, and the bytes read on that line.
  std::unexpected<std::string> fail_here(std::string message) const {
    const std::size_t end = std::min(pos_, text_.size());
    const std::string_view read = text_.substr(0, end);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    const std::size_t line_start = read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
    message += " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
    return fail(std::move(message));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string variables_to_column_text(const std::vector<SnippetVariable>& variables) { return to_json_text(variables); }

Result<std::vector<SnippetVariable>> read_stored_variables(std::string_view text) {
  return StoredListReader(text).read();
}

std::optional<std::vector<SnippetVariable>> variables_from_column(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  auto list = read_stored_variables(*column);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace tessary::models
