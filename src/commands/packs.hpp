// Command packs: one of the current owner's folders turned into portable content, content loaded
// into the owner's library under fresh ids, and the owner's list of installed packs.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "db/models/pack.hpp"

namespace tessary::commands {

// The folder, its snippets (pinned first, then most recently changed) and the owner's tags they
// carry, under new local ids. Default values of sensitive variables are left out.
Result<models::CommandPackContent> export_folder_content(const std::string& folder_id);

// Writes every item it can, each in its own savepoint, and lists the ones that failed. Content over
// the import limits is refused as a whole, before anything is written.
Result<models::PackImportResult> import_pack_content(const models::CommandPackContent& content);

// Inserts or replaces the record by id; a record of another owner with that id is never replaced.
Status save_installed_pack(const models::InstalledPackInfo& info);
// Newest first.
Result<std::vector<models::InstalledPackInfo>> get_installed_packs();
Status remove_installed_pack(const std::string& id);
Status remove_installed_pack_by_folder(const std::string& folder_id);

// The name an imported folder gets: the name itself when the owner has no folder of that name,
// else "name (2)" ... "name (1000)", else "name (xxxxxxxx)" from a random UUID. Holds no lock.
std::string find_unique_folder_name(sqlite::Database& db, const std::string& name, const std::string& owner);

}  // namespace tessary::commands
