// Unpacking and installing an update package: a zstd-compressed tar that holds the program files
// `tessary` and `tessary-mcp` and nothing else (no folders, links, devices or other names).
// Everything is unpacked into a staging folder beside the program first; only when that is
// complete are the top-level entries renamed over the old ones, each rename atomic.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace tessary::commands {

// The most bytes a package may unpack to.
inline constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;

// Unpacks `archive` into the empty or missing folder `staging`; answers the top-level names.
Result<std::vector<std::string>> unpack_update_package(const std::filesystem::path& archive,
                                                       const std::filesystem::path& staging);

// Unpacks into a staging folder inside `target` and renames each top-level entry into `target`.
// On any failure before the renames, `target` is left as it was.
Status install_update_package(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace tessary::commands
