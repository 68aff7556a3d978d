/*
 * Unpacks a compressed tar as a stream and puts its files in place of the installed ones.
 * ZstdStream hands out decompressed bytes, and unpack_update_package walks the entries: a header
 * block, then data padded to whole blocks. Every reader of entry data must consume the padding
 * too, or the next header is read from the wrong place. Header entries carrying a long name apply
 * to the entry after them. install_update_package unpacks into a fresh staging folder, renames
 * only after the whole archive was accepted, and removes the staging folder whether it succeeds or
 * fails.
 */
#include "commands/update_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "common/ids.hpp"

namespace tessary::commands {
namespace fs = std::filesystem;
namespace {

// The tar block size: a header fills one block, and data is padded up to a multiple of it.
constexpr std::size_t kBlock = 512;

// The decompressed bytes of the archive, read on demand.
class ZstdStream {
 public:
  explicit ZstdStream(const fs::path& path) : in_(path, std::ios::binary), ctx_(ZSTD_createDCtx(), &ZSTD_freeDCtx) {
    input_.resize(ZSTD_DStreamInSize());
    output_.resize(ZSTD_DStreamOutSize());
  }
  // Tells about opening only before the first read; reaching the end of the file also sets the
  // stream's fail state.
  bool opened() const { return static_cast<bool>(in_); }

  // Reads exactly `size` bytes; false at the end of the data or on a corrupt stream.
  Result<bool> read(char* out, std::size_t size) {
    while (size > 0) {
      // Serves what is left from the last decompression first, so a read may span several rounds
      // and one round may serve several reads.
      if (out_pos_ < out_len_) {
        const std::size_t take = std::min(size, out_len_ - out_pos_);
        std::memcpy(out, output_.data() + out_pos_, take);
        out_pos_ += take;
        out += take;
        size -= take;
        continue;
      }
      if (in_buf_.pos == in_buf_.size) {
        in_.read(input_.data(), static_cast<std::streamsize>(input_.size()));
        // The last, short chunk also sets the fail state, so the byte count decides and not the
        // state of the stream.
        const auto got = static_cast<std::size_t>(in_.gcount());
        if (got == 0) return false;
        in_buf_ = {input_.data(), got, 0};
      }
      ZSTD_outBuffer out_buf{output_.data(), output_.size(), 0};
      const std::size_t result = ZSTD_decompressStream(ctx_.get(), &out_buf, &in_buf_);
      if (ZSTD_isError(result)) return fail(std::string("Update package is corrupt: ") + ZSTD_getErrorName(result));
      out_pos_ = 0;
      // May be 0 when the decoder needs more input; the loop then simply goes round again.
      out_len_ = out_buf.pos;
    }
    return true;
  }

 private:
  std::ifstream in_;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx_;
  std::vector<char> input_, output_;
  // Points into input_, which therefore must not be resized after construction. The zero size
  // makes the first read fetch input.
  ZSTD_inBuffer in_buf_{nullptr, 0, 0};
  std::size_t out_pos_ = 0, out_len_ = 0;
};

// Tar writes numbers as octal text padded with spaces or NULs: "00000001750" gives 1000. A blank
// field counts as 0, and other characters give no value.
std::optional<std::uint64_t> octal_field(const char* field, std::size_t size) {
  std::string_view text(field, strnlen(field, size));
  while (!text.empty() && (text.front() == ' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  std::uint64_t value = 0;
  if (text.empty()) return 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A name that fills its whole field has no closing NUL, so the length is bounded by the field.
std::string text_field(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The entry's path made relative and checked: no absolute path, no "..", nothing empty.
Result<fs::path> safe_relative(const std::string& name) {
  fs::path path(name);
  if (path.is_absolute()) return fail("Update package refused: absolute path " + name);
  fs::path clean;
  // "./tessary" becomes "tessary", and "./" becomes an empty path, which the caller handles. Any
  // ".." is refused, even in "a/../b", which would stay inside.
  for (const auto& part : path) {
    if (part == "..") return fail("Update package refused: path leaves the folder: " + name);
    if (part == "." || part.empty()) continue;
    clean /= part;
  }
  return clean;
}

// The only entries a package holds: the two programs, at its top level.
bool is_program_file(const fs::path& relative) {
  return relative == "tessary" || relative == "tessary-mcp";
}

Result<std::string> read_long_text(ZstdStream& stream, std::uint64_t size) {
  // The size comes from the archive, so it is limited before memory is reserved for it.
  if (size > 1 << 20) return fail("Update package refused: header too long");
  // Reads the padding along with the text: 600 bytes are read as 1024, then cut back to 600.
  std::string text((size + kBlock - 1) / kBlock * kBlock, '\0');
  auto got = stream.read(text.data(), text.size());
  if (!got) return fail(got.error());
  if (!*got) return fail("Update package is truncated");
  text.resize(size);
  return text;
}

// The "path" or "linkpath" record of a pax header.
std::optional<std::string> pax_value(const std::string& records, std::string_view key) {
  // Each record is "<length> <key>=<value>" and a newline, where the length counts the whole
  // record, its own digits included. The first record with the key wins.
  std::size_t at = 0;
  while (at < records.size()) {
    const auto space = records.find(' ', at);
    if (space == std::string::npos) break;
    std::size_t length = 0;
    std::from_chars(records.data() + at, records.data() + space, length);
    // A zero length would leave `at` where it is and repeat this record forever.
    if (length == 0 || at + length > records.size()) break;
    // Drops the length, the space and the newline: for "16 path=tessary\n" that is 16 - 3 - 1 = 12
    // characters, "path=tessary".
    std::string_view record(records.data() + space + 1, length - (space + 1 - at) - 1);
    if (record.starts_with(key) && record.size() > key.size() && record[key.size()] == '=') {
      return std::string(record.substr(key.size() + 1));
    }
    at += length;
  }
  return std::nullopt;
}

Status write_file(ZstdStream& stream, const fs::path& path, std::uint64_t size, unsigned mode) {
  // O_EXCL makes a second entry of the same name fail instead of overwriting the first. The mask
  // drops set-id bits and write access for others: 04777 becomes 0755.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0755);
  if (fd < 0) return fail("Failed to write " + path.string() + ": " + std::strerror(errno));
  std::array<char, 64 * 1024> buffer{};
  // `left` counts the padded bytes to read and `to_write` the real ones. For 70000 bytes, 70144
  // are read: 65536 in the first round and 4608 in the second, of which 4464 are written.
  std::uint64_t left = (size + kBlock - 1) / kBlock * kBlock;
  std::uint64_t to_write = size;
  Status status;
  // Errors end the loop through status rather than a return, so the descriptor is always closed
  // below.
  while (left > 0 && status) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    auto got = stream.read(buffer.data(), take);
    if (!got) {
      status = fail(got.error());
    } else if (!*got) {
      status = fail("Update package is truncated");
    } else {
      const std::size_t data = static_cast<std::size_t>(std::min<std::uint64_t>(to_write, take));
      if (data > 0 && ::write(fd, buffer.data(), data) != static_cast<ssize_t>(data)) {
        status = fail("Failed to write " + path.string() + ": " + std::strerror(errno));
      }
      to_write -= data;
      left -= take;
    }
  }
  // The data must be on disk before the caller renames the file over the old program. An earlier
  // error is kept.
  if (::fsync(fd) != 0 && status) status = fail("Failed to write " + path.string() + ": " + std::strerror(errno));
  ::close(fd);
  return status;
}

}  // namespace

Result<std::vector<std::string>> unpack_update_package(const fs::path& archive, const fs::path& staging) {
  ZstdStream stream(archive);
  if (!stream.opened()) return fail("Failed to read the update package: " + archive.string());
  std::error_code error;
  fs::create_directories(staging, error);
  if (error) return fail("Failed to create " + staging.string() + ": " + error.message());

  std::set<std::string> top_level;
  std::uint64_t unpacked = 0;
  // Holds a name from a header entry until the next real entry uses it up.
  std::optional<std::string> long_name, long_link;
  std::array<char, kBlock> header{};
  for (;;) {
    auto got = stream.read(header.data(), header.size());
    if (!got) return fail(got.error());
    // A tar ends with zero blocks, so running out of data before one means the archive was cut
    // off.
    if (!*got) return fail("Update package is truncated");
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;  // end of archive

    const auto size = octal_field(&header[124], 12);
    const auto mode = octal_field(&header[100], 8);
    if (!size || !mode) return fail("Update package is corrupt: bad entry header");
    const char type = header[156];
    if (type == 'L' || type == 'K' || type == 'x') {
      auto text = read_long_text(stream, *size);
      if (!text) return fail(text.error());
      // c_str() ends the text at its closing NUL.
      if (type == 'L') long_name = text->c_str();
      if (type == 'K') long_link = text->c_str();
      if (type == 'x') {
        if (auto path = pax_value(*text, "path")) long_name = *path;
        if (auto link = pax_value(*text, "linkpath")) long_link = *link;
      }
      continue;
    }
    // A global pax header is not used, but its data must be read to reach the next entry.
    if (type == 'g') {
      if (auto skipped = read_long_text(stream, *size); !skipped) return fail(skipped.error());
      continue;
    }
    std::string name = text_field(&header[0], 100);
    // The ustar format splits a long path in two, with the leading folders in a field of their
    // own.
    if (std::memcmp(&header[257], "ustar", 5) == 0 && header[345] != '\0') {
      name = text_field(&header[345], 155) + "/" + name;
    }
    // Takes the long name and clears it in one step, so that it cannot carry over to a later
    // entry.
    if (long_name) name = *std::exchange(long_name, std::nullopt);
    long_link.reset();  // links are refused below, whatever they name

    auto relative = safe_relative(name);
    if (!relative) return fail(relative.error());
    if (relative->empty()) {
      if (type != '5') return fail("Update package refused: entry without a name");
      continue;  // the archive's own "./"
    }
    // Anything else (a folder, a link, a device) could steer a later entry out of the staging
    // folder, so a package holds nothing but the two program files.
    if (type != '0' && type != '\0' && type != '7') {
      // The accepted types '0', NUL and '7' are tar's codes for regular files.
      return fail("Update package refused: unsupported entry (links, devices and pipes are not allowed): " + name);
    }
    if (!is_program_file(*relative)) return fail("Update package refused: unexpected entry " + name);
    // Counted from the header, so an entry that breaks the limit is not written at all. Twelve
    // octal digits stay below 2^36, so the sum cannot wrap.
    unpacked += *size;
    if (unpacked > kMaxUnpackedBytes) return fail("Update package refused: it unpacks to more than 1 GiB");
    if (auto written = write_file(stream, staging / *relative, *size, static_cast<unsigned>(*mode)); !written) {
      return fail(written.error());
    }
    top_level.insert(relative->begin()->string());
  }
  return std::vector<std::string>(top_level.begin(), top_level.end());
}

Status install_update_package(const fs::path& archive, const fs::path& target) {
  // Staging lies inside the target so that the renames stay on one file system, and the random
  // name keeps runs apart.
  const fs::path staging = target / (".tessary-update-" + new_uuid_v4());
  auto cleanup = [&staging] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  auto names = unpack_update_package(archive, staging);
  if (!names) {
    cleanup();
    return fail(names.error());
  }
  // An archive holding nothing but "./" unpacks without error and ends here.
  if (names->empty()) {
    cleanup();
    return fail("Update package refused: it is empty");
  }
  // A directory cannot replace another by rename; check them all before the first rename.
  for (const std::string& name : *names) {
    std::error_code error;
    if (fs::is_directory(staging / name) && fs::exists(target / name, error)) {
      cleanup();
      return fail("Update package refused: it would replace the folder " + name);
    }
  }
  for (const std::string& name : *names) {
    // Replacing a running program this way works because its process keeps the old file open. The
    // renames go one at a time in name order, so when "tessary-mcp" fails, "tessary" has already
    // been replaced.
    if (::rename((staging / name).c_str(), (target / name).c_str()) != 0) {
      // Read before cleanup, whose own calls may change errno.
      const std::string cause = std::strerror(errno);
      cleanup();
      return fail("Failed to install " + name + ": " + cause);
    }
  }
  cleanup();
  return {};
}

}  // namespace tessary::commands
