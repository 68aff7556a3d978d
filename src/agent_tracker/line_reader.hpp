// Streams a file line by line through one growing buffer, so a log of any size is read with
// memory bounded by its longest line. Each line is followed in memory by kLinePadding readable
// bytes, which lets the JSON scanner parse it in place without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.hpp"

namespace tessary::agent_tracker {

inline constexpr std::size_t kLinePadding = 64;

// Buffers files are read into start on a cache line: on some processors the kernel copies file
// bytes to a destination that is not so aligned several times more slowly. Allocated as usual
// (an aligned allocation fragments the allocator's heaps) with room to start aligned inside.
inline constexpr std::size_t kReadAlignment = 64;
class ReadBuffer {
 public:
  ReadBuffer() = default;
  explicit ReadBuffer(std::size_t bytes) : raw_(new char[bytes + kReadAlignment - 1]) {}
  char* get() const {
    if (!raw_) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(raw_.get());
    return raw_.get() + ((kReadAlignment - address % kReadAlignment) % kReadAlignment);
  }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  std::unique_ptr<char[]> raw_;
};
// Uninitialised room for `bytes` bytes, aligned for reading.
inline ReadBuffer make_read_buffer(std::size_t bytes) { return ReadBuffer(bytes); }

// A buffer kept from file to file by one thread: a reader opened with it reads into its memory
// (already touched, so no page is faulted in again) and hands it back, grown to the longest line
// read, when it closes.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(LineBuffer&&) noexcept = default;
  LineBuffer& operator=(LineBuffer&&) noexcept = default;

 private:
  friend class LineReader;
  ReadBuffer data_;
  std::size_t capacity_ = 0;  // usable bytes; kLinePadding more are allocated
};

class LineReader {
 public:
  // Fails with "Failed to open {path}: {reason}". Reading starts at byte `start_offset`.
  static Result<LineReader> open(const std::filesystem::path& path, std::size_t initial_buffer = 1 << 20,
                                 std::uint64_t start_offset = 0);
  // The file `relative` under the open folder `folder` (a short path walk); errors name `path`.
  static Result<LineReader> open_at(int folder, const char* relative, const std::filesystem::path& path,
                                    std::size_t initial_buffer = 1 << 20);
  // The same, reading into `kept` (of at least `initial_buffer` bytes once grown) and handing it
  // back on closing; `kept` must outlive the reader.
  static Result<LineReader> open_at(int folder, const char* relative, const std::filesystem::path& path,
                                    std::size_t initial_buffer, LineBuffer& kept);

  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) = delete;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next line without its line feed; false at the end of the file (a read error ends it too).
  // The view is valid until the next call.
  bool next(std::string_view& line);

  // File offset of the first byte of the line last returned by next().
  std::uint64_t line_offset() const { return line_offset_; }

  // The open file, for its status.
  int fd() const { return fd_; }

 private:
  // Takes `fd` (the result of an open: below 0 fails with errno's text).
  static Result<LineReader> open_from(int fd, const std::filesystem::path& path, std::size_t initial_buffer,
                                      std::uint64_t start_offset, LineBuffer* kept);
  LineReader(int fd, std::size_t capacity, std::uint64_t start_offset, LineBuffer* kept);
  bool fill();

  int fd_ = -1;
  LineBuffer* kept_ = nullptr;  // where the buffer goes back on closing
  ReadBuffer buffer_;
  std::size_t capacity_ = 0;  // usable bytes; kLinePadding more are allocated
  std::size_t begin_ = 0;     // start of the unread data
  std::size_t scanned_ = 0;   // bytes of [begin_, end_) known to hold no line feed
  std::size_t end_ = 0;
  bool at_eof_ = false;
  std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  std::uint64_t line_offset_ = 0;
};

}  // namespace tessary::agent_tracker
