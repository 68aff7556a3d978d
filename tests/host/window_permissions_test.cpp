// What each window of the shipped configuration may call, emit and receive, and which paths a
// page may name: the home folder and below, symlinks resolved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/app_context.hpp"
#include "host/host_services.hpp"
#include "host/path_scope.hpp"
#include "support/temp_home.hpp"

namespace tessary::host {
namespace {

namespace fs = std::filesystem;

// Checks what the embedded configuration grants each window label, and which paths resolve_in_home
// accepts. The grants are rows of data: one parameterized body takes a Grant, asks the permission
// table the question that fits its use, and compares the answer with the row. The table is built
// on first need and shared by the rows. The path tests lay out a temporary home full of symlinks
// next to a second folder outside it, then compare the resolved path or the exact error text.
const PermissionTable& shipped() {
  // The static lives until the program ends, so the reference returned into it stays valid for
  // every caller.
  static const app::AppContext built = *app::build_app_context(embedded_config(), embedded_assets());
  return built.permissions;
}

// The order matters: PrintTo uses the numeric value as an index into its list of words.
enum class Use { kCall, kEmit, kReceive };

// One expectation. Rows with allowed set to false matter as much as the others, since they fail as
// soon as a pattern in the configuration becomes too wide.
struct Grant {
  std::string window;
  Use use;
  std::string name;
  bool allowed;
};

// GoogleTest finds this overload through the namespace of Grant, so it must stay beside the
// struct. A failing row then reads like "palette call host:fs.watch" instead of a dump of the
// object's bytes.
void PrintTo(const Grant& grant, std::ostream* out) {
  // Must hold one word for each value of Use, in the same order.
  static const char* kUses[] = {"call", "emit", "receive"};
  *out << grant.window << " " << kUses[static_cast<int>(grant.use)] << " " << grant.name;
}

class ShippedPermissionTest : public ::testing::TestWithParam<Grant> {};

TEST_P(ShippedPermissionTest, HoldsForTheWindow) {
  const Grant& grant = GetParam();
  // Starts as refused, so a use that no case handles could not pass as a grant.
  bool allowed = false;
  // There is no default branch, which lets a compiler warn when Use gains a value that is not
  // handled here.
  switch (grant.use) {
    case Use::kCall: allowed = shipped().allows_call(grant.window, grant.name); break;
    case Use::kEmit: allowed = shipped().allows_emit(grant.window, grant.name); break;
    case Use::kReceive: allowed = shipped().allows_receive(grant.window, grant.name); break;
  }
  // Compares both ways: a missing grant fails a true row, and an unwanted one fails a false row.
  EXPECT_EQ(allowed, grant.allowed);
}

constexpr Use kCall = Use::kCall;
constexpr Use kEmit = Use::kEmit;
constexpr Use kReceive = Use::kReceive;

// Commands and "host:" services go through the same allows_call, told apart only by their names.
// The two invented names show that even this window is refused a name that does not exist. It may
// receive "auth-callback" but not emit it, so a page cannot forge that event. Event names such as
// "terminal-output:3f2a" end in a changing id, so the grant has to cover more than one fixed name.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, ShippedPermissionTest,
    ::testing::Values(Grant{"main", kCall, "get_tags", true}, Grant{"main", kCall, "create_terminal_session", true},
                      Grant{"main", kCall, "read_file_content", true}, Grant{"main", kCall, "write_file_content", true},
                      Grant{"main", kCall, "host:dialog.save", true}, Grant{"main", kCall, "host:fs.watch", true},
                      Grant{"main", kCall, "host:auth.storage.get", true},
                      Grant{"main", kCall, "no_such_command", false}, Grant{"main", kCall, "host:no.such", false},
                      Grant{"main", kEmit, "settings-changed", true}, Grant{"main", kEmit, "auth-callback", false},
                      Grant{"main", kReceive, "terminal-output:3f2a", true},
                      Grant{"main", kReceive, "terminal-exit:3f2a", true}, Grant{"main", kReceive, "fs-change-4", true},
                      Grant{"main", kReceive, "schedule-output", true}, Grant{"main", kReceive, "auth-callback", true}));

// The palette can search snippets and paste, but gets no terminal, file, dialog or window service.
// The refused receive rows count too: without them it could read terminal output it is not allowed
// to produce.
INSTANTIATE_TEST_SUITE_P(
    Palette, ShippedPermissionTest,
    ::testing::Values(Grant{"palette", kCall, "search_snippets", true},
                      Grant{"palette", kCall, "paste_to_active_app", true},
                      Grant{"palette", kCall, "create_terminal_session", false},
                      Grant{"palette", kCall, "write_to_terminal", false},
                      Grant{"palette", kCall, "read_file_content", false},
                      Grant{"palette", kCall, "write_file_content", false},
                      Grant{"palette", kCall, "host:fs.watch", false}, Grant{"palette", kCall, "host:file.readText", false},
                      Grant{"palette", kCall, "host:dialog.open", false},
                      Grant{"palette", kCall, "host:window.create", false},
                      Grant{"palette", kCall, "host:auth.storage.get", false},
                      Grant{"palette", kEmit, "auth-callback", false},
                      Grant{"palette", kReceive, "terminal-output:3f2a", false},
                      Grant{"palette", kReceive, "terminal-exit:3f2a", false},
                      Grant{"palette", kReceive, "fs-change-4", false},
                      Grant{"palette", kReceive, "schedule-output", false}));

// This panel may list schedules and cancel a running one, yet not delete one. It is sent
// "schedule-output", which the palette is refused, but no terminal output or file changes.
INSTANTIATE_TEST_SUITE_P(
    TrayPanel, ShippedPermissionTest,
    ::testing::Values(Grant{"tray-panel", kCall, "get_schedules", true},
                      Grant{"tray-panel", kCall, "cancel_schedule_execution", true},
                      Grant{"tray-panel", kCall, "delete_schedule", false},
                      Grant{"tray-panel", kCall, "read_file_content", false},
                      Grant{"tray-panel", kCall, "host:clipboard.readText", false},
                      Grant{"tray-panel", kEmit, "tray-navigate", true},
                      Grant{"tray-panel", kEmit, "auth-callback", false},
                      Grant{"tray-panel", kReceive, "schedule-output", true},
                      Grant{"tray-panel", kReceive, "terminal-output:3f2a", false},
                      Grant{"tray-panel", kReceive, "fs-change-4", false}));

// These labels end in a number, so the configuration has to match them by pattern and not by one
// exact label. The file viewer shows how fine the split is: it reads and writes through the two
// file content commands, while "host:file.writeText" and the save dialog stay refused. The diff
// window gets its diff from "get_git_diff" and cannot read files at all.
INSTANTIATE_TEST_SUITE_P(
    SmallWindows, ShippedPermissionTest,
    ::testing::Values(Grant{"toast-17", kCall, "read_file_content", false},
                      Grant{"toast-17", kCall, "create_terminal_session", false},
                      Grant{"toast-17", kCall, "host:emit", false}, Grant{"toast-17", kCall, "host:fs.watch", false},
                      Grant{"toast-17", kCall, "host:auth.storage.get", false},
                      Grant{"toast-17", kReceive, "terminal-output:3f2a", false},
                      Grant{"toast-17", kReceive, "schedule-output", false},
                      Grant{"diff-0", kCall, "get_git_diff", true}, Grant{"diff-0", kCall, "read_file_content", false},
                      Grant{"diff-0", kCall, "write_file_content", false},
                      Grant{"diff-0", kCall, "create_terminal_session", false},
                      Grant{"diff-0", kCall, "host:fs.watch", false}, Grant{"diff-0", kCall, "host:file.writeText", false},
                      Grant{"diff-0", kEmit, "tray-navigate", false},
                      Grant{"diff-0", kReceive, "terminal-output:3f2a", false},
                      Grant{"file-viewer-1734567890123", kCall, "read_file_content", true},
                      Grant{"file-viewer-1734567890123", kCall, "write_file_content", true},
                      Grant{"file-viewer-1734567890123", kCall, "host:fs.watch", true},
                      Grant{"file-viewer-1734567890123", kCall, "create_terminal_session", false},
                      Grant{"file-viewer-1734567890123", kCall, "host:dialog.save", false},
                      Grant{"file-viewer-1734567890123", kCall, "host:file.writeText", false},
                      Grant{"file-viewer-1734567890123", kCall, "host:auth.storage.get", false},
                      Grant{"file-viewer-1734567890123", kEmit, "tray-navigate", false},
                      Grant{"file-viewer-1734567890123", kReceive, "fs-change-4", true},
                      Grant{"file-viewer-1734567890123", kReceive, "terminal-output:3f2a", false}));

// Labels that only look like a window of the application get nothing at all.
INSTANTIATE_TEST_SUITE_P(
    UnknownLabels, ShippedPermissionTest,
    ::testing::Values(Grant{"toast", kCall, "get_settings", false}, Grant{"toast", kCall, "host:app.version", false},
                      Grant{"mainx", kCall, "get_tags", false}, Grant{"mainx", kCall, "read_file_content", false},
                      Grant{"mainx", kEmit, "settings-changed", false},
                      Grant{"mainx", kReceive, "terminal-output:3f2a", false},
                      Grant{"file-viewer", kCall, "read_file_content", false},
                      Grant{"file-viewer", kCall, "host:fs.watch", false},
                      Grant{"file-viewer", kReceive, "fs-change-4", false}, Grant{"", kCall, "get_settings", false},
                      Grant{"diff", kCall, "get_git_diff", false}, Grant{"xpalette", kCall, "search_snippets", false}));

// No page can remove, rename or write binary files: no such service exists for any window.
TEST(ShippedPermissions, NoServiceRemovesRenamesOrWritesBinaryFiles) {
  // Walks the list of services itself, not the grants, so a new service with such a name fails
  // here even if no window may call it.
  for (std::string_view service : kHostServices) {
    // The search is for a part of the name and respects case: "Binary" is written with its capital
    // to hit names in camel case.
    for (std::string_view word : {"remove", "rename", "delete", "unlink", "Binary", "copy", "truncate"}) {
      EXPECT_EQ(service.find(word), std::string_view::npos) << service;
    }
  }
}

// Leaving out "receive" must mean nothing is received, however generous the other lists are. Here
// they are all wildcards, so a table that fell back on them would answer true.
TEST(ReceivePatterns, ASetWithoutReceiveGetsNothing) {
  auto table = PermissionTable::from_json(nlohmann::json::parse(
      R"({"windows": [{"label": "w", "commands": ["*"], "host": ["host:*"], "emit": ["*"]}]})"));
  // Stops the test here when parsing failed, because the next line reads the value.
  ASSERT_TRUE(table.has_value());
  EXPECT_FALSE(table->allows_receive("w", "settings-changed"));
  // A wrong type fails the whole table with a message. It is not treated like a missing list,
  // which would hide the mistake in the configuration.
  auto bad = PermissionTable::from_json(nlohmann::json::parse(R"({"windows": [{"label": "w", "receive": "x"}]})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Failed to read permissions: \"receive\" is not a list");
}

// ------------------------------------------------------------------------------ path scope

class PathScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a symlink. The expected paths are built
    // from home_, so it has to be in resolved form to equal what resolve_in_home returns.
    home_ = fs::canonical(temp_home_.home());
    fs::create_directories(home_ / "Documents");
    std::ofstream(home_ / "Documents" / "notes.md") << "# Notes\n";
    // outside_ already exists at this point: its member initializer made the folder before SetUp
    // runs.
    std::ofstream(outside_ / "secret.txt") << "secret";
    // Four kinds of link follow: to a folder outside, to a file outside, to a file outside that
    // does not exist, and to a folder inside the home.
    fs::create_symlink("/etc", home_ / "etc-link");
    fs::create_symlink(outside_ / "secret.txt", home_ / "secret-link.txt");
    fs::create_symlink(outside_ / "not-yet.txt", home_ / "dangling-out.txt");
    fs::create_symlink(home_ / "Documents", home_ / "docs-link");
    // The targets are relative and name each other, so following either link never ends. The first
    // may be made before the second exists, as a symlink's target is not checked.
    fs::create_symlink("loop-b", home_ / "loop-a");
    fs::create_symlink("loop-a", home_ / "loop-b");
  }
  // outside_ is a plain path whose destructor leaves the folder on disk. remove_all deletes
  // symlinks without following them.
  void TearDown() override { fs::remove_all(outside_); }

  testing::TempHome temp_home_;
  fs::path home_;
  fs::path outside_ = fs::canonical(testing::make_temp_dir("tessary-outside-"));
};

TEST_F(PathScopeTest, OnlyTheHomeFolderAndBelowWithSymlinksResolved) {
  struct Case {
    fs::path path;
    std::optional<fs::path> resolved;  // none: refused as outside the home folder
  };
  // What counts is where a path ends, not how it is spelled. Leaving the home with ".." and coming
  // back is accepted, while "Documents/../.." ends at the parent of the home and is refused.
  // "etc-link/new.conf" is judged by its folder, which resolves to /etc.
  const std::vector<Case> cases = {
      {home_, home_},
      {home_ / "Documents" / "notes.md", home_ / "Documents" / "notes.md"},
      {home_ / "Documents" / "new.md", home_ / "Documents" / "new.md"},  // not made yet: its folder counts
      {home_ / "docs-link" / "notes.md", home_ / "Documents" / "notes.md"},
      {home_ / "Documents" / ".." / "Documents" / "notes.md", home_ / "Documents" / "notes.md"},
      {"/etc/hostname", std::nullopt},
      {"/etc", std::nullopt},
      {"/", std::nullopt},
      {outside_ / "secret.txt", std::nullopt},
      {outside_ / "new.txt", std::nullopt},
      {home_ / "etc-link" / "hostname", std::nullopt},
      {home_ / "etc-link" / "new.conf", std::nullopt},
      {home_ / "secret-link.txt", std::nullopt},
      {home_ / "dangling-out.txt", std::nullopt},  // a write would create the file outside
      {home_ / ".." / fs::path(home_).filename() / "Documents" / "notes.md", home_ / "Documents" / "notes.md"},
      {home_ / "Documents" / ".." / "..", std::nullopt},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_in_home(c.path.string());
    if (c.resolved) {
      // The streamed message is evaluated only when the assertion fails, so error() is read only
      // if there is an error.
      ASSERT_TRUE(resolved.has_value()) << c.path << ": " << resolved.error();
      EXPECT_EQ(*resolved, *c.resolved) << c.path;
    } else {
      ASSERT_FALSE(resolved.has_value()) << c.path << " -> " << *resolved;
      // The message quotes the path as it was passed in, not the place it resolves to.
      EXPECT_EQ(resolved.error(), "Not allowed: \"" + c.path.string() + "\" is outside the home folder");
    }
  }
}

TEST_F(PathScopeTest, PathsThatCannotBeCheckedAreRefusedWithTheReason) {
  // Two levels are missing here. A new file directly in an existing folder is accepted, as
  // "new.md" shows above, but with its folder missing too there is nothing to resolve.
  const std::string missing = (home_ / "missing" / "deeper" / "file.txt").string();
  const std::string loop = (home_ / "loop-a").string();
  struct Case {
    std::string path;
    std::string error;
  };
  // The last path needs the explicit length of 11, one NUL plus the ten characters of
  // "/../../etc": without it the string would end at the NUL and be empty. Cut at its NUL, the
  // whole path would look like the Documents folder, so it has to be refused before any call that
  // takes C strings sees it.
  const std::vector<Case> cases = {
      {"Documents/notes.md", "Not an absolute path: Documents/notes.md"},
      {"", "Not an absolute path: "},
      {missing, "Cannot resolve \"" + missing + "\": No such file or directory"},
      {loop, "Cannot resolve \"" + loop + "\": Too many levels of symbolic links"},
      {(home_ / "Documents").string() + std::string("\0/../../etc", 11), "Not allowed: a path holds a NUL character"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_in_home(c.path);
    ASSERT_FALSE(resolved.has_value()) << c.path;
    // Compares the whole text, including the system's reason, so that a refusal for another reason
    // does not pass.
    EXPECT_EQ(resolved.error(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace tessary::host
