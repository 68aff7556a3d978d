// Raises the open-file limit at start: agent logs, ptys and child pipes add up quickly.
#pragma once

#include <cstdio>

namespace tessary::app {

inline constexpr unsigned long long kWantedOpenFiles = 65536;

// Tries soft 65536 (hard raised to match), else soft = hard; reports one "[fd-limit] " line.
void raise_open_file_limit(std::FILE* report);

}  // namespace tessary::app
