// The diff window commands' rules with a recording window factory: labels from the process-wide
// counter, percent-encoded addresses, the two title forms, and the framework's failure.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "commands/git/diff_windows.hpp"

namespace tessary::commands::git {
namespace {

class RecordingWindows : public DiffWindowFactory {
 public:
  Status build(const DiffWindowRequest& request) override {
    requests.push_back(request);
    if (refuse) return fail("no display");
    return {};
  }
  std::vector<DiffWindowRequest> requests;
  bool refuse = false;
};

// One test, since the counter belongs to the process: its first window is diff-0.
TEST(DiffWindows, LabelsAddressesAndTitles) {
  RecordingWindows windows;
  ASSERT_TRUE(open_diff_window(windows, "/Users/a b/proj", "docs/my guide.md"));
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  ASSERT_TRUE(open_commit_diff_window(windows, "/Users/a b/proj", hash, "docs/guide.md"));
  ASSERT_TRUE(open_commit_diff_window(windows, "/r", "abc", "README"));
  ASSERT_TRUE(open_diff_window(windows, "/r", "dir/"));
  ASSERT_TRUE(open_diff_window(windows, "/r", "ünï &=?#%.txt"));
  const std::vector<DiffWindowRequest> expected = {
      {"diff-0", "/diff?repo=%2FUsers%2Fa%20b%2Fproj&file=docs%2Fmy%20guide.md", "Diff: my guide.md"},
      {"diff-1", "/diff?repo=%2FUsers%2Fa%20b%2Fproj&file=docs%2Fguide.md&commit=" + hash, "guide.md @ 0123456"},
      {"diff-2", "/diff?repo=%2Fr&file=README&commit=abc", "README @ abc"},
      {"diff-3", "/diff?repo=%2Fr&file=dir%2F", "Diff: "},
      {"diff-4", "/diff?repo=%2Fr&file=%C3%BCn%C3%AF%20%26%3D%3F%23%25.txt", "Diff: ünï &=?#%.txt"},
  };
  EXPECT_EQ(windows.requests, expected);

  // The same file twice: two windows. A refused window keeps its number.
  windows.refuse = true;
  const auto refused = open_diff_window(windows, "/r", "a.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to create diff window: no display");
  windows.refuse = false;
  ASSERT_TRUE(open_diff_window(windows, "/r", "a.txt"));
  EXPECT_EQ(windows.requests.back().label, "diff-6");
  std::set<std::string> labels;
  for (const auto& r : windows.requests) labels.insert(r.label);
  EXPECT_EQ(labels.size(), windows.requests.size());
}

}  // namespace
}  // namespace tessary::commands::git
