// The loop the readers of JSON-lines logs share: each line is tested on its raw bytes first and
// only a line the test accepts is parsed (simdjson DOM, in place in the reader's padded buffer).
// Blank, damaged, non-UTF-8 and cut-off lines, and values that are not objects, are skipped.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>

#include "agent_tracker/line_reader.hpp"

namespace tessary::agent_tracker {

static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING, "lines must carry the JSON scanner's padding");

// Grows `parser`, kept from document to document, ahead of one of `size` bytes: to at least twice
// its capacity. Left to itself it is reallocated to the exact size of every document larger than
// all before, and each time its old memory goes back to the system (every thread's view of the
// memory is then flushed) and the new one is faulted in afresh. Nothing changes for the parse: a
// parser that cannot grow this far grows as the parse needs, or fails as it would have.
inline void reserve_parser(simdjson::dom::parser& parser, std::size_t size) {
  if (size <= parser.capacity()) return;
  constexpr std::size_t kFirstCapacity = 64 << 10;
  const std::size_t wanted = std::min(std::max({size, parser.capacity() * 2, kFirstCapacity}), parser.max_capacity());
  if (wanted < size) return;
  const simdjson::error_code grown = parser.allocate(wanted);
  (void)grown;
}

// Calls `visit(object, line_index)` for every line that `wanted(raw, line_index)` accepts and that
// parses as a JSON object. What is parsed is `source(raw, line_index)`: the line itself, or a
// padded copy that gives the visitor the same answers (a pruned copy, see json_prune.hpp).
template <typename Wanted, typename Visit, typename Source = std::identity>
void for_each_object_line(LineReader& reader, simdjson::dom::parser& parser, Wanted&& wanted, Visit&& visit,
                          Source&& source = {}) {
  std::string_view raw;
  for (std::size_t index = 0; reader.next(raw); ++index) {
    if (!wanted(raw, index)) continue;
    const std::string_view text = [&] {
      if constexpr (std::is_same_v<std::remove_cvref_t<Source>, std::identity>) {
        return raw;
      } else {
        return source(raw, index);
      }
    }();
    simdjson::dom::element document;
    simdjson::dom::object line;
    reserve_parser(parser, text.size());
    if (parser.parse(text.data(), text.size(), false).get(document) != simdjson::SUCCESS ||
        document.get_object().get(line) != simdjson::SUCCESS) {
      continue;
    }
    visit(line, index);
  }
}

}  // namespace tessary::agent_tracker
