// Live Claude Code context on real process trees (a stand-in shell from the test helper with its
// children and grandchildren), snapshot ages around the five-minute edge, the cached process
// table, snapshots that are no plain files, and the fields read from a snapshot.
#include "commands/claude_context.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "app/router.hpp"
#include "commands/claude_bridge.hpp"
#include "commands/claude_status_folder.hpp"
#include "common/process_group.hpp"
#include "common/unique_fd.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Shared by two tables with different meanings of expected: the whole JSON text in the first, and
// only the reset time in the second, where nullptr means that no window is returned.
struct ContextCase {
  const char* snapshot;
  const char* expected;
};

TEST(ClaudeContextFields, ParseContextReadsTheKnownKeys) {
  const char* nulls = R"({"contextPct":null,"modelName":null,"sessionCost":null,"rateLimits":null})";
  // A missing key or a value of the wrong type becomes null and not an error. rate_limits differs:
  // absent gives null, but present, even as null, gives an object with both windows null. In the
  // last row used_percentage 80 wins over utilization 5, and a reset time given as text is passed
  // on as it is.
  for (const ContextCase& c : {
           ContextCase{"{}", nulls},
           ContextCase{R"({"other":1,"model":"Opus"})", nulls},
           ContextCase{R"({"context_window":{"used_percentage":"42"},"model":{"display_name":7},"cost":{}})", nulls},
           ContextCase{R"({"rate_limits":null})",
                       R"({"contextPct":null,"modelName":null,"sessionCost":null,)"
                       R"("rateLimits":{"fiveHour":null,"sevenDay":null}})"},
           ContextCase{R"({"context_window":{"used_percentage":42},"model":{"display_name":"Opus"},)"
                       R"("cost":{"total_cost_usd":1.25},"rate_limits":{)"
                       R"("five_hour":{"utilization":12.5,"resets_at":0},)"
                       R"("seven_day":{"used_percentage":80,"utilization":5,"resets_at":"soon"}}})",
                       R"({"contextPct":42.0,"modelName":"Opus","sessionCost":1.25,"rateLimits":{)"
                       R"("fiveHour":{"utilization":12.5,"resetsAt":"1970-01-01T00:00:00+00:00"},)"
                       R"("sevenDay":{"utilization":80.0,"resetsAt":"soon"}}})"},
       }) {
    // Comparing the text also fixes the key order and the number format: the integer 42 comes out
    // as 42.0.
    EXPECT_EQ(to_json(parse_context(nlohmann::json::parse(c.snapshot))).dump(), c.expected) << c.snapshot;
  }
}

TEST(ClaudeContextFields, UsageWindowNeedsAPercentageAndAWholeResetTime) {
  // Whole seconds turn into a UTC time up to 253402300799, the last second of the year 9999; one
  // more, or the lowest signed 64-bit value, is given as plain digits. 9223372036854775808 is one
  // above the signed range and yields no window, as do a fraction, a null, a missing reset time or
  // a percentage in quotes.
  for (const ContextCase& c : {
           ContextCase{R"({"used_percentage":7,"resets_at":1735689600})", "2025-01-01T00:00:00+00:00"},
           ContextCase{R"({"used_percentage":7,"resets_at":-1})", "1969-12-31T23:59:59+00:00"},
           ContextCase{R"({"used_percentage":7,"resets_at":253402300799})", "9999-12-31T23:59:59+00:00"},
           ContextCase{R"({"used_percentage":7,"resets_at":253402300800})", "253402300800"},
           ContextCase{R"({"used_percentage":7,"resets_at":-9223372036854775808})", "-9223372036854775808"},
           ContextCase{R"({"used_percentage":7,"resets_at":9223372036854775808})", nullptr},
           ContextCase{R"({"used_percentage":7,"resets_at":1.5})", nullptr},
           ContextCase{R"({"used_percentage":7,"resets_at":null})", nullptr},
           ContextCase{R"({"used_percentage":7})", nullptr},
           ContextCase{R"({"used_percentage":"7","resets_at":"soon"})", nullptr},
           ContextCase{R"({"resets_at":"soon"})", nullptr},
           ContextCase{R"([7])", nullptr},
       }) {
    auto window = parse_usage_window(nlohmann::json::parse(c.snapshot));
    if (c.expected == nullptr) {
      EXPECT_FALSE(window) << c.snapshot;
    } else {
      // The percentage is fixed at 7, so each row that expects a window has to use it.
      EXPECT_EQ(window, (BridgeUsageWindow{7, c.expected})) << c.snapshot;
    }
  }
}

// A stand-in shell with children and grandchildren that live until the group is killed.
struct ProcessTree {
  process::ProcessGroup shell;
  std::vector<std::uint32_t> children;                            // ascending pid order
  std::map<std::uint32_t, std::vector<std::uint32_t>> grandchildren;  // by parent
};

// Starts the helper as the shell and returns once it has reported its processes, so callers can
// place snapshots for pids that already exist. It throws on a failed start because ASSERT macros
// cannot be used in a function that returns a value.
ProcessTree start_tree(int children, int grandchildren) {
  auto group = process::ProcessGroup::spawn(
      {TESSARY_TEST_HELPER_BIN, {"tree", std::to_string(children), std::to_string(grandchildren)},
       process::current_environment(), ""});
  if (!group) throw std::runtime_error(group.error());
  ProcessTree tree{std::move(*group), {}, {}};
  std::string output;
  // One line for each child and each grandchild: start_tree(2, 1) waits for 2 * (1 + 1) = 4 lines,
  // and start_tree(0, 0) for none.
  const int expected_lines = children * (1 + grandchildren);
  // Also ends when the output closes, so a helper that dies early does not loop forever; the
  // callers' size checks then fail.
  while (std::count(output.begin(), output.end(), '\n') < expected_lines && tree.shell.output_open()) {
    tree.shell.pump(std::chrono::milliseconds(5000), 4096,
                    [&](process::OutputStream, std::string_view chunk) { output.append(chunk); });
  }
  // Parsed only after everything has been collected, because a chunk may end in the middle of a
  // line.
  std::istringstream lines(output);
  for (std::string kind; lines >> kind;) {
    std::uint32_t pid = 0, parent = 0;
    // A child is reported as "c pid" and a grandchild as "g pid parent".
    if (kind == "c" && lines >> pid) tree.children.push_back(pid);
    if (kind == "g" && lines >> pid >> parent) tree.grandchildren[parent].push_back(pid);
  }
  // The lines may arrive in any order. Sorting makes children[0] the lowest pid, the one the tests
  // expect to be asked first.
  std::sort(tree.children.begin(), tree.children.end());
  for (auto& [parent, list] : tree.grandchildren) std::sort(list.begin(), list.end());
  return tree;
}

// A snapshot as a test lays it out: none, fresh, so many seconds old, in the future, or not JSON.
struct Snap {
  // The enumerator aged and the function aged() below share a name without clashing, because the
  // enumerator belongs to Snap.
  enum Kind { none, aged, future, invalid } kind = none;
  int age_seconds = 0;
};
constexpr Snap kNone{};
constexpr Snap kFresh{Snap::aged, 0};
constexpr Snap aged(int seconds) { return Snap{Snap::aged, seconds}; }
constexpr Snap kFuture{Snap::future, 0};
constexpr Snap kInvalid{Snap::invalid, 0};

class ClaudeContextTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process table is cached across calls, so a table left by an earlier test would not
    // contain this test's processes.
    forget_process_table_for_tests();
    auto made = ensure_claude_status_folder();
    ASSERT_TRUE(made) << made.error();
    folder_ = *made;
  }

  // Puts the wanted snapshot for one process in place and sets its age through the file's
  // timestamps, so no test has to wait for minutes to pass.
  void place(std::uint32_t pid, Snap snap, const std::string& name) {
    const fs::path file = folder_ / (std::to_string(pid) + ".json");
    // Clears what the previous case left, which is also all that "none" needs; removing a missing
    // file is no error.
    fs::remove(file);
    if (snap.kind == Snap::none) return;
    // The invalid text breaks off after a key, so it fails as JSON although it begins like a real
    // snapshot.
    write_file(file, snap.kind == Snap::invalid ? "{\"model\": " : R"({"model":{"display_name":")" + name + "\"}}");
    auto when = std::chrono::system_clock::now() +
                (snap.kind == Snap::future ? std::chrono::seconds(60) : -std::chrono::seconds(snap.age_seconds));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // Access and modification time get the same value, split into whole seconds and the remaining
    // nanoseconds.
    timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  std::optional<std::string> model_below(std::uint32_t shell) {
    auto context = read_claude_context(shell);
    if (!context) return std::nullopt;
    // Keeps two results apart: no context at all gives nullopt, while a context without a model
    // name gives "(no model)".
    return context->model_name.value_or("(no model)");
  }

  testing::TempHome home_;
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", home_.root().c_str()};
  fs::path folder_;
};

TEST_F(ClaudeContextTree, ChildrenThenTheirChildrenWithinFiveMinutes) {
  ProcessTree tree = start_tree(2, 1);
  ASSERT_EQ(tree.children.size(), 2u);
  // a has the lower pid, so it is the one expected to win when both children have fresh snapshots.
  const std::uint32_t a = tree.children[0], b = tree.children[1];
  ASSERT_EQ(tree.grandchildren[a].size(), 1u);
  ASSERT_EQ(tree.grandchildren[b].size(), 1u);
  const std::uint32_t a1 = tree.grandchildren[a][0], b1 = tree.grandchildren[b][0];

  struct Case { const char* name; Snap a, a1, b, b1; std::optional<std::string> model; };
  // A fresh child answers at once. A child whose snapshot is too old or in the future closes its
  // branch, so with a at 301 s its fresh a1 is ignored and b answers. A missing or unreadable one
  // passes the question on to the grandchildren. Some time passes between placing and reading, so
  // the 300 s row holds only if a fraction of a second beyond the limit is not counted.
  for (const Case& c : {
           Case{"first fresh child wins", kFresh, kFresh, kFresh, kNone, "a"},
           Case{"300 s still counts", aged(300), kNone, kFresh, kNone, "a"},
           Case{"301 s ends the child's branch", aged(301), kFresh, kFresh, kNone, "b"},
           Case{"a time in the future ends it too", kFuture, kFresh, kFresh, kNone, "b"},
           Case{"no snapshot: the grandchild's", kNone, kFresh, kFresh, kNone, "a1"},
           Case{"not JSON: the grandchild's", kInvalid, kFresh, kFresh, kNone, "a1"},
           Case{"stale grandchild skipped", kNone, aged(301), kNone, aged(300), "b1"},
           Case{"invalid grandchild skipped", kNone, kInvalid, kInvalid, kFresh, "b1"},
           Case{"only stale snapshots", aged(301), kFresh, aged(400), kFresh, std::nullopt},
           Case{"no snapshots", kNone, kNone, kNone, kNone, std::nullopt},
       }) {
    // All four places are set in every round, so nothing carries over from the row before; the
    // processes stay the same throughout.
    place(a, c.a, "a");
    place(a1, c.a1, "a1");
    place(b, c.b, "b");
    place(b1, c.b1, "b1");
    EXPECT_EQ(model_below(static_cast<std::uint32_t>(tree.shell.pid())), c.model) << c.name;
  }
  EXPECT_EQ(model_below(a1), std::nullopt) << "a process without children";
}

TEST_F(ClaudeContextTree, ANewChildIsSeenOnlyOnceTheTableIsReadAgain) {
  ProcessTree before = start_tree(0, 0);
  // This call matters for its side effect: it fills the cached table before the second tree
  // exists.
  EXPECT_EQ(model_below(static_cast<std::uint32_t>(before.shell.pid())), std::nullopt);
  ProcessTree later = start_tree(1, 0);
  ASSERT_EQ(later.children.size(), 1u);
  place(later.children[0], kFresh, "new");
  // The snapshot is fresh and in place, so only the old table can explain the empty answer. After
  // the table is forgotten, the same question finds it.
  EXPECT_EQ(model_below(static_cast<std::uint32_t>(later.shell.pid())), std::nullopt) << "hidden by the cached table";
  forget_process_table_for_tests();
  EXPECT_EQ(model_below(static_cast<std::uint32_t>(later.shell.pid())), "new");
}

TEST_F(ClaudeContextTree, AFolderThatIsALinkIsNotRead) {
  ProcessTree tree = start_tree(1, 0);
  ASSERT_EQ(tree.children.size(), 1u);
  place(tree.children[0], kFresh, "kept");
  const fs::path elsewhere = home_.root() / "elsewhere";
  // Moves the folder with its fresh snapshot and leaves a link in its place. The file can still be
  // reached through the link, so an empty answer shows that the link itself is refused.
  fs::rename(folder_, elsewhere);
  fs::create_directory_symlink(elsewhere, folder_);
  EXPECT_EQ(model_below(static_cast<std::uint32_t>(tree.shell.pid())), std::nullopt);
  // Takes away only the link, then moves the real folder back. The same snapshot is accepted
  // again, which rules out its age or content as the reason for the refusal.
  fs::remove(folder_);
  fs::rename(elsewhere, folder_);
  EXPECT_EQ(model_below(static_cast<std::uint32_t>(tree.shell.pid())), "kept");
}

// Whatever stands where a child's snapshot should be and is not a plain file of snapshot size ends
// nothing but that file: the grandchild's snapshot answers, and a FIFO without a writer is not
// waited on.
TEST_F(ClaudeContextTree, AFifoALinkOrAHugeFileIsNotReadAsASnapshot) {
  ProcessTree tree = start_tree(1, 1);
  ASSERT_EQ(tree.children.size(), 1u);
  const std::uint32_t child = tree.children[0];
  ASSERT_EQ(tree.grandchildren[child].size(), 1u);
  place(tree.grandchildren[child][0], kFresh, "grandchild");
  const fs::path file = folder_ / (std::to_string(child) + ".json");
  const fs::path real = home_.root() / "real.json";
  // Valid and fresh, so if the link were followed the answer would be "linked" and not
  // "grandchild".
  write_file(real, R"({"model":{"display_name":"linked"}})");

  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // The objects are made by functions called inside the loop, because all of them use the same
  // path and can only exist one at a time.
  for (const Case& c : {
           Case{"a FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
           Case{"a link to a fresh snapshot", [&] { fs::create_symlink(real, file); }},
           Case{"a 700 MB sparse file",
                [&] {
                  write_file(file, R"({"model":{"display_name":"huge"}}                    )");
                  // Extends the file to 700 * 2^20 bytes without writing them, so the size is real
                  // to the reader but costs almost no disk space.
                  fs::resize_file(file, 700ull << 20);
                }},
       }) {
    fs::remove(file);
    c.make();
    // Runs on a thread of its own, since opening a FIFO without a writer can block for good; this
    // way the test reports a hang and does not hang itself.
    auto answer = std::async(std::launch::async, [&] { return model_below(static_cast<std::uint32_t>(tree.shell.pid())); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": no answer within 30 s";
      // With O_NONBLOCK this open cannot get stuck: without a waiting reader it fails at once. A
      // blocked thread has to be released because the future from std::async waits for it when
      // destroyed.
      UniqueFd writer(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // lets a waiting open() return
      answer.wait();
      continue;
    }
    EXPECT_EQ(answer.get(), "grandchild") << c.name;
  }
  fs::remove(file);
}

// The command answers from the runtime's threads, never the calling one, with the text a page
// always received: the context of the shell's child, or null for a process without children.
TEST_F(ClaudeContextTree, TheCommandAnswersOffTheCallingThreadWithTheSameText) {
  ProcessTree tree = start_tree(1, 0);
  ASSERT_EQ(tree.children.size(), 1u);
  place(tree.children[0], kFresh, "routed");
  app::Runtime runtime(2, 2);
  // Uses the runtime by reference and is declared after it, so it is destroyed first.
  app::Router router(runtime);
  bind_claude_bridge_commands(router);
  struct Case {
    std::uint32_t pid;
    std::string text;
  };
  // The second row asks about the child itself. Its own snapshot is fresh, yet the answer is null,
  // because only processes below the given pid are considered.
  for (const Case& c : {Case{static_cast<std::uint32_t>(tree.shell.pid()),
                             R"({"contextPct":null,"modelName":"routed","sessionCost":null,"rateLimits":null})"},
                        Case{tree.children[0], "null"}}) {
    // Shared between the loop and the callback, so a late answer still finds its promise if a
    // failed check has already left the test. It also keeps the callback copyable, which a
    // captured promise would not.
    auto answered = std::make_shared<std::promise<std::pair<std::thread::id, std::string>>>();
    auto answer = answered->get_future();
    ASSERT_TRUE(router.dispatch_text("read_claude_context", {{"shellPid", c.pid}}, {}, [answered](bool ok, std::string text) {
      // The thread id is taken inside the callback, since that is the thread that delivers the
      // answer. The "error: " prefix keeps a failure from passing as a success with the same text.
      answered->set_value({std::this_thread::get_id(), (ok ? "" : "error: ") + text});
    }));
    // Must stop the test on a timeout, because get() below would otherwise wait without limit.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.pid;
    const auto [thread, text] = answer.get();
    EXPECT_NE(thread, std::this_thread::get_id()) << c.pid;
    EXPECT_EQ(text, c.text) << c.pid;
  }
}

}  // namespace
}  // namespace tessary::commands
