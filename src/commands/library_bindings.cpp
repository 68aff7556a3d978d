/*
 * Connects command names to the library's functions and holds no logic of its own. Each handler
 * takes its arguments by value, passes them on in the same order and returns the function's result
 * unchanged, so checks and errors belong to the called functions. The handlers capture nothing and
 * share no state here. Unlike the launch secret commands, they call straight through, without
 * run_blocking.
 */
#include "commands/library_bindings.hpp"

#include "app/router.hpp"
#include "commands/backup.hpp"
#include "commands/filesystem.hpp"
#include "commands/folders.hpp"
#include "commands/packs.hpp"
#include "commands/search.hpp"
#include "commands/settings.hpp"
#include "commands/shell_history.hpp"
#include "commands/snippet_lists.hpp"
#include "commands/snippets.hpp"
#include "commands/tags.hpp"
#include "commands/user_context.hpp"

namespace tessary::models {

// Describes the counts to the record code in models, where the primary template lives. The
// specialization has to stand before the binding that returns this type, since a template may not
// be specialized after its first use has instantiated it.
template <>
struct RecordTraits<commands::UnclaimedDataCounts> {
  static constexpr std::string_view name = "UnclaimedDataCounts";
  static constexpr auto fields() {
    // Each key is paired with a pointer to its member. A renamed member fails to compile here, but
    // a newly added one is left out of the list until it gets a field of its own.
    return std::make_tuple(field("snippets", &commands::UnclaimedDataCounts::snippets),
                           field("folders", &commands::UnclaimedDataCounts::folders),
                           field("tags", &commands::UnclaimedDataCounts::tags));
  }
};

}  // namespace tessary::models

namespace tessary::commands {

using std::optional;
using std::string;

// The names are plain strings that callers must match exactly, and the compiler cannot notice a
// misspelt one. The parameter types of each lambda state what its command accepts, so changing one
// changes the command's interface.
void bind_library_commands(app::Router& router) {
  router.bind("get_current_owner", [] { return get_current_owner_id(); });
  // Only the user id is required; a missing email or display name is passed on as an empty
  // optional, distinct from an empty text.
  router.bind("set_current_user", [](string user_id, optional<string> email, optional<string> display_name) {
    return set_current_user(user_id, email, display_name);
  });
  router.bind("clear_current_user", [] { return clear_current_user(); });
  router.bind("get_unclaimed_data_counts", [] { return get_unclaimed_data_counts(); });
  // Claiming needs the id of the user who receives the data, while counting and deleting unclaimed
  // data take no argument.
  router.bind("claim_local_data", [](string user_id) { return claim_local_data(user_id); });
  router.bind("delete_unclaimed_data", [] { return delete_unclaimed_data(); });

  // A missing folder id is not an error here; get_snippets receives the empty optional and decides
  // what it selects.
  router.bind("get_snippets", [](optional<string> folder_id) { return get_snippets(folder_id); });
  router.bind("get_snippet", [](string id) { return get_snippet(id); });
  router.bind("create_snippet", [](models::CreateSnippetInput input) { return create_snippet(input); });
  // The id travels beside the input rather than within it, as in the folder and tag updates.
  router.bind("update_snippet", [](string id, models::UpdateSnippetInput input) { return update_snippet(id, input); });
  router.bind("delete_snippet", [](string id) { return delete_snippet(id); });
  router.bind("toggle_snippet_pin", [](string id) { return toggle_snippet_pin(id); });

  router.bind("search_snippets", [](string query) { return search_snippets(query); });
  router.bind("record_usage", [](models::RecordUsageInput input) { return record_usage(input); });
  // The limit is signed and handed on as it came, so zero and negative numbers reach
  // get_recent_snippets unchecked by this handler.
  router.bind("get_recent_snippets", [](std::int32_t limit) { return get_recent_snippets(limit); });
  router.bind("get_pinned_snippets", [] { return get_pinned_snippets(); });
  router.bind("get_snippets_by_tag", [](string tag_id) { return get_snippets_by_tag(tag_id); });

  router.bind("get_folders", [] { return get_folders(); });
  router.bind("get_folder", [](string id) { return get_folder(id); });
  router.bind("create_folder", [](models::CreateFolderInput input) { return create_folder(input); });
  router.bind("update_folder", [](string id, models::UpdateFolderInput input) { return update_folder(id, input); });
  router.bind("delete_folder", [](string id) { return delete_folder(id); });
  router.bind("get_folder_snippet_count", [](string id) { return get_folder_snippet_count(id); });

  router.bind("get_tags", [] { return get_tags(); });
  router.bind("get_tag", [](string id) { return get_tag(id); });
  router.bind("create_tag", [](models::CreateTagInput input) { return create_tag(input); });
  router.bind("update_tag", [](string id, models::UpdateTagInput input) { return update_tag(id, input); });
  router.bind("delete_tag", [](string id) { return delete_tag(id); });
  router.bind("get_tag_snippet_count", [](string id) { return get_tag_snippet_count(id); });

  router.bind("get_settings", [] { return get_settings(); });
  router.bind("update_settings", [](models::UpdateSettingsInput input) { return update_settings(input); });
  router.bind("reset_settings", [] { return reset_settings(); });
  // A backup and a pack arrive as different record types, ImportData and CommandPackContent, and
  // so keep separate commands.
  router.bind("import_data", [](models::ImportData data) { return import_data(data); });
  router.bind("clear_all_data", [] { return clear_all_data(); });

  router.bind("export_folder_content", [](string folder_id) { return export_folder_content(folder_id); });
  router.bind("import_pack_content", [](models::CommandPackContent content) { return import_pack_content(content); });
  router.bind("save_installed_pack", [](models::InstalledPackInfo info) { return save_installed_pack(info); });
  router.bind("get_installed_packs", [] { return get_installed_packs(); });
  router.bind("remove_installed_pack", [](string id) { return remove_installed_pack(id); });
  // Takes the folder's id where the command above takes the pack's own. Both are strings, so a
  // mix-up would compile.
  router.bind("remove_installed_pack_by_folder",
              [](string folder_id) { return remove_installed_pack_by_folder(folder_id); });

  router.bind("read_directory", [](string path, bool show_hidden) { return read_directory(path, show_hidden); });
  router.bind("read_file_content", [](string path) { return read_file_content(path); });
  // Path and content are both strings as well; swapping them would go unnoticed by the compiler.
  router.bind("write_file_content", [](string path, string content) { return write_file_content(path, content); });
  router.bind("get_file_bookmarks", [] { return get_file_bookmarks(); });
  router.bind("add_file_bookmark",
              [](string name, string path, bool is_dir) { return add_file_bookmark(name, path, is_dir); });
  router.bind("remove_file_bookmark", [](string id) { return remove_file_bookmark(id); });
  router.bind("analyze_shell_history", [] { return analyze_shell_history(); });
}

}  // namespace tessary::commands
