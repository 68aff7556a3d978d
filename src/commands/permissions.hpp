// The permission commands: whether the paste keystroke and other programs' data are allowed, and
// opening the system settings where the user grants them. The shortcut check lives with the
// shortcut commands.
#pragma once

#include "common/result.hpp"

namespace tessary::commands {

bool test_accessibility_permission();
bool request_accessibility_permission();
bool test_full_disk_access();
Status open_accessibility_settings();
Status open_full_disk_access_settings();

}  // namespace tessary::commands
