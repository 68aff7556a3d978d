// The rules of the window styling commands that do not depend on the window layer: the opacity
// clamp and the defaults of the optional arguments. The desktop host applies them to its windows.
#pragma once

namespace tessary::commands {

inline constexpr double kDefaultCornerRadius = 12.0;

// The opacity clamped to [0, 1].
double clamp_opacity(double opacity);

}  // namespace tessary::commands
