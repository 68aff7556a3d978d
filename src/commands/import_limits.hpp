// Limits on pack and backup content, which comes from files the user was handed: item counts and
// text sizes are checked before anything is written, and the first one exceeded is the error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/models/library.hpp"

namespace tessary::commands {

inline constexpr std::size_t kMaxImportSnippets = 100000;
inline constexpr std::size_t kMaxImportFolders = 10000;
inline constexpr std::size_t kMaxImportTags = 10000;
inline constexpr std::size_t kMaxTagRefsPerSnippet = 1000;
inline constexpr std::size_t kMaxVariablesPerSnippet = 100;
inline constexpr std::size_t kMaxOptionsPerVariable = 1000;
// Ids, names, titles, colours and the texts of a variable.
inline constexpr std::size_t kMaxShortTextBytes = 4096;
// A snippet's command and notes.
inline constexpr std::size_t kMaxLongTextBytes = 1048576;

// Collects the first limit exceeded; each message starts with the given prefix, e.g.
// "Failed to import backup: snippets has more than 100000 entries" or
// "Failed to import backup: snippets[3].command is longer than 1048576 bytes".
class ImportLimitCheck {
 public:
  explicit ImportLimitCheck(std::string prefix) : prefix_(std::move(prefix)) {}

  void count(std::string_view path, std::size_t size, std::size_t limit);
  void text(std::string_view path, std::string_view value, std::size_t limit = kMaxShortTextBytes);
  void text(std::string_view path, const std::string& value, std::size_t limit = kMaxShortTextBytes) {
    text(path, std::string_view(value), limit);
  }
  void text(std::string_view path, const std::optional<std::string>& value, std::size_t limit = kMaxShortTextBytes);
  void texts(std::string_view path, const std::vector<std::string>& values, std::size_t limit);
  void variables(std::string_view path, const std::optional<std::vector<models::SnippetVariable>>& variables);

  Status result() const;

 private:
  std::string prefix_;
  std::optional<std::string> error_;
};

// "name[index]" for the paths of the messages.
std::string item_path(std::string_view list, std::size_t index);

}  // namespace tessary::commands
