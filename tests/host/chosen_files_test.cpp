// The main window's file dialogs and chosen-file services, driven from a real page: the GTK
// chooser is answered the way a user would (a name typed, Save or Cancel pressed).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/chosen_files.hpp"
#include "gui_session.hpp"
#include "host/host.hpp"
#include "support/temp_home.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_page_function;
using testing::run_until;

// Drives the dialog and file services from pages in real windows and checks both their replies and
// the files on disk. A call goes from the page through its message handler to the host, and comes
// back as an object with "ok" and either "value" or "error". A dialog call cannot be awaited at
// once, because the test itself has to answer the chooser: the page keeps the promise, the test
// acts on the GTK dialog, and a second script collects the reply. Both windows have the same
// permissions, so a difference between them comes from what their own dialogs returned. Each test
// calls start() before anything else.
const char* kPermissions = R"({"windows": [
  {"label": "main", "commands": [], "host": ["host:dialog.*", "host:file.*"], "emit": []},
  {"label": "other", "commands": [], "host": ["host:dialog.*", "host:file.*"], "emit": []}
]})";

// Stands in for rename() when passed to start(). It sets errno because the expected error text,
// "Invalid cross-device link", is the system's message for EXDEV.
int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts the files left over from unfinished writes, known by their name prefix. The folder must
// exist, or the directory iterator throws.
long temporaries(const fs::path& folder) {
  return std::count_if(fs::directory_iterator(folder), fs::directory_iterator(), [](const fs::directory_entry& entry) {
    return entry.path().filename().string().starts_with(".tessary-save-");
  });
}

// Keeps the main loop running until a visible file chooser turns up among the top-level windows,
// and returns null if none did. If several are visible, the last one in the list is taken, so
// tests keep one dialog open at a time.
GtkFileChooser* open_chooser() {
  GtkFileChooser* found = nullptr;
  run_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        found = GTK_FILE_CHOOSER(item->data);
      }
    }
    // Frees only the list; the windows in it still belong to GTK.
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

class ChosenFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The chooser reads its preferences and watches volumes; without a session bus GLib would start
    // one through dbus-launch, which outlives the test and ends it with a signal.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("GIO_USE_VOLUME_MONITOR", "unix", 1);
    // Comes after the variables are set, because GLib chooses these backends once, on first use,
    // and keeps them.
    testing::start_gui_session();
  }

  // Called by each test rather than from SetUp, so that a test can pass its own rename function.
  // The services are installed before the window opens, so they are there when its page makes its
  // first call.
  void start(commands::RenameFunction rename_file = nullptr) {
    host::HostOptions options{assets_.table(), *host::PermissionTable::from_json(json::parse(kPermissions)),
                              "default-src 'self'", "1.16.0", false};
    host_ = std::make_unique<host::Host>(std::move(options));
    install_chosen_file_services(*host_, rename_file);
    fs::create_directories(dir());
    open_window("main");
  }

  // Returns only once the page has loaded, since the scripts run later need its message handler.
  // The ASSERT macros leave just this function, not the calling test, and require it to return
  // void.
  void open_window(const char* label) {
    host::WindowSpec spec;
    spec.label = label;
    spec.url = "/index.html";
    spec.title = label;
    ASSERT_TRUE(host_->create_window(spec).has_value());
    ASSERT_TRUE(testing::wait_for_page(host_->web_view(label)));
  }
  // Closes the windows and the host while the temporary home and the asset table still exist.
  void TearDown() override { host_.reset(); }

  // Waits for the page's promise to settle, so it suits file calls and dialog calls that are
  // refused outright. With a dialog that does open it would wait for an answer that nobody gives;
  // through_dialog is for those.
  json call(const char* label, const std::string& cmd, const json& args) {
    return run_page_function(host_->web_view(label),
                             "return await window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd, args}));",
                             {{"cmd", cmd}, {"args", args}});
  }

  // Opens a dialog from the page, lets `answer` act on the chooser, and returns the page's reply.
  json through_dialog(const char* label, const std::string& cmd, const json& args,
                      const std::function<void(GtkFileChooser*)>& answer) {
    // Stores the promise on the window object and returns true at once. Awaiting it here would
    // hold up the test before it could reach the chooser.
    run_page_function(host_->web_view(label),
                      "window.pending = window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd, args})); return true;",
                      {{"cmd", cmd}, {"args", args}});
    GtkFileChooser* chooser = open_chooser();
    // A plain string never equals the reply object a test expects, so the comparison fails and
    // shows this text.
    if (chooser == nullptr) return "no chooser appeared";
    answer(chooser);
    // Works whether or not the promise has settled by now, as awaiting a settled promise gives its
    // value.
    return run_page_function(host_->web_view(label), "return await window.pending;");
  }

  // Chooses `path` in a save dialog, as typing it into the name field and pressing Save does.
  json choose_save_path(const char* label, const fs::path& path) {
    return through_dialog(label, kDialogSaveService, {{"title", "Export"}, {"defaultName", "x.json"}},
                          [&](GtkFileChooser* chooser) {
                            // The chooser joins folder and name into the path it returns, so both
                            // are set before Save is answered. The name replaces the "x.json" that
                            // the page proposed.
                            gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
                            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
                            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
                          });
  }

  // The filter admits only the json extension, so the files that tests open this way have names
  // ending in .json.
  json choose_open_path(const char* label, const fs::path& path) {
    return through_dialog(label, kDialogOpenService, {{"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}},
                          [&](GtkFileChooser* chooser) {
                            gtk_file_chooser_select_filename(chooser, path.c_str());
                            // The chooser loads its folder in the background and reports the
                            // selection only afterwards. Accepting earlier could return no file or
                            // another one, so this polls until the selected name equals the path.
                            run_until([&] {
                              char* selected = gtk_file_chooser_get_filename(chooser);
                              const bool done = selected != nullptr && path == selected;
                              // The name is a fresh copy on each poll and is freed each time;
                              // g_free accepts the null returned while nothing is selected.
                              g_free(selected);
                              return done;
                            });
                            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
                          });
  }

  // Lies inside the temporary home, so paths here pass the home folder check and a refusal comes
  // from the missing grant. start() creates it.
  fs::path dir() const { return home_.home() / "chosen"; }

  testing::TempHome home_;
  testing::AssetTableFixture assets_{{{"/index.html", "<!doctype html><title>Main</title>"}}};
  // Declared last and so destroyed first, ahead of the asset table and the home folder it works
  // with.
  std::unique_ptr<host::Host> host_;
};

TEST_F(ChosenFilesTest, OnlyAPathThatADialogOfThisWindowReturnedCanBeWrittenOrRead) {
  start();
  open_window("other");
  const fs::path target = dir() / "backup.json";
  // The refusal quotes the path as the page gave it, and reads the same whether no dialog returned
  // the path, another window's did, or it was chosen for the other kind of access.
  const std::string refused = "Not allowed: \"" + target.string() + "\" was not chosen in a file dialog of this window";
  EXPECT_EQ(call("main", kFileWriteTextService, {{"path", target}, {"content", "{}"}}),
            (json{{"ok", false}, {"error", refused}}));
  EXPECT_FALSE(fs::exists(target));

  EXPECT_EQ(choose_save_path("main", target), (json{{"ok", true}, {"value", target}}));
  EXPECT_EQ(call("main", kFileWriteTextService, {{"path", target}, {"content", "{\n  \"a\": 1\n}"}}),
            (json{{"ok", true}, {"value", nullptr}}));
  // The line breaks and spaces inside the content must reach the file unchanged.
  EXPECT_EQ(read_all(target), "{\n  \"a\": 1\n}");

  // The grant belongs to the window whose dialog returned the path, and a save grant is no read grant.
  EXPECT_EQ(call("other", kFileWriteTextService, {{"path", target}, {"content", "x"}}),
            (json{{"ok", false}, {"error", refused}}));
  EXPECT_EQ(call("main", kFileReadTextService, {{"path", target}}), (json{{"ok", false}, {"error", refused}}));
  // A path spelled differently is another path.
  const std::string dotted = (dir() / "." / "backup.json").string();
  EXPECT_EQ(call("main", kFileWriteTextService, {{"path", dotted}, {"content", "x"}})["ok"], false);

  // Opening gives the second window the right to read, but not to write: the next read succeeds
  // and the write after it is refused.
  EXPECT_EQ(choose_open_path("other", target), (json{{"ok", true}, {"value", target}}));
  EXPECT_EQ(call("other", kFileReadTextService, {{"path", target}}), (json{{"ok", true}, {"value", "{\n  \"a\": 1\n}"}}));
  EXPECT_EQ(call("other", kFileWriteTextService, {{"path", target}, {"content", "x"}})["ok"], false);
  // Still the first content, so none of the refused writes touched the file.
  EXPECT_EQ(read_all(target), "{\n  \"a\": 1\n}");
}

TEST_F(ChosenFilesTest, CancellingAnswersNullAndGrantsNothing) {
  start();
  const fs::path target = dir() / "cancelled.json";
  json reply = through_dialog("main", kDialogSaveService, {{"defaultName", "cancelled.json"}}, [&](GtkFileChooser* chooser) {
    EXPECT_STREQ(gtk_file_chooser_get_current_name(chooser), "cancelled.json");
    // Points the chooser at the very path tried below. Had Cancel granted what the dialog was
    // showing, that write would succeed.
    gtk_file_chooser_set_current_folder(chooser, dir().c_str());
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  });
  EXPECT_EQ(reply, (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("main", kFileWriteTextService, {{"path", target}, {"content", "{}"}})["ok"], false);

  // A window that goes away with its dialog open still gets its answer.
  reply = through_dialog("main", kDialogFolderService, {{"title", "Working folder"}}, [&](GtkFileChooser* chooser) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Working folder");
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_widget_destroy(GTK_WIDGET(chooser));
  });
  EXPECT_EQ(reply, (json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(ChosenFilesTest, AFailedRenameLeavesTheOlderFileWholeAndNoTemporary) {
  start(failing_rename);
  const fs::path target = dir() / "kept.json";
  { std::ofstream(target) << "older content"; }
  // The choice must succeed first; otherwise the write would be refused for lack of a grant and
  // never reach the failing rename.
  ASSERT_EQ(choose_save_path("main", target)["ok"], true);
  const json reply = call("main", kFileWriteTextService, {{"path", target}, {"content", "newer"}});
  EXPECT_EQ(reply, (json{{"ok", false}, {"error", "Cannot write file: Invalid cross-device link"}}));
  EXPECT_EQ(read_all(target), "older content");
  // A failed rename must also remove the temporary file that was to take the target's place.
  EXPECT_EQ(temporaries(dir()), 0);
}

TEST_F(ChosenFilesTest, TargetsThatCannotTakeTheWriteLeaveNothingBehind) {
  start();
  const fs::path folder = dir() / "gone";
  fs::create_directory(folder);
  const fs::path in_removed_folder = folder / "pack.json";
  ASSERT_EQ(choose_save_path("main", in_removed_folder)["ok"], true);
  // Removed only after the choice, so the grant is valid and the write itself is what fails. The
  // folder must not be created again to make room for the file.
  fs::remove(folder);
  EXPECT_EQ(call("main", kFileWriteTextService, {{"path", in_removed_folder}, {"content", "{}"}}),
            (json{{"ok", false}, {"error", "Cannot write file: No such file or directory"}}));
  EXPECT_FALSE(fs::exists(folder));

  const fs::path fifo = dir() / "pipe.json";
  // Opening a pipe for writing normally blocks until a reader appears, and renaming over it would
  // replace it with a plain file. The write has to refuse it and leave it a pipe.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(choose_save_path("main", fifo)["ok"], true);
  EXPECT_EQ(call("main", kFileWriteTextService, {{"path", fifo}, {"content", "{}"}}),
            (json{{"ok", false}, {"error", "Cannot write file: not a regular file"}}));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(temporaries(dir()), 0);
}

TEST_F(ChosenFilesTest, ReadsStopAtTheCapWithAClearError) {
  start();
  const fs::path large = dir() / "large.json";
  {
    std::ofstream out(large, std::ios::binary);
    // One byte over the cap is the smallest size that must be refused; rounded to one decimal it
    // still reads 10.0MB. The enclosing block closes the stream, so the whole file is on disk
    // before it is chosen.
    out << std::string(commands::kMaxReadableFileBytes + 1, 'a');
  }
  // Choosing a file that is too large still works; its size matters only when it is read.
  ASSERT_EQ(choose_open_path("main", large)["ok"], true);
  EXPECT_EQ(call("main", kFileReadTextService, {{"path", large}}),
            (json{{"ok", false}, {"error", "File too large: 10.0MB (max 10MB)"}}));
}

TEST_F(ChosenFilesTest, MalformedDialogArgumentsAreRefusedBeforeAnyDialog) {
  start();
  // In turn: a wildcard in place of an extension, a default name that climbs out of its folder, a
  // folder that is not absolute, and a title that is not text.
  for (const json& args : {json{{"filters", {{{"name", "JSON"}, {"extensions", {"*"}}}}}},
                           json{{"defaultName", "../x.json"}}, json{{"folder", "relative"}}, json{{"title", 3}}}) {
    const json reply = call("main", kDialogSaveService, args);
    EXPECT_EQ(reply["ok"], false) << args;
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("Invalid arguments for the file dialog: ")) << reply;
  }
}

TEST_F(ChosenFilesTest, PathsThePageNamesOutsideTheHomeFolderAreRefusedButAChosenFileStaysUsable) {
  start();
  const fs::path outside = testing::make_temp_dir("tessary-outside-");
  const fs::path outside_file = outside / "export.json";
  { std::ofstream(outside_file) << "outside"; }
  // Both links sit inside the home folder but lead out of it, one straight to a file and one to a
  // folder. The check therefore has to judge where a path ends up, not how it begins.
  fs::create_symlink(outside_file, dir() / "link.json");
  fs::create_symlink(outside, dir() / "out");
  struct Case {
    std::string path;
    std::string error;
  };
  const auto outside_text = [](const std::string& path) { return "Not allowed: \"" + path + "\" is outside the home folder"; };
  // The fourth path names a file that does not exist yet, so its folder has to be resolved
  // instead. In the last, the first ".." leads back to the home folder and the other two climb
  // above it. Each error repeats the path as given, not as resolved.
  const std::vector<Case> cases = {
      {"/etc/hostname", outside_text("/etc/hostname")},
      {outside_file.string(), outside_text(outside_file.string())},
      {(dir() / "link.json").string(), outside_text((dir() / "link.json").string())},
      {(dir() / "out" / "new.json").string(), outside_text((dir() / "out" / "new.json").string())},
      {(dir() / ".." / ".." / ".." / "x.json").string(), outside_text((dir() / ".." / ".." / ".." / "x.json").string())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("main", kFileReadTextService, {{"path", c.path}}), (json{{"ok", false}, {"error", c.error}})) << c.path;
    EXPECT_EQ(call("main", kFileWriteTextService, {{"path", c.path}, {"content", "x"}}),
              (json{{"ok", false}, {"error", c.error}}))
        << c.path;
  }
  EXPECT_EQ(read_all(outside_file), "outside");
  // Shows that nothing was written through the linked folder either.
  EXPECT_FALSE(fs::exists(outside / "new.json"));

  // The first folder a dialog shows is the page's word too: outside the home folder it is refused.
  for (const std::string& folder : {std::string("/etc"), (dir() / "out").string()}) {
    // Uses call() because the refusal comes before any dialog opens.
    EXPECT_EQ(call("main", kDialogOpenService, {{"folder", folder}}),
              (json{{"ok", false}, {"error", outside_text(folder)}}));
  }

  // What the user picks is theirs to pick: a file chosen outside the home folder is written and read as chosen.
  EXPECT_EQ(choose_save_path("main", outside_file), (json{{"ok", true}, {"value", outside_file}}));
  EXPECT_EQ(call("main", kFileWriteTextService, {{"path", outside_file}, {"content", "chosen"}}),
            (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(read_all(outside_file), "chosen");
  EXPECT_EQ(choose_open_path("main", outside_file), (json{{"ok", true}, {"value", outside_file}}));
  EXPECT_EQ(call("main", kFileReadTextService, {{"path", outside_file}}), (json{{"ok", true}, {"value", "chosen"}}));
  // This folder is outside the temporary home, so the test removes it itself.
  fs::remove_all(outside);
}

TEST_F(ChosenFilesTest, AFirstFolderThatDoesNotExistOpensTheDialogInTheHomeFolder) {
  start();
  const json reply = through_dialog("main", kDialogFolderService, {{"folder", (dir() / "not" / "there").string()}},
                                    [&](GtkFileChooser* chooser) {
                                      const auto shown = [&] {
                                        char* folder = gtk_file_chooser_get_current_folder(chooser);
                                        fs::path path(folder != nullptr ? folder : "");
                                        g_free(folder);
                                        return path;
                                      };
                                      // The chooser may take a moment to switch folders, so this
                                      // polls first. The check after it repeats the comparison so
                                      // that a failure prints the folder that was shown.
                                      run_until([&] { return shown() == home_.home(); });
                                      EXPECT_EQ(shown(), home_.home());
                                      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
                                    });
  EXPECT_EQ(reply, (json{{"ok", true}, {"value", nullptr}}));
}

}  // namespace
}  // namespace tessary::app
