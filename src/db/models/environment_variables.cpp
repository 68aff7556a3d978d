/*
 * Turns a parsed JSON object into name and text pairs, stopping at the first entry that breaks a
 * rule. The two readers differ in strictness: environment names must pass is_shell_name and their
 * values are searched for NUL, while form values need only a non-empty name.
 */
#include "db/models/environment_variables.hpp"

namespace tessary::models {

bool is_shell_name(std::string_view name) {
  if (name.empty()) return false;
  // Plain ASCII ranges keep the answer independent of the locale: "_A1" passes, "1A" fails on its
  // first character.
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

Status read_json(const Json& value, EnvironmentVariables& out) {
  if (!value.is_object()) return fail(invalid_type(value, "an object of variable names to texts"));
  // Earlier entries are dropped first; after a failure `out` holds those read before the bad one.
  out.entries.clear();
  out.entries.reserve(value.size());
  for (const auto& [name, text] : value.items()) {
    // The name is quoted in the message; the value never is, as it may be a key.
    if (!is_shell_name(name)) return fail("`" + name + "` is not a shell variable name");
    if (!text.is_string()) return fail("the value of `" + name + "` is not a text");
    const auto& content = text.get_ref<const std::string&>();
    if (content.find('\0') != std::string::npos) return fail("the value of `" + name + "` holds a NUL character");
    out.entries.emplace_back(name, content);
  }
  return {};
}

Status read_json(const Json& value, VariableValues& out) {
  if (!value.is_object()) return fail(invalid_type(value, "an object of variable names to texts"));
  out.entries.clear();
  out.entries.reserve(value.size());
  for (const auto& [name, text] : value.items()) {
    if (name.empty()) return fail("a variable has an empty name");
    if (!text.is_string()) return fail("the value of `" + name + "` is not a text");
    out.entries.emplace_back(name, text.get_ref<const std::string&>());
  }
  return {};
}

}  // namespace tessary::models
