/*
 * Pins an opacity outside 0 to 1 to the nearer bound.
 */
#include "commands/window_style.hpp"

namespace tessary::commands {

double clamp_opacity(double opacity) {
  if (opacity < 0) return 0;
  if (opacity > 1) return 1;
  return opacity;
}

}  // namespace tessary::commands
