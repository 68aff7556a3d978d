/*
 * Checks import counts and text sizes against limits and remembers just the first failure. Once
 * error_ is set, later checks leave it alone, so the order of the calls decides which problem is
 * reported, and result() at the end turns it into the returned status. Text sizes are bytes, not
 * characters.
 */
#include "commands/import_limits.hpp"

#include <fmt/format.h>

namespace tessary::commands {

std::string item_path(std::string_view list, std::size_t index) { return fmt::format("{}[{}]", list, index); }

// The limit itself still passes: with a limit of 100, 100 entries are accepted and 101 set the
// error.
void ImportLimitCheck::count(std::string_view path, std::size_t size, std::size_t limit) {
  if (error_ || size <= limit) return;
  error_ = fmt::format("{}{} has more than {} entries", prefix_, path, limit);
}

void ImportLimitCheck::text(std::string_view path, std::string_view value, std::size_t limit) {
  if (error_ || value.size() <= limit) return;
  error_ = fmt::format("{}{} is longer than {} bytes", prefix_, path, limit);
}

void ImportLimitCheck::text(std::string_view path, const std::optional<std::string>& value, std::size_t limit) {
  if (value) text(path, std::string_view(*value), limit);
}

void ImportLimitCheck::texts(std::string_view path, const std::vector<std::string>& values, std::size_t limit) {
  count(path, values.size(), limit);
  // An oversized list has already failed in count(), so none of its texts is visited.
  for (std::size_t i = 0; i < values.size() && !error_; ++i) text(item_path(path, i), values[i]);
}

void ImportLimitCheck::variables(std::string_view path,
                                 const std::optional<std::vector<models::SnippetVariable>>& variables) {
  // Absent variables pass, as does an absent optional text.
  if (!variables || error_) return;
  count(path, variables->size(), kMaxVariablesPerSnippet);
  for (std::size_t i = 0; i < variables->size() && !error_; ++i) {
    const auto& variable = (*variables)[i];
    const std::string at = item_path(path, i);
    text(at + ".name", variable.name);
    text(at + ".description", variable.description);
    text(at + ".defaultValue", variable.default_value);
    texts(at + ".options", variable.options, kMaxOptionsPerVariable);
  }
}

Status ImportLimitCheck::result() const {
  if (error_) return fail(*error_);
  return {};
}

}  // namespace tessary::commands
