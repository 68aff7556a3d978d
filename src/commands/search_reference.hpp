// The keyword search computed the plain way, row by row from the database on every call, with a
// tag look-up per snippet. Kept as the reference that tests and benchmarks hold the fast search
// against; the commands never call it.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/models/library.hpp"

namespace tessary::commands {

Result<std::vector<models::SnippetWithTags>> search_snippets_reference(std::string_view query);

}  // namespace tessary::commands
