// The snippet library's records as they cross the command interface: snippets with their tag ids,
// snippet variables, folders, tags, usages and the input records of the library commands. The
// commands that store and answer them live in src/commands/.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/record_json.hpp"

namespace tessary::models {

// The kind of a snippet variable: a plain value or one of four sensitive kinds.
enum class VariableType : std::uint8_t { kText, kPassword, kToken, kApiKey, kSecret };

// The names stand in the order of the enumerators: kApiKey has the value 3 and names[3] is
// "apiKey". A new kind needs its name at the matching position and a larger array size.
template <>
struct EnumTraits<VariableType> {
  static constexpr std::array<std::string_view, 5> names = {"text", "password", "token", "apiKey", "secret"};
};

// One placeholder of a snippet's command.
struct SnippetVariable {
  std::string name;
  std::optional<std::string> description;
  // No default and an empty default are different values, and they compare unequal.
  std::optional<std::string> default_value;
  // A plain list, so having no options is expressed by an empty list and not by an absent one.
  std::vector<std::string> options;
  // Having no type is a state of its own, distinct from kText; code that reads this must handle
  // both.
  std::optional<VariableType> type;

  bool operator==(const SnippetVariable&) const = default;
};

// Ties each JSON key to a member. The keys are separate from the C++ names (default_value travels
// as defaultValue), so renaming a member leaves the JSON form alone, while a new member stays out
// of it until it is listed here.
template <>
struct RecordTraits<SnippetVariable> {
  static constexpr std::string_view name = "SnippetVariable";
  static constexpr auto fields() {
    // `type` is the one entry listed through field_with_default; the other four use field.
    return std::make_tuple(field("name", &SnippetVariable::name), field("description", &SnippetVariable::description),
                           field("defaultValue", &SnippetVariable::default_value),
                           field("options", &SnippetVariable::options),
                           field_with_default("type", &SnippetVariable::type));
  }
};

// One row of `snippets` (without owner and synchronisation columns).
struct Snippet {
  std::string id;
  std::string title;
  std::string command;
  std::optional<std::string> folder_id;
  std::optional<std::string> notes;
  // The flag and both times have initializers, so a Snippet built in code starts unpinned with
  // times of 0 and not with indeterminate values.
  bool is_pinned = false;
  // Absent and empty are distinct: a snippet without a list does not equal one whose list has no
  // entries.
  std::optional<std::vector<SnippetVariable>> variables;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const Snippet&) const = default;
};

template <>
struct RecordTraits<Snippet> {
  static constexpr std::string_view name = "Snippet";
  static constexpr auto fields() {
    // Listed in the order of the members. SnippetWithTags reuses this tuple, so a key added here
    // appears in both records.
    return std::make_tuple(field("id", &Snippet::id), field("title", &Snippet::title),
                           field("command", &Snippet::command), field("folderId", &Snippet::folder_id),
                           field("notes", &Snippet::notes), field("isPinned", &Snippet::is_pinned),
                           field("variables", &Snippet::variables), field("createdAt", &Snippet::created_at),
                           field("updatedAt", &Snippet::updated_at));
  }
};

// A snippet and the ids of its tags, written as one flat object: the snippet's keys, then tagIds.
struct SnippetWithTags : Snippet {
  std::vector<std::string> tag_ids;

  // Compares the Snippet part first, then the ids in sequence: the same tags in another order make
  // two records unequal.
  bool operator==(const SnippetWithTags&) const = default;
};

template <>
struct RecordTraits<SnippetWithTags> {
  static constexpr std::string_view name = "SnippetWithTags";
  static constexpr auto fields() {
    // Pointers to members of Snippet also work on the derived record, so the base list can be
    // joined unchanged. Putting tagIds second keeps it behind the snippet's own keys.
    return std::tuple_cat(RecordTraits<Snippet>::fields(), std::make_tuple(field("tagIds", &SnippetWithTags::tag_ids)));
  }
};

struct Folder {
  std::string id;
  std::string name;
  // The same 32-bit type is used in the folder inputs, so a position passes between the records
  // without narrowing.
  std::int32_t sort_order = 0;

  bool operator==(const Folder&) const = default;
};

template <>
struct RecordTraits<Folder> {
  static constexpr std::string_view name = "Folder";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &Folder::id), field("name", &Folder::name),
                           field("sortOrder", &Folder::sort_order));
  }
};

struct Tag {
  std::string id;
  std::string name;
  // A tag can go without a color, which is why UpdateTagInput makes this member clearable but not
  // the name.
  std::optional<std::string> color;

  bool operator==(const Tag&) const = default;
};

template <>
struct RecordTraits<Tag> {
  static constexpr std::string_view name = "Tag";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &Tag::id), field("name", &Tag::name), field("color", &Tag::color));
  }
};

// One use of a snippet ("copy" or "paste" from the interface; any text is carried).
struct Usage {
  std::string id;
  // Holds the id as plain text; nothing in the record itself ties it to an existing snippet.
  std::string snippet_id;
  std::string action;
  std::int64_t used_at = 0;

  bool operator==(const Usage&) const = default;
};

template <>
struct RecordTraits<Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &Usage::id), field("snippetId", &Usage::snippet_id),
                           field("action", &Usage::action), field("usedAt", &Usage::used_at));
  }
};

// Carries no id and no times, so whoever stores the snippet has to supply them.
struct CreateSnippetInput {
  std::string title;
  std::string command;
  std::optional<std::string> folder_id;
  // Optional here, whereas SnippetWithTags has a plain list: an absent list and an empty one both
  // end up as a snippet without ids there unless the command tells them apart.
  std::optional<std::vector<std::string>> tag_ids;
  std::optional<std::string> notes;
  // Snippet::is_pinned is a plain bool, so an absent value must be settled before a Snippet is
  // filled from this.
  std::optional<bool> is_pinned;
  std::optional<std::vector<SnippetVariable>> variables;

  bool operator==(const CreateSnippetInput&) const = default;
};

template <>
struct RecordTraits<CreateSnippetInput> {
  static constexpr std::string_view name = "CreateSnippetInput";
  static constexpr auto fields() {
    return std::make_tuple(field("title", &CreateSnippetInput::title), field("command", &CreateSnippetInput::command),
                           field("folderId", &CreateSnippetInput::folder_id),
                           field("tagIds", &CreateSnippetInput::tag_ids), field("notes", &CreateSnippetInput::notes),
                           field("isPinned", &CreateSnippetInput::is_pinned),
                           field("variables", &CreateSnippetInput::variables));
  }
};

// Changes to one snippet: folderId, notes and variables can be kept, cleared or set; an empty
// tagIds list is a value (the snippet loses all its tags).
struct UpdateSnippetInput {
  // Title and command are mandatory in Snippet, so they have no cleared state: a value replaces
  // the old text, and no value leaves nothing to apply.
  std::optional<std::string> title;
  std::optional<std::string> command;
  // Clearable matches an optional member of Snippet. A plain optional has just two states and
  // could not tell "leave the folder alone" from "remove it".
  Clearable<std::string> folder_id;
  std::optional<std::vector<std::string>> tag_ids;
  Clearable<std::string> notes;
  // Test for presence before reading the flag: an optional holding false still converts to true in
  // a condition, and that false is a request to unpin.
  std::optional<bool> is_pinned;
  Clearable<std::vector<SnippetVariable>> variables;

  bool operator==(const UpdateSnippetInput&) const = default;
};

// The record has no id key, so the snippet to change must be named beside it.
template <>
struct RecordTraits<UpdateSnippetInput> {
  static constexpr std::string_view name = "UpdateSnippetInput";
  static constexpr auto fields() {
    return std::make_tuple(field("title", &UpdateSnippetInput::title), field("command", &UpdateSnippetInput::command),
                           field("folderId", &UpdateSnippetInput::folder_id),
                           field("tagIds", &UpdateSnippetInput::tag_ids), field("notes", &UpdateSnippetInput::notes),
                           field("isPinned", &UpdateSnippetInput::is_pinned),
                           field("variables", &UpdateSnippetInput::variables));
  }
};

struct CreateFolderInput {
  std::string name;
  // An explicit 0 differs from no value, although Folder::sort_order also starts at 0.
  std::optional<std::int32_t> sort_order;

  bool operator==(const CreateFolderInput&) const = default;
};

template <>
struct RecordTraits<CreateFolderInput> {
  static constexpr std::string_view name = "CreateFolderInput";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &CreateFolderInput::name), field("sortOrder", &CreateFolderInput::sort_order));
  }
};

// Both members are plain optionals because a Folder always has a name and a position; neither can
// be cleared, only replaced.
struct UpdateFolderInput {
  std::optional<std::string> name;
  std::optional<std::int32_t> sort_order;

  bool operator==(const UpdateFolderInput&) const = default;
};

// Uses the same two keys as CreateFolderInput, but here the name is optional as well, so a change
// can carry the position alone.
template <>
struct RecordTraits<UpdateFolderInput> {
  static constexpr std::string_view name = "UpdateFolderInput";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &UpdateFolderInput::name), field("sortOrder", &UpdateFolderInput::sort_order));
  }
};

struct CreateTagInput {
  std::string name;
  // Two states are enough on creation, as there is no earlier color to keep.
  std::optional<std::string> color;

  bool operator==(const CreateTagInput&) const = default;
};

template <>
struct RecordTraits<CreateTagInput> {
  static constexpr std::string_view name = "CreateTagInput";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &CreateTagInput::name), field("color", &CreateTagInput::color));
  }
};

struct UpdateTagInput {
  std::optional<std::string> name;
  // Three states are needed here: keep the present color, remove it, or set another.
  Clearable<std::string> color;

  bool operator==(const UpdateTagInput&) const = default;
};

template <>
struct RecordTraits<UpdateTagInput> {
  static constexpr std::string_view name = "UpdateTagInput";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &UpdateTagInput::name), field("color", &UpdateTagInput::color));
  }
};

// The part of a Usage that the caller knows; the id and the time of use are not in it and have to
// be added when the row is made.
struct RecordUsageInput {
  std::string snippet_id;
  std::string action;

  bool operator==(const RecordUsageInput&) const = default;
};

template <>
struct RecordTraits<RecordUsageInput> {
  static constexpr std::string_view name = "RecordUsageInput";
  static constexpr auto fields() {
    // Both keys are spelled as in Usage, so the two records agree on the names of the values they
    // share.
    return std::make_tuple(field("snippetId", &RecordUsageInput::snippet_id),
                           field("action", &RecordUsageInput::action));
  }
};

}  // namespace tessary::models
