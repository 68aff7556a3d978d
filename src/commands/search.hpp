// The keyword search behind the palette and the library page. Browse mode (a blank query) answers
// every snippet of the owner, pinned first, then most used, then newest; keyword mode answers at
// most 50 snippets in which every keyword occurs (title, command, notes or a tag name), pinned
// first, then newest.
//
// Answers come from an in-memory snapshot of the owner's library, rebuilt whenever the library
// tables changed through our connection or another connection committed ("PRAGMA data_version"),
// so results are never stale and a keystroke costs a scan of one buffer, not a database read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/models/library.hpp"

namespace tessary::commands {

inline constexpr std::size_t kMaxKeywordResults = 50;

Result<std::vector<models::SnippetWithTags>> search_snippets(std::string_view query);

// The same answer, written as the reply's JSON text without copying the records.
Result<std::string> search_snippets_json(std::string_view query);

}  // namespace tessary::commands
