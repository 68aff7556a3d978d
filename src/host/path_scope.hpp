// The part of the file system a page may name a path in: the home folder and everything below it.
// Host services that take a path from a page (folder watches, the file dialogs' first folder, the
// chosen-file reads and writes) check it here first, after resolving every symlink, so a link in
// the home folder that points out of it leads nowhere. A file not made yet counts where its
// folder resolves to.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tessary::host {

// $HOME, or the account's home folder when that is unset or empty.
std::filesystem::path home_folder();

// The path with every symlink resolved, when it lies in the home folder (the home folder itself
// included); otherwise the refusal the page receives:
//   Not an absolute path: <path>
//   Not allowed: "<path>" is outside the home folder
//   Cannot resolve "<path>": <cause>                      (its folder does not exist, a loop, …)
Result<std::filesystem::path> resolve_in_home(std::string_view path);

std::string outside_home_text(std::string_view path);

}  // namespace tessary::host
