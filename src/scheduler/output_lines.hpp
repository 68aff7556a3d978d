// Splits one output stream of a run into lines as the bytes arrive: each line is handed on at
// once (decoded as UTF-8, CR before LF dropped) and joined into the text that is stored. Memory is
// bounded: a line longer than 64 KiB is handed on in 64 KiB pieces as it grows, and only the first 64 KiB (and a byte) of
// the joined text are kept, which is all the stored cut ever needs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessary::scheduler {

inline constexpr std::size_t kMaxPartialLineBytes = 65536;

class OutputLines {
 public:
  explicit OutputLines(std::function<void(std::string_view line)> on_line) : on_line_(std::move(on_line)) {}

  void feed(std::string_view chunk);
  // End of the stream: a pending partial line becomes a line (a trailing CR is kept).
  void finish();
  // The lines joined by single line feeds, cut by the stored-output rule.
  std::string stored_text() const;

 private:
  void emit(std::string_view raw_line);
  std::function<void(std::string_view)> on_line_;
  std::string pending_;
  std::string collected_;  // at most kMaxStoredOutputBytes + 1 bytes
};

}  // namespace tessary::scheduler
