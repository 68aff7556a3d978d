// The X keysym of each canonical keyboard code that accelerators name.
#pragma once

#include <string_view>

namespace tessary::host {

// The keysym for a canonical code such as "KeyP" or "NumpadAdd"; 0 when there is none.
unsigned long keysym_for_key_code(std::string_view code);

}  // namespace tessary::host
