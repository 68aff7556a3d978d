// Prices are US dollars per million tokens; the row order matters (gpt-5-codex before gpt-5,
// gpt-4o-mini before gpt-4o, "o3" before the GPT-4 family).
#include "agent_tracker/pricing.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "agent_tracker/text.hpp"

namespace tessary::agent_tracker {
namespace {

// Turns token counts and a model name into an estimated dollar amount. The name is lower-cased,
// the table is searched from the top for the first row whose words all occur in it, and the counts
// are multiplied by that row's prices. Nothing is kept between calls, and an unfamiliar or empty
// name is priced by the last row instead of failing.
struct PriceRow {
  std::array<std::string_view, 3> words;  // empty words always match
  double input;
  double output;
  double cache_read;
};

// Narrower rows must stay above wider ones: gemini-2.5-flash-lite matches all three gemini rows
// and gets the 0.075 input price only because that row comes first.
constexpr std::array<PriceRow, 15> kPriceTable{{
    {{"opus", "", ""}, 15, 75, 1.5},
    {{"haiku", "", ""}, 0.8, 4, 0.08},
    {{"sonnet", "", ""}, 3, 15, 0.3},
    {{"gpt-5", "codex", ""}, 2, 8, 0.5},
    {{"gpt-5", "", ""}, 5, 15, 1.25},
    {{"o3", "", ""}, 10, 40, 2.5},
    {{"o4-mini", "", ""}, 1.1, 4.4, 0.275},
    {{"gpt-4o-mini", "", ""}, 0.15, 0.6, 0.075},
    {{"gpt-4o", "", ""}, 2.5, 10, 1.25},
    {{"gpt-4", "", ""}, 2.5, 10, 1.25},
    {{"grok", "", ""}, 3, 15, 0.3},
    {{"gemini", "flash", "lite"}, 0.075, 0.3, 0.01875},
    {{"gemini", "flash", ""}, 0.15, 0.6, 0.0375},
    {{"gemini", "", ""}, 1.25, 5, 0.3125},
    {{"", "", ""}, 3, 15, 0.3},
}};

// The search is case-sensitive and the table's words are lower case, so the name must be
// lower-cased first. The returned reference points into the constant table and stays valid.
const PriceRow& find_price_row(std::string_view lowered) {
  for (const auto& row : kPriceTable) {
    bool all = true;
    for (auto word : row.words) {
      if (!word.empty() && lowered.find(word) == std::string_view::npos) {
        all = false;
        break;
      }
    }
    if (all) return row;
  }
  return kPriceTable.back();
}

constexpr double kFiveMinuteWriteFactor = 1.25;
constexpr double kOneHourWriteFactor = 2.0;

}  // namespace

double estimate_cost(std::string_view model_name, std::uint64_t input_tokens, std::uint64_t output_tokens,
                     std::uint64_t cache_read_tokens, CacheWrites cache_writes) {
  const std::string lowered = to_lower_unicode(model_name);
  const PriceRow& row = find_price_row(lowered);
  // A one-hour part larger than the total cannot be: the total bounds what is billed.
  const std::uint64_t one_hour = std::min(cache_writes.one_hour, cache_writes.total);
  // Cannot wrap below zero after the cap above: a total of 100 with a one-hour part of 150 gives
  // 100 and 0.
  const std::uint64_t five_minutes = cache_writes.total - one_hour;
  // One million sonnet cache writes, 200,000 of them for an hour, cost 3.00 + 1.20 = 4.20 dollars.
  return (row.input * static_cast<double>(input_tokens) + row.output * static_cast<double>(output_tokens) +
          row.cache_read * static_cast<double>(cache_read_tokens) +
          row.input * kFiveMinuteWriteFactor * static_cast<double>(five_minutes) +
          row.input * kOneHourWriteFactor * static_cast<double>(one_hour)) /
         1'000'000.0;
}

}  // namespace tessary::agent_tracker
