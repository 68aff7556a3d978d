// Folder watches driven from real pages: changes reach the page that asked and no other, only
// folders inside the home folder may be watched, and a window's watches end with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/folder_watches.hpp"
#include "gui_session.hpp"
#include "host/host.hpp"
#include "support/temp_home.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_page_function;
using testing::run_until;

// The four sets differ in one right at a time: "blind" may call the folder services but has no
// receive list, and "other" may not call them at all.
const char* kPermissions = R"({"windows": [
  {"label": "main", "commands": [], "host": ["host:fs.*"], "emit": [], "receive": ["fs-change-*"]},
  {"label": "viewer", "commands": [], "host": ["host:fs.*"], "emit": [], "receive": ["fs-change-*"]},
  {"label": "blind", "commands": [], "host": ["host:fs.*"], "emit": []},
  {"label": "other", "commands": [], "host": [], "emit": []}
]})";

class FolderWatchTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite makes its host.
  static void SetUpTestSuite() { testing::start_gui_session(); }

  void SetUp() override {
    host::HostOptions options{assets_.table(), *host::PermissionTable::from_json(json::parse(kPermissions)),
                              "default-src 'self'", "1.16.0", false};
    host_ = std::make_unique<host::Host>(std::move(options));
    install_folder_watch_services(*host_);
    // The folders exist before any watch starts, so making them is never among the recorded
    // changes.
    fs::create_directories(home_.home() / "project" / "src");
  }
  // The host goes while the temporary home and the asset table it was built from still exist.
  void TearDown() override { host_.reset(); }

  // A failed ASSERT leaves only this helper, not the test that called it. The recorder is
  // installed after the page has loaded, since it lives in that page's window object.
  void open_window(const char* label) {
    host::WindowSpec spec;
    spec.label = label;
    spec.url = "/index.html";
    spec.title = label;
    ASSERT_TRUE(host_->create_window(spec).has_value());
    ASSERT_TRUE(testing::wait_for_page(host_->web_view(label)));
    // Every change the page receives is kept in window.changes.
    run_page_function(host_->web_view(label),
                      "window.changes = []; window.__tessaryEmit = (name, payload) => "
                      "window.changes.push({name, paths: payload.paths}); return true;");
  }

  // Sends the command as the page itself would and waits for the answer: {"ok": true, "value":
  // ...} or {"ok": false, "error": ...}. The host therefore judges the request by the window it
  // came from.
  json call(const char* label, const std::string& cmd, const json& args) {
    return run_page_function(host_->web_view(label),
                             "return await window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd, args}));",
                             {{"cmd", cmd}, {"args", args}});
  }

  // Watches `folder` from the window's page and listens to the answered event.
  std::string watch(const char* label, const fs::path& folder, bool recursive = false) {
    const json reply = call(label, kFsWatchService, {{"path", folder.string()}, {"recursive", recursive}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    const std::string event = reply["value"]["event"].get<std::string>();
    EXPECT_EQ(call(label, "host:event.listen", {{"event", event}})["ok"], true);
    // Only the newest id of each window is kept, so a test that needs an earlier one must use it
    // before watching again from the same window.
    ids_[label] = reply["value"]["id"].get<int>();
    return event;
  }

  // The list is never cleared and holds everything since the window opened, which is why each step
  // of a test writes a file with a new name.
  json changes(const char* label) { return run_page_function(host_->web_view(label), "return window.changes;"); }

  // Polls the page's whole list for an exact path, for up to five seconds. A check that expects
  // false therefore waits out the full time.
  bool saw(const char* label, const fs::path& path) {
    return run_until([&] {
      for (const json& change : changes(label)) {
        for (const json& seen : change["paths"]) {
          if (seen == path.string()) return true;
        }
      }
      return false;
    }, std::chrono::seconds(5));
  }

  testing::TempHome home_;
  testing::AssetTableFixture assets_{{{"/index.html", "<!doctype html><title>Page</title>"}}};
  std::unique_ptr<host::Host> host_;
  std::map<std::string, int> ids_;
};

TEST_F(FolderWatchTest, AChangeReachesOnlyThePageThatWatchesAndStopsAfterUnwatch) {
  open_window("main");
  open_window("viewer");
  const fs::path project = home_.home() / "project";
  watch("main", project);
  // The viewer listens to the main window's event name but never asked for the watch.
  const std::string main_event = "fs-change-" + std::to_string(ids_["main"]);
  // Knowing the event name and being allowed to receive it must not be enough, so the viewer's
  // list has to stay empty to the end of the test.
  call("viewer", "host:event.listen", {{"event", main_event}});

  std::ofstream(project / "notes.md") << "# Notes\n";
  EXPECT_TRUE(saw("main", project / "notes.md"));
  EXPECT_EQ(changes("main")[0]["name"], main_event);

  // Not recursive: a change one folder down is not reported.
  std::ofstream(project / "src" / "deep.ts") << "x";
  // This file is written after deep.ts and serves as a marker: once it is reported, the earlier
  // change has had its chance to arrive too.
  std::ofstream(project / "after.txt") << "x";
  EXPECT_TRUE(saw("main", project / "after.txt"));
  EXPECT_FALSE(saw("main", project / "src" / "deep.ts"));

  // The other window cannot end the main window's watch.
  EXPECT_EQ(call("viewer", kFsUnwatchService, {{"id", ids_["main"]}})["ok"], true);
  // The viewer's request was answered with ok although the id is not its own, so only a further
  // change shows that the watch still runs.
  std::ofstream(project / "still.txt") << "x";
  EXPECT_TRUE(saw("main", project / "still.txt"));
  EXPECT_EQ(call("main", kFsUnwatchService, {{"id", ids_["main"]}})["ok"], true);
  std::ofstream(project / "unwatched.txt") << "x";
  EXPECT_FALSE(saw("main", project / "unwatched.txt"));
  EXPECT_TRUE(changes("viewer").empty());
}

TEST_F(FolderWatchTest, TwoWatchesOfOneFolderAreIndependentAndRecursiveCoversSubfolders) {
  open_window("main");
  open_window("viewer");
  const fs::path project = home_.home() / "project";
  watch("main", project, true);
  watch("viewer", project);
  // Only the main window's watch is recursive, so it alone covers this file one folder down.
  std::ofstream(project / "src" / "deep.ts") << "x";
  EXPECT_TRUE(saw("main", project / "src" / "deep.ts"));

  // Ending the viewer's watch of the same folder keeps the main window's.
  EXPECT_EQ(call("viewer", kFsUnwatchService, {{"id", ids_["viewer"]}})["ok"], true);
  std::ofstream(project / "top.md") << "x";
  EXPECT_TRUE(saw("main", project / "top.md"));

  // A window that goes takes its watches with it; the other window's stay.
  watch("viewer", project / "src");
  ASSERT_TRUE(host_->destroy("main").has_value());
  // The file lies in the folder that both windows watched, the main one through its recursive
  // watch, so the viewer's report shows that only the closed window's watches ended.
  std::ofstream(project / "src" / "later.ts") << "x";
  EXPECT_TRUE(saw("viewer", project / "src" / "later.ts"));
}

TEST_F(FolderWatchTest, RefusesWhatIsNotAFolderInsideTheHomeFolder) {
  open_window("main");
  open_window("other");
  const fs::path home = home_.home();
  std::ofstream(home / "file.txt") << "x";
  // The link's own path is inside the home folder but leads to /etc, so comparing the path as
  // written would let it through.
  fs::create_symlink("/etc", home / "outside");
  struct Case {
    std::string path;
    std::string error;
  };
  // The errors quote the path as it was asked for, not where it leads: the link is named by its
  // place in the home folder, and the ".." path keeps its dots.
  const std::vector<Case> cases = {
      {"/etc", "Not allowed: \"/etc\" is outside the home folder"},
      {(home / "outside").string(), "Not allowed: \"" + (home / "outside").string() + "\" is outside the home folder"},
      {(home / ".." / "..").string(), "Not allowed: \"" + (home / ".." / "..").string() + "\" is outside the home folder"},
      {(home / "file.txt").string(), "Not a directory: " + (home / "file.txt").string()},
      {(home / "missing").string(), "Cannot watch " + (home / "missing").string() + ": No such file or directory"},
      {"project", "Not an absolute path: project"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("main", kFsWatchService, {{"path", c.path}}), (json{{"ok", false}, {"error", c.error}})) << c.path;
  }
  // A path that is not a string must get an error answer as well.
  EXPECT_EQ(call("main", kFsWatchService, {{"path", 7}})["ok"], false);
  EXPECT_EQ(call("other", kFsWatchService, {{"path", home.string()}})["ok"], false);
}

TEST_F(FolderWatchTest, AWindowWhoseSetReceivesNoChangesGetsNoneOfItsOwnWatch) {
  open_window("blind");
  open_window("main");
  const fs::path project = home_.home() / "project";
  // Uses call rather than watch, because watch expects the listen request to succeed and here it
  // must be refused.
  const json reply = call("blind", kFsWatchService, {{"path", project.string()}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::string event = reply["value"]["event"].get<std::string>();
  EXPECT_EQ(call("blind", "host:event.listen", {{"event", event}}),
            (json{{"ok", false}, {"error", "Not allowed: window \"blind\" may not receive \"" + event + "\""}}));
  // The main window watches the same folder for comparison: its report proves that the change was
  // noticed, so the blind window's empty list means something.
  watch("main", project);
  std::ofstream(project / "seen.md") << "x";
  EXPECT_TRUE(saw("main", project / "seen.md"));
  EXPECT_TRUE(changes("blind").empty());
}

}  // namespace
}  // namespace tessary::app
