// The snippet commands of the library page: list, read, create, edit, delete and pin, all scoped
// to the current owner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "db/models/library.hpp"

namespace tessary::commands {

Result<std::vector<models::SnippetWithTags>> get_snippets(const std::optional<std::string>& folder_id);
Result<models::SnippetWithTags> get_snippet(const std::string& id);
// Creating and updating run in one transaction with the tag links: a failure leaves nothing
// half applied. Folders and tags of other owners are refused like missing ones.
Result<models::SnippetWithTags> create_snippet(const models::CreateSnippetInput& input);
Result<models::SnippetWithTags> update_snippet(const std::string& id, const models::UpdateSnippetInput& input);
Status delete_snippet(const std::string& id);
Result<bool> toggle_snippet_pin(const std::string& id);

}  // namespace tessary::commands
