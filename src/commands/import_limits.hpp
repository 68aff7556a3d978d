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

// "name[index]" for the paths of the messages.
std::string item_path(std::string_view list, std::size_t index);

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

  // The three lists' counts, then each folder's id and name and each tag's id, name and colour, in
  // that order; `id_key` is the id's name in the file ("id" in a backup, "localId" in a pack).
  template <typename Folder, typename FolderId, typename Tag, typename TagId>
  void folders_and_tags(const std::vector<Folder>& folders, FolderId folder_id, const std::vector<Tag>& tags,
                        TagId tag_id, std::size_t snippet_count, std::string_view id_key) {
    count("folders", folders.size(), kMaxImportFolders);
    count("tags", tags.size(), kMaxImportTags);
    count("snippets", snippet_count, kMaxImportSnippets);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const std::string at = item_path("folders", i) + ".";
      text(at + std::string(id_key), folders[i].*folder_id);
      text(at + "name", folders[i].name);
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const std::string at = item_path("tags", i) + ".";
      text(at + std::string(id_key), tags[i].*tag_id);
      text(at + "name", tags[i].name);
      text(at + "color", tags[i].color);
    }
  }

  Status result() const;

 private:
  std::string prefix_;
  std::optional<std::string> error_;
};

}  // namespace tessary::commands
