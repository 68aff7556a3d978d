#include "db/models/snippet_variables.hpp"

#include <algorithm>
#include <set>

namespace tessary::models {
namespace {

bool is_variable_field(std::string_view key) {
  constexpr auto fields = RecordTraits<SnippetVariable>::fields();
  bool found = false;
  detail::for_each_field(fields, [&](auto, const auto& spec) { found = found || spec.key == key; });
  return found;
}

}  // namespace

std::string variables_to_column_text(const std::vector<SnippetVariable>& variables) {
  return to_json_text(variables);
}

Result<std::vector<SnippetVariable>> read_stored_variables(std::string_view text) {
  // A parsed object keeps only the last of repeated keys, so repeats are caught while parsing:
  // one set of seen keys per open object, checked for the objects that are list elements.
  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  int depth = 0;
  std::vector<int> object_depths;
  auto watch = [&](int /*parser_depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        object_depths.push_back(depth++);
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::array_start: ++depth; break;
      case Json::parse_event_t::object_end:
        --depth;
        object_depths.pop_back();
        open_objects.pop_back();
        break;
      case Json::parse_event_t::array_end: --depth; break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        const bool is_element = !object_depths.empty() && object_depths.back() == 1;
        if (is_element && repeated.empty() && is_variable_field(key) && !open_objects.back().insert(key).second) {
          repeated = key;
        }
        break;
      }
      case Json::parse_event_t::value: break;
    }
    return true;
  };
  Json parsed = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail("invalid JSON text");
  if (!repeated.empty()) return fail(duplicate_field(repeated));
  return read_value<std::vector<SnippetVariable>>(parsed);
}

std::optional<std::vector<SnippetVariable>> variables_from_column(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  auto list = read_stored_variables(*column);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace tessary::models
