// The variable values of saved agent launch configurations, kept in the desktop's secret store:
// one item per configuration (service "Tessary", account "agent-launch-config:" + its id) whose
// password is the JSON text of the object of variable names to values. The settings keep only the
// names. Values are never logged.
#pragma once

#include <string>

#include "app/router.hpp"
#include "common/result.hpp"
#include "db/models/environment_variables.hpp"

namespace tessary::commands::launch_secrets {

// The secret store's account of a configuration; fails for an id that is empty, longer than 128
// bytes, or holds anything but letters, digits, "-" and "_".
Result<std::string> account_for(const std::string& config_id);

// Stores (or replaces) the values of a configuration.
// Any non-empty name is kept: a row the shell cannot take keeps its value all the same.
Status store(app::Runtime& runtime, const std::string& config_id, const models::VariableValues& values);
// The stored object of names to values; an empty object when the configuration has no item.
Result<nlohmann::ordered_json> read(app::Runtime& runtime, const std::string& config_id);
// Deletes the item; deleting what is not there is no error.
Status remove(app::Runtime& runtime, const std::string& config_id);

void bind_launch_secret_commands(app::Router& router);

}  // namespace tessary::commands::launch_secrets
