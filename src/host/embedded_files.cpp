/*
 * Finds files by key in a sorted table and unpacks their zstd data into strings.
 */
#include "host/embedded_files.hpp"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace tessary::host {

// The table must be sorted by key, as the binary search relies on it. With keys "a" and "c",
// asking for "b" lands on "c", and the equality check turns that into null.
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> table, std::string_view key) {
  auto found = std::lower_bound(table.begin(), table.end(), key,
                                [](const EmbeddedFile& file, std::string_view wanted) { return file.key < wanted; });
  if (found == table.end() || found->key != key) return nullptr;
  return &*found;
}

Result<std::string> decompress_embedded_file(const EmbeddedFile& file) {
  // One decompression context per thread, kept: making one costs more than a small page.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return fail("Failed to decompress " + std::string(file.key) + ": out of memory");
  // Sized from the table entry: longer content makes zstd report an error, shorter content fails
  // the size check.
  std::string out(file.size, '\0');
  const size_t written = ZSTD_decompressDCtx(context.get(), out.data(), out.size(), file.data, file.compressed_size);
  if (ZSTD_isError(written)) {
    return fail("Failed to decompress " + std::string(file.key) + ": " + ZSTD_getErrorName(written));
  }
  if (written != file.size) return fail("Failed to decompress " + std::string(file.key) + ": size mismatch");
  return out;
}

}  // namespace tessary::host
