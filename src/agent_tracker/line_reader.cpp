// Plain read(2) into a private buffer rather than mmap: a mapped gigabyte log would count fully
// against the process's resident memory, and a file being appended to is safe to read this way.
#include "agent_tracker/line_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tessary::agent_tracker {

Result<LineReader> LineReader::open(const std::filesystem::path& path, std::size_t initial_buffer,
                                    std::uint64_t start_offset) {
  return open_from(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), path, initial_buffer, start_offset, nullptr);
}

Result<LineReader> LineReader::open_at(int folder, const char* relative, const std::filesystem::path& path,
                                       std::size_t initial_buffer) {
  return open_from(::openat(folder, relative, O_RDONLY | O_CLOEXEC | O_NONBLOCK), path, initial_buffer, 0, nullptr);
}

Result<LineReader> LineReader::open_at(int folder, const char* relative, const std::filesystem::path& path,
                                       std::size_t initial_buffer, LineBuffer& kept) {
  return open_from(::openat(folder, relative, O_RDONLY | O_CLOEXEC | O_NONBLOCK), path, initial_buffer, 0, &kept);
}

Result<LineReader> LineReader::open_from(int fd, const std::filesystem::path& path, std::size_t initial_buffer,
                                         std::uint64_t start_offset, LineBuffer* kept) {
  if (fd < 0) return fail("Failed to open " + path.string() + ": " + std::strerror(errno));
  // Opened without waiting for a FIFO's writer; only a regular file is read (a folder fails at
  // its first read, "Is a directory", as it always did).
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  if (!stated || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
    const std::string reason = stated ? "Not a regular file" : std::strerror(errno);
    ::close(fd);
    return fail("Failed to open " + path.string() + ": " + reason);
  }
  if (start_offset > 0 && ::lseek(fd, static_cast<off_t>(start_offset), SEEK_SET) < 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return fail("Failed to open " + path.string() + ": " + reason);
  }
  ::posix_fadvise(fd, static_cast<off_t>(start_offset), 0, POSIX_FADV_SEQUENTIAL);
  return LineReader(fd, initial_buffer < 4096 ? 4096 : initial_buffer, start_offset, kept);
}

LineReader::LineReader(int fd, std::size_t capacity, std::uint64_t start_offset, LineBuffer* kept)
    : fd_(fd), kept_(kept), buffer_offset_(start_offset) {
  if (kept_ != nullptr && kept_->data_ && kept_->capacity_ >= capacity) {
    // Its padding was zeroed when it was made; reads never reach it.
    buffer_ = std::move(kept_->data_);
    capacity_ = kept_->capacity_;
    return;
  }
  buffer_ = make_read_buffer(capacity + kLinePadding);
  capacity_ = capacity;
  std::memset(buffer_.get() + capacity_, 0, kLinePadding);
}

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      kept_(std::exchange(other.kept_, nullptr)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      begin_(other.begin_),
      scanned_(other.scanned_),
      end_(other.end_),
      at_eof_(other.at_eof_),
      buffer_offset_(other.buffer_offset_),
      line_offset_(other.line_offset_) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
  if (kept_ != nullptr && buffer_ && capacity_ >= kept_->capacity_) {
    kept_->data_ = std::move(buffer_);
    kept_->capacity_ = capacity_;
  }
}

bool LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    buffer_offset_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // One line longer than the buffer: grow it so the whole line fits.
    const std::size_t grown = capacity_ * 2;
    ReadBuffer bigger = make_read_buffer(grown + kLinePadding);
    std::memcpy(bigger.get(), buffer_.get(), end_);
    std::memset(bigger.get() + grown, 0, kLinePadding);
    buffer_ = std::move(bigger);
    capacity_ = grown;
  }
  while (true) {
    const ssize_t got = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    at_eof_ = true;
    return false;
  }
}

bool LineReader::next(std::string_view& line) {
  while (true) {
    const char* data = buffer_.get();
    const char* search_from = data + begin_ + scanned_;
    const auto* newline =
        static_cast<const char*>(std::memchr(search_from, '\n', end_ - begin_ - scanned_));
    if (newline != nullptr) {
      const auto length = static_cast<std::size_t>(newline - (data + begin_));
      line = std::string_view(data + begin_, length);
      line_offset_ = buffer_offset_ + begin_;
      begin_ += length + 1;
      scanned_ = 0;
      return true;
    }
    scanned_ = end_ - begin_;
    if (at_eof_ || !fill()) {
      if (end_ == begin_) return false;
      // The last line has no line feed (it may be cut off mid-write; the parser will say).
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      line_offset_ = buffer_offset_ + begin_;
      begin_ = end_;
      scanned_ = 0;
      return true;
    }
  }
}

}  // namespace tessary::agent_tracker
