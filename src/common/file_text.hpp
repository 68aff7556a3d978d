// Reading a whole file as bytes, with the system's text for a failure.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace tessary {

// The file's whole content; the error is the system's description ("No such file or directory").
Result<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace tessary
