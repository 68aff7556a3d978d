// Identifiers of the program's rows: a prefix and a random UUID (version 4).
#pragma once

#include <string>
#include <string_view>

namespace tessary {

// A random UUID v4 in lower-case canonical form.
std::string new_uuid_v4();

// prefix + UUID v4, e.g. new_id("snp-") -> "snp-3f0c...".
std::string new_id(std::string_view prefix);

}  // namespace tessary
