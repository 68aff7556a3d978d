// The fixed price table of model families and the cost estimate every reader prices with.
// Cache-creation tokens are never priced.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessary::agent_tracker {

// US dollars for the given token counts of a model; the first table row whose words all occur in
// the lower-cased model name decides the prices (the last row matches any name).
double estimate_cost(std::string_view model_name, std::uint64_t input_tokens, std::uint64_t output_tokens,
                     std::uint64_t cache_read_tokens);

}  // namespace tessary::agent_tracker
