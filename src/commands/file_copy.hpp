// Replacing a file by a copy of another without ever leaving it half-written: the copy is made in
// a temporary file beside the target and renamed over it.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "common/result.hpp"

namespace tessary::commands {

// Copies `source` over `target` with permission bits `mode`. With `keep_times` the copy carries
// the source's access and modification times, as a cloning copy does. Errors are the system's
// text alone; on failure the target is as it was and no temporary file remains.
Status replace_with_copy(const std::filesystem::path& source, const std::filesystem::path& target, mode_t mode,
                         bool keep_times);

// Whether both files exist and hold the same bytes.
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tessary::commands
