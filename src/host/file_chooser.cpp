/*
 * Turns JSON arguments into a checked ChooserRequest and shows it as a GTK 3 file dialog without
 * blocking. parse_chooser_request makes no GTK calls and reports the first problem as text;
 * show_file_chooser builds the dialog, ties a heap-allocated Pending to its signals and returns.
 * The answer comes later, from the response or the destroy signal, whichever is first, and an
 * empty list means nothing was chosen.
 */
#include "host/file_chooser.hpp"

#include <glib.h>
#include <gtk/gtk.h>

#include <cctype>

#include "host/path_scope.hpp"

namespace tessary::host {
namespace {

using nlohmann::json;

// Refusing characters such as '*', '?' and '[' lets any_case_pattern copy the rest into a glob
// literally. "tar.gz" passes; "*.txt" and an empty text do not.
bool is_plain_extension(const std::string& extension) {
  if (extension.empty() || extension.size() > 32) return false;
  for (unsigned char c : extension) {
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

// "json" -> "*.[jJ][sS][oO][nN]": GTK 3's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // Characters without case are copied as they are: "mp3" becomes "*.[mM][pP]3".
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// A missing key and null both give an empty text; only a value of another type is an error.
Result<std::string> optional_text(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::string();
  if (!found->is_string()) return fail(std::string("\"") + key + "\" must be text");
  return found->get<std::string>();
}

Result<std::vector<ChooserFilter>> read_filters(const json& args) {
  std::vector<ChooserFilter> filters;
  auto found = args.find("filters");
  if (found == args.end() || found->is_null()) return filters;
  if (!found->is_array()) return fail("\"filters\" must be a list");
  for (const auto& item : *found) {
    // For an item that is not an object both iterators are just placeholders; the condition below
    // tests is_object first and so never dereferences them.
    auto name = item.is_object() ? item.find("name") : item.end();
    auto extensions = item.is_object() ? item.find("extensions") : item.end();
    if (!item.is_object() || name == item.end() || !name->is_string() || extensions == item.end() ||
        !extensions->is_array()) {
      return fail("every filter needs a \"name\" and a list of \"extensions\"");
    }
    // One bad extension refuses the whole request, but an empty list is accepted and later matches
    // every file.
    ChooserFilter filter{name->get<std::string>(), {}};
    for (const auto& extension : *extensions) {
      if (!extension.is_string() || !is_plain_extension(extension.get_ref<const std::string&>())) {
        return fail("a filter extension must be letters, digits, '.', '_' or '-'");
      }
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Shared by both signal handlers. Destroying the dialog after a response brings a second answer,
// which the flag swallows, so `done` runs once.
struct Pending {
  std::function<void(std::vector<std::string>)> done;
  bool answered = false;

  void answer(std::vector<std::string> paths) {
    if (answered) return;
    // Set before the callback, so an answer arriving while `done` is still running is ignored too.
    answered = true;
    done(std::move(paths));
  }
};

// GTK hands over the list and every name in it, so each name is copied into a string before it is
// freed.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  return paths;
}

// Any response but accept, such as Cancel or closing the window, answers with an empty list. The
// paths must be read while the dialog exists, and `pending` must not be used after the destroy
// call, which frees it.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  pending->answer(std::move(paths));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Destroyed without an answer (its parent closed): the caller still hears "nothing chosen".
void on_destroy(GtkWidget*, gpointer data) { static_cast<Pending*>(data)->answer({}); }

}  // namespace

Result<ChooserRequest> parse_chooser_request(ChooserKind kind, const json& args) {
  auto invalid = [](const std::string& why) { return fail("Invalid arguments for the file dialog: " + why); };
  if (!args.is_object()) return invalid("expected an object");
  ChooserRequest request;
  request.kind = kind;
  auto title = optional_text(args, "title");
  auto name = optional_text(args, "defaultName");
  auto folder = optional_text(args, "folder");
  auto filters = read_filters(args);
  // All the fields are read before the first check, so with several bad ones the title is reported
  // first, then the name, the folder and the filters.
  if (!title) return invalid(title.error());
  if (!name) return invalid(name.error());
  if (!folder) return invalid(folder.error());
  if (!filters) return invalid(filters.error());
  // "notes.txt" passes and "docs/notes.txt" is refused; the starting place is chosen by `folder`
  // alone. An empty folder is allowed and becomes the home folder when the dialog is shown.
  if (name->find('/') != std::string::npos) return invalid("\"defaultName\" is a file name, not a path");
  if (!folder->empty() && folder->front() != '/') return invalid("\"folder\" must be an absolute path");
  auto multiple = args.find("multiple");
  if (multiple != args.end() && !multiple->is_null() && !multiple->is_boolean()) return invalid("\"multiple\" must be true or false");
  request.title = std::move(*title);
  request.default_name = std::move(*name);
  request.folder = std::move(*folder);
  request.filters = std::move(*filters);
  // Kept only for opening; with the other kinds a true value is accepted and ignored. The type is
  // tested again because null passes the check above, and get<bool> would throw on it.
  request.multiple = kind == ChooserKind::kOpen && multiple != args.end() && multiple->is_boolean() && multiple->get<bool>();
  return request;
}

void show_file_chooser(GtkWindow* parent, const ChooserRequest& request,
                       std::function<void(std::vector<std::string> paths)> done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (request.kind == ChooserKind::kSave) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  } else if (request.kind == ChooserKind::kFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.empty() ? nullptr : request.title.c_str(), parent,
                                                  action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Keeps the choice to local files, because chosen_paths asks for file names rather than URIs.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  const std::string first_folder = request.folder.empty() ? home_folder().string() : request.folder;
  gtk_file_chooser_set_current_folder(chooser, first_folder.c_str());
  if (request.kind == ChooserKind::kSave) {
    // GTK asks about an existing file itself, and the accept response arrives only once the user
    // agrees.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty()) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  }
  for (const auto& wanted : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const auto& extension : wanted.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    if (wanted.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");  // a filter of every file
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  auto* pending = new Pending{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  // The destroy handler's closure owns `pending`; the response handler only borrows it. The
  // closure is released after on_destroy has run, so the last answer still finds the object alive.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), pending,
                        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace tessary::host
