// What the terminal pane pastes from the desktop clipboard: an image, stored as a new private PNG
// file whose path is typed into the terminal, and copied files as their paths. GTK clipboard
// calls: run on the GTK main thread, with a display open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tessary::host {

// The folder pasted images go to: "pasted-images" in the application's data directory.
Result<std::filesystem::path> pasted_images_dir();

// Writes PNG bytes to a new file "tessary-paste-<uuid>.png" (0600, created exclusively) in
// `folder`, which is created 0700 when missing and must not be a symlink.
Result<std::filesystem::path> store_pasted_png(std::string_view png, const std::filesystem::path& folder);

// The clipboard's image as a new PNG file: PNG data as it was copied, any other image format
// re-encoded as PNG. Nothing when the clipboard holds no image or there is no display.
Result<std::optional<std::string>> read_clipboard_image_to_file();

// The local paths of the files on the clipboard (text/uri-list), in clipboard order.
std::vector<std::string> read_clipboard_file_paths();

// The local paths of a NULL-ended list of URIs, in order; URIs of other schemes are skipped.
std::vector<std::string> local_file_paths(const char* const* uris);

}  // namespace tessary::host
