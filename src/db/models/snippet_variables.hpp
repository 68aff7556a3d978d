// The snippet-variable list as the `variables` column of `snippets` keeps it: compact JSON text of
// SnippetVariable objects with all five keys. A stored text that cannot be read gives no list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/models/library.hpp"

namespace tessary::models {

// The column text for a list ("[]" for an empty list).
std::string variables_to_column_text(const std::vector<SnippetVariable>& variables);

// Reads stored text strictly, keys in text order: not JSON, not an array, an element that does not
// read, or a field repeated within one element each give the reader's message followed by
// " at line {line} column {column}", where the reading stopped.
Result<std::vector<SnippetVariable>> read_stored_variables(std::string_view text);

// The list of a row: NULL gives no list, and so does a stored text that cannot be read (no error is
// reported for it).
std::optional<std::vector<SnippetVariable>> variables_from_column(const std::optional<std::string>& column);

}  // namespace tessary::models
