// Restoring a backup into the library and clearing all library data. Neither reads the current
// owner: restored rows take the column default (the anonymous local owner) and clearing covers
// every owner. Settings, installed packs, the current user and file bookmarks are never touched.
#pragma once

#include "common/result.hpp"
#include "db/models/pack.hpp"

namespace tessary::commands {

// Adds every folder, tag and snippet of the backup under new bare UUIDs, in one transaction: all
// of it is stored or, on any failure, none of it. Content over the import limits is refused before
// anything is written. A tag listed twice by one snippet is linked once.
Result<models::ImportResult> import_data(const models::ImportData& data);

// Deletes every tag link, usage record, snippet, folder and tag, in one transaction.
Status clear_all_data();

}  // namespace tessary::commands
