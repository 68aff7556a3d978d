// Wall-clock time as the program stores it: integer milliseconds since the Unix epoch (UTC).
#pragma once

#include <cstdint>

namespace tessary {

std::int64_t now_ms();

}  // namespace tessary
