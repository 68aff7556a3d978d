/*
 * Remembers which paths the dialogs of each window returned, and checks every read or write
 * against that record. A dialog's paths are recorded before the page gets its answer, so the page
 * can use them at once. A later request is looked up under the label of the calling window, and
 * only when it matches does a detached thread do the disk work and send the reply. The dialog,
 * file and window-closing handlers share one record through a shared pointer.
 */
#include "app/chosen_files.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "host/file_chooser.hpp"
#include "host/path_scope.hpp"

namespace tessary::app {
namespace {

using nlohmann::json;

// Paths each window's dialogs returned, by window label; main thread only.
struct Grants {
  // Filled by open dialogs only; a path picked for saving does not become readable.
  std::map<std::string, std::set<std::string>> readable;
  std::map<std::string, std::set<std::string>> writable;

  // Compares the exact text: with "/home/u/a.txt" granted, "/home/u/./a.txt" is refused. Using
  // find means that asking about an unknown label adds no entry.
  static bool holds(const std::map<std::string, std::set<std::string>>& table, const std::string& label,
                    const std::string& path) {
    auto found = table.find(label);
    return found != table.end() && found->second.contains(path);
  }
};

// Gives null for a missing key or a value that is not text. The pointer leads into args, so it
// must not be kept beyond them.
const std::string* text_argument(const json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Why a path the window's dialogs did not return is refused: outside the home folder (symlinks
// resolved) no page may name a file at all; inside it, only a chosen one.
std::string not_chosen_text(const std::string& path) {
  if (auto in_home = host::resolve_in_home(path); !in_home) return in_home.error();
  return "Not allowed: \"" + path + "\" was not chosen in a file dialog of this window";
}

// The folder a dialog shows first must lie in the home folder; one that does not exist (yet) is
// no error, the dialog then starts in the home folder.
Status check_first_folder(std::string& folder) {
  // With the error code, exists does not throw; a folder that cannot be examined counts as absent
  // and is cleared in the caller's request.
  std::error_code error;
  if (folder.empty() || !std::filesystem::exists(folder, error)) {
    folder.clear();
    return {};
  }
  if (auto in_home = host::resolve_in_home(folder); !in_home) return fail(in_home.error());
  return {};
}

void add_dialog_service(host::Host& host, const std::shared_ptr<Grants>& grants, const char* name,
                        host::ChooserKind kind) {
  host.add_service(name, [&host, grants, kind](const std::string& label, const json& args, host::CommandReply reply) {
    auto request = host::parse_chooser_request(kind, args);
    if (!request) return reply(false, request.error());
    if (auto first = check_first_folder(request->folder); !first) return reply(false, first.error());
    GtkWindow* parent = host.gtk_window(label);
    if (parent == nullptr) return reply(false, host::window_not_found_text(label));
    // Copied because the callback outlasts this scope's hold on the request and needs the flag to
    // shape its answer.
    const bool many = request->multiple;
    host::show_file_chooser(parent, *request, [grants, kind, label, many, reply](std::vector<std::string> paths) {
      // No path chosen is a successful answer of null, and nothing is granted.
      if (paths.empty()) return reply(true, nullptr);
      if (kind != host::ChooserKind::kFolder) {
        // Grants add up: a second choice keeps the first usable, and choosing the same file twice
        // leaves one entry.
        auto& table = kind == host::ChooserKind::kSave ? grants->writable : grants->readable;
        table[label].insert(paths.begin(), paths.end());
      }
      // The request decides the shape, not the number of files: one file picked with multiple set
      // is still answered as a list of one.
      if (many) return reply(true, json(paths));
      reply(true, paths.front());
    });
  });
}

}  // namespace

void install_chosen_file_services(host::Host& host, commands::RenameFunction rename_file) {
  auto grants = std::make_shared<Grants>();
  // Dropping the grants with the window keeps a later window with the same label from inheriting
  // them.
  host.add_destroy_observer([grants](const std::string& label) {
    grants->readable.erase(label);
    grants->writable.erase(label);
  });
  add_dialog_service(host, grants, kDialogSaveService, host::ChooserKind::kSave);
  add_dialog_service(host, grants, kDialogOpenService, host::ChooserKind::kOpen);
  add_dialog_service(host, grants, kDialogFolderService, host::ChooserKind::kFolder);

  host.add_service(kFileReadTextService, [grants](const std::string& label, const json& args, host::CommandReply reply) {
    const std::string* path = text_argument(args, "path");
    if (path == nullptr) return reply(false, "Invalid arguments for host:file.readText: \"path\" must be text");
    if (!Grants::holds(grants->readable, label, *path)) return reply(false, not_chosen_text(*path));
    // The grant was checked before this point because the record belongs to the main thread. The
    // path is copied since the pointer leads into args, which the thread may outlive.
    std::thread([path = *path, reply] {
      auto content = commands::read_file_content(path);
      if (content) return reply(true, std::move(*content));
      reply(false, content.error());
    }).detach();
  });

  host.add_service(kFileWriteTextService, [grants, rename_file](const std::string& label, const json& args,
                                                                host::CommandReply reply) {
    const std::string* path = text_argument(args, "path");
    const std::string* content = text_argument(args, "content");
    // Empty content passes, because only a missing or non-text value gives null.
    if (path == nullptr || content == nullptr) {
      return reply(false, "Invalid arguments for host:file.writeText: \"path\" and \"content\" must be texts");
    }
    if (!Grants::holds(grants->writable, label, *path)) return reply(false, not_chosen_text(*path));
    std::thread([path = *path, content = *content, rename_file, reply] {
      auto written = commands::write_file_content(path, content, rename_file);
      if (written) return reply(true, nullptr);
      reply(false, written.error());
    }).detach();
  });
}

}  // namespace tessary::app
