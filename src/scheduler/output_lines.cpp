/*
 * Chunks of any size go in and whole lines come out: feed keeps an unfinished tail in pending_
 * between calls, and finish hands on what is left. Both pass lines to emit, which decodes each
 * one, calls on_line_ and adds it to collected_ while there is room. stored_text cuts that copy.
 */
#include "scheduler/output_lines.hpp"

#include "common/output_truncation.hpp"
#include "common/utf8.hpp"

namespace tessary::scheduler {

void OutputLines::feed(std::string_view chunk) {
  // Hands on the first 64 KiB of an over-long pending line (without splitting a character).
  auto cut_oversized = [this] {
    while (pending_.size() > kMaxPartialLineBytes) {
      std::size_t cut = utf8_cut_point(pending_, kMaxPartialLineBytes);
      // A cut of 0 would erase nothing and loop for ever.
      if (cut == 0) cut = kMaxPartialLineBytes;
      emit(std::string_view(pending_).substr(0, cut));
      pending_.erase(0, cut);
    }
  };
  std::size_t start = 0;
  while (start < chunk.size()) {
    const std::size_t lf = chunk.find('\n', start);
    if (lf == std::string_view::npos) {
      pending_.append(chunk.substr(start));
      cut_oversized();
      break;
    }
    std::string_view piece = chunk.substr(start, lf - start);
    // With nothing pending, the line is emitted straight from the chunk; the extra byte allows for
    // a CR about to be dropped.
    if (pending_.empty() && piece.size() <= kMaxPartialLineBytes + 1) {
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (piece.size() <= kMaxPartialLineBytes) {
        emit(piece);
        start = lf + 1;
        continue;
      }
    }
    pending_.append(chunk.substr(start, lf - start));
    // The CR may have come in an earlier chunk: "ab\r" then "\n" gives "ab".
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    cut_oversized();
    emit(pending_);
    pending_.clear();
    start = lf + 1;
  }
}

void OutputLines::finish() {
  if (pending_.empty()) return;
  emit(pending_);
  pending_.clear();
}

void OutputLines::emit(std::string_view raw_line) {
  std::string line = decode_utf8_lossy(raw_line);
  on_line_(line);
  constexpr std::size_t kKeep = kMaxStoredOutputBytes + 1;
  if (collected_.size() >= kKeep) return;
  if (!collected_.empty()) collected_.push_back('\n');
  // One byte below kKeep, the line feed takes the last place and 0 bytes of the line follow.
  collected_.append(line, 0, std::min(line.size(), kKeep - std::min(kKeep, collected_.size())));
}

std::string OutputLines::stored_text() const { return truncate_output(collected_); }

}  // namespace tessary::scheduler
