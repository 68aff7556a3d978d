// Fixed lists of the owner's snippets (by tag, pinned, recently used) and the usage record that
// the palette writes after every copy or paste.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "db/models/library.hpp"

namespace tessary::commands {

Result<std::vector<models::SnippetWithTags>> get_snippets_by_tag(const std::string& tag_id);
Result<std::vector<models::SnippetWithTags>> get_pinned_snippets();
// A negative limit means no limit.
Result<std::vector<models::SnippetWithTags>> get_recent_snippets(std::int32_t limit);
// Writes the usage row and stamps the snippet as updated, in one transaction. Only the owner's
// snippets can be used; another owner's is refused like a missing one.
Result<models::Usage> record_usage(const models::RecordUsageInput& input);

}  // namespace tessary::commands
