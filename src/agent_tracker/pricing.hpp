// The fixed price table of model families and the cost estimate every reader prices with.
// Cache writes are priced as multiples of the row's input price: 1.25x for writes kept five
// minutes, 2x for writes kept an hour (what the provider bills for them).
#pragma once

#include <cstdint>
#include <string_view>

namespace tessary::agent_tracker {

// Cache-creation tokens of a log, split by how long the cache keeps them: `total` as the log
// counts them, `one_hour` the part written for an hour (the rest, five-minute writes).
struct CacheWrites {
  std::uint64_t total = 0;
  std::uint64_t one_hour = 0;
};

// US dollars for the given token counts of a model; the first table row whose words all occur in
// the lower-cased model name decides the prices (the last row matches any name).
double estimate_cost(std::string_view model_name, std::uint64_t input_tokens, std::uint64_t output_tokens,
                     std::uint64_t cache_read_tokens, CacheWrites cache_writes = {});

}  // namespace tessary::agent_tracker
