// The records that move snippets in and out of the library: command packs (one folder with its
// snippets and tags, referring to each other by local ids), the installed-pack record, and the
// backup read back from the interface's data export with the numbers its import stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/library.hpp"
#include "db/models/record_json.hpp"

namespace tessary::models {

// One row of `installed_packs` (the owner is set by the command).
struct InstalledPackInfo {
  std::string id;
  std::optional<std::string> cloud_id;
  std::string name;
  std::string source;
  std::string version;
  // The zero serves records built in code. It does not stand in for a missing installedAt key,
  // which ends the reading with an error.
  std::int64_t installed_at = 0;
  std::optional<std::string> folder_id;

  bool operator==(const InstalledPackInfo&) const = default;
};

template <>
struct RecordTraits<InstalledPackInfo> {
  static constexpr std::string_view name = "InstalledPackInfo";
  static constexpr auto fields() {
    // This order is both the order of the written keys and the order of values in the positional
    // form, so a field put in the middle shifts every value after it.
    return std::make_tuple(field("id", &InstalledPackInfo::id), field("cloudId", &InstalledPackInfo::cloud_id),
                           field("name", &InstalledPackInfo::name), field("source", &InstalledPackInfo::source),
                           field("version", &InstalledPackInfo::version),
                           field("installedAt", &InstalledPackInfo::installed_at),
                           field("folderId", &InstalledPackInfo::folder_id));
  }
};

struct PackFolder {
  std::string local_id;
  std::string name;
  // Read as a 32-bit integer: 2147483647 is accepted, while 2147483648 is refused with an error
  // naming i32.
  std::int32_t sort_order = 0;

  bool operator==(const PackFolder&) const = default;
};

template <>
struct RecordTraits<PackFolder> {
  static constexpr std::string_view name = "PackFolder";
  static constexpr auto fields() {
    return std::make_tuple(field("localId", &PackFolder::local_id), field("name", &PackFolder::name),
                           field("sortOrder", &PackFolder::sort_order));
  }
};

struct PackTag {
  std::string local_id;
  std::string name;
  std::optional<std::string> color;

  bool operator==(const PackTag&) const = default;
};

template <>
struct RecordTraits<PackTag> {
  static constexpr std::string_view name = "PackTag";
  static constexpr auto fields() {
    return std::make_tuple(field("localId", &PackTag::local_id), field("name", &PackTag::name),
                           field("color", &PackTag::color));
  }
};

struct PackSnippet {
  std::string local_id;
  std::string title;
  std::string command;
  // Empty when the snippet names no folder. Reading does not match the id against the pack's
  // folders, so code that uses the pack must expect an id that matches none.
  std::optional<std::string> folder_local_id;
  // A required list: a snippet without tags carries [], since a missing key or null is an error.
  std::vector<std::string> tag_local_ids;
  std::optional<std::string> notes;
  bool is_pinned = false;
  // No value and an empty list stay distinct: the first is written as null, the second as [], and
  // each reads back as it was.
  std::optional<std::vector<SnippetVariable>> variables;

  bool operator==(const PackSnippet&) const = default;
};

template <>
struct RecordTraits<PackSnippet> {
  static constexpr std::string_view name = "PackSnippet";
  static constexpr auto fields() {
    // None of the eight fields has a declared default, so the positional form needs all eight
    // values. An array of seven fails even though the last one, variables, could be null.
    return std::make_tuple(field("localId", &PackSnippet::local_id), field("title", &PackSnippet::title),
                           field("command", &PackSnippet::command),
                           field("folderLocalId", &PackSnippet::folder_local_id),
                           field("tagLocalIds", &PackSnippet::tag_local_ids), field("notes", &PackSnippet::notes),
                           field("isPinned", &PackSnippet::is_pinned), field("variables", &PackSnippet::variables));
  }
};

// All three lists are required keys, so a pack without tags still carries "tags":[]. Duplicate
// local ids pass the reading unchanged.
struct CommandPackContent {
  std::vector<PackFolder> folders;
  std::vector<PackSnippet> snippets;
  std::vector<PackTag> tags;

  bool operator==(const CommandPackContent&) const = default;
};

template <>
struct RecordTraits<CommandPackContent> {
  static constexpr std::string_view name = "CommandPackContent";
  static constexpr auto fields() {
    return std::make_tuple(field("folders", &CommandPackContent::folders),
                           field("snippets", &CommandPackContent::snippets), field("tags", &CommandPackContent::tags));
  }
};

// The reply of a pack import: success exactly when errors is empty.
struct PackImportResult {
  // Nothing in the struct ties this flag to errors: code that adds an error must also set it to
  // false.
  bool success = true;
  std::optional<std::string> folder_id;
  std::uint64_t snippet_count = 0;
  std::uint64_t tag_count = 0;
  std::vector<std::string> errors;

  bool operator==(const PackImportResult&) const = default;
};

template <>
struct RecordTraits<PackImportResult> {
  static constexpr std::string_view name = "PackImportResult";
  static constexpr auto fields() {
    return std::make_tuple(field("success", &PackImportResult::success),
                           field("folderId", &PackImportResult::folder_id),
                           field("snippetCount", &PackImportResult::snippet_count),
                           field("tagCount", &PackImportResult::tag_count), field("errors", &PackImportResult::errors));
  }
};

// One snippet of a backup: the keys SnippetWithTags writes, so a reply reads back unchanged.
struct SnippetImport {
  std::string id;
  std::string title;
  std::string command;
  std::optional<std::string> folder_id;
  std::optional<std::string> notes;
  bool is_pinned = false;
  std::optional<std::vector<SnippetVariable>> variables;
  std::vector<std::string> tag_ids;
  // Optional, unlike isPinned or tagIds: a backup snippet without createdAt reads with no value
  // here, while one without isPinned fails with a missing field error.
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;

  bool operator==(const SnippetImport&) const = default;
};

template <>
struct RecordTraits<SnippetImport> {
  static constexpr std::string_view name = "SnippetImport";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &SnippetImport::id), field("title", &SnippetImport::title),
                           field("command", &SnippetImport::command), field("folderId", &SnippetImport::folder_id),
                           field("notes", &SnippetImport::notes), field("isPinned", &SnippetImport::is_pinned),
                           field("variables", &SnippetImport::variables), field("tagIds", &SnippetImport::tag_ids),
                           field("createdAt", &SnippetImport::created_at),
                           field("updatedAt", &SnippetImport::updated_at));
  }
};

struct FolderImport {
  std::string id;
  std::string name;
  // A backup folder may lack its sort order, whereas PackFolder requires one. Empty therefore
  // means not given, which differs from 0.
  std::optional<std::int32_t> sort_order;

  bool operator==(const FolderImport&) const = default;
};

template <>
struct RecordTraits<FolderImport> {
  static constexpr std::string_view name = "FolderImport";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &FolderImport::id), field("name", &FolderImport::name),
                           field("sortOrder", &FolderImport::sort_order));
  }
};

// A backup file's tag: a library tag, named for itself in reader messages.
struct TagImport : Tag {
  // TagImport adds no members, and the defaulted comparison includes the base, so two values are
  // equal when their Tag parts are.
  bool operator==(const TagImport&) const = default;
};

template <>
struct RecordTraits<TagImport> {
  static constexpr std::string_view name = "TagImport";
  // The member pointers come from the base, which .* accepts on a derived object, so a field added
  // to Tag's list is read here too.
  static constexpr auto fields() { return RecordTraits<Tag>::fields(); }
};

// A backup file read back; its other keys (exportedAt, settings) are ignored.
struct ImportData {
  std::string version;
  std::vector<SnippetImport> snippets;
  // Missing or null leaves this empty, while [] gives an empty list; neither is an error.
  // Snippets, in contrast, must be present, if only as [].
  std::optional<std::vector<FolderImport>> folders;
  std::optional<std::vector<TagImport>> tags;

  bool operator==(const ImportData&) const = default;
};

template <>
struct RecordTraits<ImportData> {
  static constexpr std::string_view name = "ImportData";
  static constexpr auto fields() {
    // Keys are visited in byte order, not in this order: folders, snippets, tags, version. In a
    // backup with both a bad folder and a bad snippet, the folder's error is the one returned.
    return std::make_tuple(field("version", &ImportData::version), field("snippets", &ImportData::snippets),
                           field("folders", &ImportData::folders), field("tags", &ImportData::tags));
  }
};

// The counts start at zero, so a kind the import does not count is still reported, as 0.
struct ImportResult {
  std::uint64_t snippets_imported = 0;
  std::uint64_t folders_imported = 0;
  std::uint64_t tags_imported = 0;

  bool operator==(const ImportResult&) const = default;
};

template <>
struct RecordTraits<ImportResult> {
  static constexpr std::string_view name = "ImportResult";
  static constexpr auto fields() {
    return std::make_tuple(field("snippetsImported", &ImportResult::snippets_imported),
                           field("foldersImported", &ImportResult::folders_imported),
                           field("tagsImported", &ImportResult::tags_imported));
  }
};

}  // namespace tessary::models
