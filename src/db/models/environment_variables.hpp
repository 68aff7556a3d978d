// Variables a caller adds to the environment of a process it starts, as a JSON object of names to
// texts. Names must be shell names (a letter or "_", then letters, digits or "_") and values free
// of NUL, so that each makes exactly one "NAME=value" entry; anything else is refused whole.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "db/models/json_text.hpp"

namespace tessary::models {

struct EnvironmentVariables {
  // By name.
  std::vector<std::pair<std::string, std::string>> entries;

  bool operator==(const EnvironmentVariables&) const = default;
};

// Values by name as a user typed them into a form's rows: any non-empty name. They are kept (in the
// secret store) but only the shell names among them ever reach an environment.
struct VariableValues {
  std::vector<std::pair<std::string, std::string>> entries;

  bool operator==(const VariableValues&) const = default;
};

bool is_shell_name(std::string_view name);

// Reads an object of shell names to texts.
Status read_json(const Json& value, EnvironmentVariables& out);

// Reads an object of non-empty names to texts.
Status read_json(const Json& value, VariableValues& out);

}  // namespace tessary::models
