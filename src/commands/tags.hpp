// Tags of the current owner's library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "db/models/library.hpp"

namespace tessary::commands {

Result<std::vector<models::Tag>> get_tags();
Result<models::Tag> get_tag(const std::string& id);
Result<models::Tag> create_tag(const models::CreateTagInput& input);
Result<models::Tag> update_tag(const std::string& id, const models::UpdateTagInput& input);
// Removes the tag and its links in one transaction; snippets stay as they are.
Status delete_tag(const std::string& id);
Result<std::int32_t> get_tag_snippet_count(const std::string& id);

}  // namespace tessary::commands
