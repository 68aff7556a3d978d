// The update's two downloads over libcurl: the manifest into memory and the package into a file,
// both with time-outs. Only https addresses are fetched; plain http only from this machine's
// loopback interface (test servers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tessary::commands {

// Ok for an https address, or an http one whose host is 127.0.0.1, ::1 or localhost.
Status check_update_address(std::string_view url);
bool is_loopback_address(std::string_view url);

// The body of a successful answer (at most 1 MiB).
Result<std::string> fetch_update_text(const std::string& url);

// Called as bytes arrive: the bytes of this chunk and the announced total length, if any.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
// Streams a successful answer into `file` (created or truncated). `on_start` runs once with the
// announced length before the first chunk.
Status download_update_file(const std::string& url, const std::filesystem::path& file,
                            const std::function<void(std::optional<std::uint64_t>)>& on_start,
                            const DownloadProgress& on_progress);

}  // namespace tessary::commands
