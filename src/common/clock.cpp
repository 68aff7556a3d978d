/*
 * Reads the system clock, which can jump when it is reset.
 */
#include "common/clock.hpp"

#include <chrono>

namespace tessary {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tessary
