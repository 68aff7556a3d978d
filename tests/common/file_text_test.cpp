// Whole-file reads of files another program may have put in place: only regular files, never
// waiting on a FIFO, links followed or refused as asked, and the size cap.
#include "common/file_text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

// Walks one path through eight states. Only the text or the error that comes back is compared, so
// a read that waited on the FIFO would hang here instead of failing.
TEST(ReadRegularFile, OnlyRegularFilesUpToTheCap) {
  testing::TempHome home;
  const fs::path file = home.root() / "settings.json";
  // Links point here, outside the path that is cleared before each case, so the target survives
  // for both link cases.
  const fs::path target = home.root() / "kept.json";
  testing::write_file(target, "{}");

  struct Case {
    const char* name;
    std::function<void()> make;
    // The cap is inclusive: 4 bytes pass with a cap of 4, 5 bytes fail, and an empty file passes
    // even with a cap of 0.
    std::size_t cap;
    Links links;
    Result<std::string> expected;
  };
  for (const Case& c : {
           Case{"a small file", [&] { testing::write_file(file, "1234"); }, 4, Links::refuse, "1234"},
           Case{"an empty file", [&] { testing::write_file(file, ""); }, 0, Links::refuse, ""},
           Case{"one byte over the cap", [&] { testing::write_file(file, "12345"); }, 4, Links::refuse,
                fail("Larger than 4 bytes")},
           Case{"a link, followed", [&] { fs::create_symlink(target, file); }, 4, Links::follow, "{}"},
           Case{"a link, refused", [&] { fs::create_symlink(target, file); }, 4, Links::refuse,
                fail("Too many levels of symbolic links")},
           Case{"a FIFO without a writer", [&] { ::mkfifo(file.c_str(), 0600); }, 4, Links::follow,
                fail("Not a regular file")},
           Case{"a folder", [&] { fs::create_directory(file); }, 4, Links::follow, fail("Is a directory")},
           Case{"nothing", [] {}, 4, Links::follow, fail("No such file or directory")},
       }) {
    // Clears whatever the last case left, be it file, link, FIFO or folder; otherwise the next
    // symlink, FIFO or folder could not be made at this path. On a link it removes the link, not
    // its target.
    fs::remove_all(file);
    c.make();
    EXPECT_EQ(read_regular_file(file, c.cap, c.links), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessary
