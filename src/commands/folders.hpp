// Folders of the current owner's library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "db/models/library.hpp"

namespace tessary::commands {

Result<std::vector<models::Folder>> get_folders();
Result<models::Folder> get_folder(const std::string& id);
Result<models::Folder> create_folder(const models::CreateFolderInput& input);
Result<models::Folder> update_folder(const std::string& id, const models::UpdateFolderInput& input);
// The folder's snippets stay, outside any folder.
Status delete_folder(const std::string& id);
Result<std::int32_t> get_folder_snippet_count(const std::string& id);

}  // namespace tessary::commands
