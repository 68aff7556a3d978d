// Adding token counts without wrapping: a sum past the largest unsigned 64-bit value stays at
// that value, so a damaged or enormous history shows the largest count instead of a small one.
#pragma once

#include <cstdint>
#include <limits>

namespace tessary::agent_tracker {

constexpr std::uint64_t add_tokens(std::uint64_t total, std::uint64_t more) {
  return more > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                  : total + more;
}

}  // namespace tessary::agent_tracker
