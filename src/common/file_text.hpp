// Reading a whole file as bytes, with the system's text for a failure. Files that another program
// may have put in place (agent histories and settings, status snapshots, shell histories) can be
// a FIFO, a device or a huge file: they are opened without waiting for a writer and read only when
// they are regular files, whole files up to a cap chosen per kind of file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace tessary {

// Whether a link at the path itself is followed (users keep settings files as links) or refused
// (a file the program writes itself, where a link can only have been planted).
enum class Links { follow, refuse };

// The file opened for reading without waiting (a FIFO with no writer answers at once), when it
// is a regular file once open; `info` receives its status. Errors: the system's text ("Is a
// directory" for a folder), or "Not a regular file".
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links = Links::follow,
                                   struct stat* info = nullptr);

// The regular file's whole content when it holds at most `max_bytes`; otherwise
// "Larger than <max_bytes> bytes" (counted as read, so a file growing meanwhile is caught too).
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      Links links = Links::follow, struct stat* info = nullptr);

// The file's whole content, read as read_regular_file() does without a size cap.
Result<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace tessary
