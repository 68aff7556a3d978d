// The file browser on real folders: listing order and fields, links, FIFOs, names that are not
// UTF-8, the read limit, atomic saves and bookmarks.
#include "commands/filesystem.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include "db/connection.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands {
namespace {

using testing::read_file;
using testing::write_file;

// Runs the directory listing, file reading, file saving and bookmark functions on real files below
// a temporary home. The fixture gives each test its own home, and dir() only names a work folder
// in it without creating it. Listings come back as JSON arrays that the tests pick apart by index
// or by name, while failures are compared as exact texts. The link-saving table reuses the fixture
// through a parameterised subclass. The bookmark test must initialise the database before it adds
// or lists anything.
class FileBrowser : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return home_.root() / "work"; }
  testing::TempHome home_;
};

// Keeps the order of the list, so comparing the result checks sorting as well as content.
std::vector<std::string> names(const Json& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry["name"]);
  return out;
}

TEST_F(FileBrowser, ListsFoldersFirstThenNamesIgnoringCase) {
  write_file(dir() / "b.txt", "b");
  write_file(dir() / "a.md", "a");
  std::filesystem::create_directories(dir() / "A");
  std::filesystem::create_directories(dir() / ".git");
  auto hidden_off = read_directory(dir().string(), false);
  ASSERT_TRUE(hidden_off) << hidden_off.error();
  EXPECT_EQ(names(*hidden_off), (std::vector<std::string>{"A", "a.md", "b.txt"}));
  auto hidden_on = read_directory(dir().string(), true);
  EXPECT_EQ(names(*hidden_on), (std::vector<std::string>{".git", "A", "a.md", "b.txt"}));
  EXPECT_EQ((*hidden_on)[0]["isHidden"], true);
  // Index 2 is a.md, because the folders .git and A come before the files.
  const Json& file = (*hidden_on)[2];
  EXPECT_EQ(file["path"], (dir() / "a.md").string());
  EXPECT_EQ(file["size"], 1);
  EXPECT_EQ(file["extension"], "md");
  EXPECT_TRUE(file["modifiedAt"].is_number_unsigned());
  // Position 1 is just after the opening brace, so name must be the first key and path must follow
  // it directly.
  EXPECT_EQ(file.dump().find("\"name\":\"a.md\",\"path\""), 1u);  // key order
}

TEST_F(FileBrowser, ExtensionsFollowTheLastDot) {
  for (const char* name : {"README", ".bashrc", "archive.tar.gz", "trailing."}) write_file(dir() / name, "x");
  std::filesystem::create_directories(dir() / "photos.d");
  auto list = read_directory(dir().string(), true);
  ASSERT_TRUE(list);
  std::map<std::string, Json> by_name;
  // Three outcomes are kept apart: null when there is no extension, which includes a name whose
  // only dot is the first character; an empty string when the last dot ends the name; and null for
  // a folder even if its name has a dot, as in photos.d.
  for (const auto& entry : *list) by_name[entry["name"]] = entry["extension"];
  EXPECT_EQ(by_name["README"], nullptr);
  EXPECT_EQ(by_name[".bashrc"], nullptr);
  EXPECT_EQ(by_name["archive.tar.gz"], "gz");
  EXPECT_EQ(by_name["trailing."], "");
  EXPECT_EQ(by_name["photos.d"], nullptr);
}

TEST_F(FileBrowser, LinksAreNotFollowedInListings) {
  std::filesystem::create_directories(dir() / "real");
  std::filesystem::create_directory_symlink(dir() / "real", dir() / "link");
  auto list = read_directory(dir().string(), false);
  ASSERT_TRUE(list);
  // The link is looked up in either position, so the test does not depend on how it sorts against
  // the real folder.
  const Json& link = (*list)[0]["name"] == "link" ? (*list)[0] : (*list)[1];
  EXPECT_EQ(link["isDir"], false);
  EXPECT_EQ(link["isSymlink"], true);
  EXPECT_TRUE(read_directory((dir() / "link").string(), false));  // the link itself can be listed
}

TEST_F(FileBrowser, NamesThatAreNotUtf8AreMarked) {
  std::filesystem::create_directories(dir());
  // E9 opens a three-byte sequence in UTF-8 and the dot cannot continue it, so the byte must
  // appear as U+FFFD in the listing.
  write_file(dir() / "caf\xE9.txt", "x");
  auto list = read_directory(dir().string(), false);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["name"], "caf\uFFFD.txt");
  EXPECT_EQ((*list)[0]["nameIsLossy"], true);
  // Dumping JSON throws on strings that are not valid UTF-8, so this fails if the raw name gets
  // into any field.
  EXPECT_NO_THROW((void)list->dump());
}

TEST_F(FileBrowser, ErrorsNameThePathOrTheCause) {
  write_file(dir() / "file.txt", "x");
  // A plain file and a missing path give the same message from read_directory; the read and save
  // functions report the system's cause instead.
  EXPECT_EQ(read_directory((dir() / "file.txt").string(), false).error(), "Not a directory: " + (dir() / "file.txt").string());
  EXPECT_EQ(read_directory("/no/such/dir", false).error(), "Not a directory: /no/such/dir");
  EXPECT_EQ(read_file_content("/no/such/file").error(), "Cannot access file: No such file or directory");
  EXPECT_EQ(read_file_content(dir().string()).error(), "Cannot read file: Is a directory");
  EXPECT_EQ(write_file_content("/no/such/dir/file", "x").error(), "Cannot write file: No such file or directory");
}

TEST_F(FileBrowser, ReadsUpToTheLimitAndRefusesMore) {
  write_file(dir() / "exact", std::string(kMaxReadableFileBytes, 'a'));
  // One byte too many still rounds to 10.0MB, so the message shows the same figure as the maximum.
  write_file(dir() / "over", std::string(kMaxReadableFileBytes + 1, 'a'));
  // 13107200 / 1048576 = 12.5, which shows that the message counts in units of 1024 * 1024 bytes
  // with one decimal.
  write_file(dir() / "big", std::string(13107200, 'a'));
  EXPECT_EQ(read_file_content((dir() / "exact").string())->size(), kMaxReadableFileBytes);
  EXPECT_EQ(read_file_content((dir() / "over").string()).error(), "File too large: 10.0MB (max 10MB)");
  EXPECT_EQ(read_file_content((dir() / "big").string()).error(), "File too large: 12.5MB (max 10MB)");
  write_file(dir() / "latin1", "caf\xE9");
  EXPECT_EQ(read_file_content((dir() / "latin1").string()).error(), "Cannot read file: stream did not contain valid UTF-8");
}

struct LinkSaveCase {
  const char* name;
  const char* link_text;  // what the link at dir()/link points to
  const char* written;    // the file that must hold the saved text, relative to dir()
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const LinkSaveCase& value, std::ostream* out) { *out << value.name; }

// FileBrowser already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class LinkSave : public FileBrowser, public ::testing::WithParamInterface<LinkSaveCase> {};

TEST_P(LinkSave, WritesTheTargetAndKeepsTheLink) {
  std::filesystem::create_directories(dir() / "sub");
  write_file(dir() / "sub" / "middle-target", "old");
  std::filesystem::create_symlink("sub/middle-target", dir() / "middle");
  // Relative link text is resolved from the folder that holds the link, not from the working
  // directory. In the last case the path runs from link to middle to sub/middle-target, and only
  // that final file may change.
  std::filesystem::create_symlink(GetParam().link_text, dir() / "link");
  ASSERT_TRUE(write_file_content((dir() / "link").string(), "saved"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir() / "link"));
  EXPECT_EQ(std::filesystem::read_symlink(dir() / "link"), GetParam().link_text);
  EXPECT_EQ(read_file(dir() / GetParam().written), "saved");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkSave,
    ::testing::Values(LinkSaveCase{"RelativeToMissingFile", "new.txt", "new.txt"},
                      LinkSaveCase{"RelativeIntoFolderToMissingFile", "sub/new.txt", "sub/new.txt"},
                      LinkSaveCase{"ToExistingFile", "sub/middle-target", "sub/middle-target"},
                      LinkSaveCase{"ThroughAnotherLink", "middle", "sub/middle-target"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FileBrowser, SavingThroughALinkLoopFails) {
  std::filesystem::create_directories(dir());
  // a points to b and b back to a, so resolving never reaches a file and the save must fail
  // without replacing either link.
  std::filesystem::create_symlink("b", dir() / "a");
  std::filesystem::create_symlink("a", dir() / "b");
  EXPECT_EQ(write_file_content((dir() / "a").string(), "x").error(),
            "Cannot write file: Too many levels of symbolic links");
  EXPECT_TRUE(std::filesystem::is_symlink(dir() / "a"));
}

TEST_F(FileBrowser, NeverOpensAFifo) {
  std::filesystem::create_directories(dir());
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // the file type has to be checked before such an open.
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_file_content((dir() / "pipe").string()).error(), "Cannot read file: not a regular file");
}

TEST_F(FileBrowser, SavesReplaceTheFileKeepingItsModeAndLinks) {
  const auto file = dir() / "script.sh";
  // The old text is longer than the new one, so a leftover tail would show if the file were
  // overwritten in place without being cut.
  write_file(file, "old content that is longer");
  ::chmod(file.c_str(), 0750);
  std::filesystem::create_symlink(file, dir() / "alias.sh");
  ASSERT_TRUE(write_file_content((dir() / "alias.sh").string(), "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir() / "alias.sh"));
  struct stat info {};
  ::stat(file.c_str(), &info);
  // The mask drops the file type bits and leaves the permissions, which a replacement file would
  // not have by itself.
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  ASSERT_TRUE(write_file_content((dir() / "empty.txt").string(), ""));
  EXPECT_EQ(read_file(dir() / "empty.txt"), "");
  // The three entries are script.sh, alias.sh and empty.txt.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 3);  // no temporary left behind
}

// A save that fails half way (here: the file-size limit stops the write) leaves the old file
// whole and no temporary behind.
TEST_F(FileBrowser, FailedSaveLeavesTheOldContent) {
  const auto file = dir() / "keep.txt";
  write_file(file, "precious");
  // EXPECT_EXIT runs this in a child process, so the ignored signal and the size limit do not
  // reach the other tests. With SIGXFSZ ignored, a write past the limit returns an error; by
  // default the signal would end the process.
  auto save_over_the_limit = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // 4096 bytes against a limit of 1024 let the write start but not finish.
    auto result = write_file_content(file.string(), std::string(4096, 'x'));
    // The exit code carries the verdict to the parent: 0 only if the save failed with the expected
    // text.
    std::exit(!result && result.error() == "Cannot write file: File too large" ? 0 : 1);
  };
  EXPECT_EXIT(save_over_the_limit(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(file), "precious");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}

TEST_F(FileBrowser, BookmarksAreSharedByEveryOwnerAndOrdered) {
  ASSERT_TRUE(db::init_database());
  // beta is added first but must be listed last, so the list does not simply follow insertion.
  auto b = add_file_bookmark("beta", "/b", true);
  auto a = add_file_bookmark("Alpha", "/a", false);
  auto c = add_file_bookmark("alpha", "/a", true);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ((*a)["sortOrder"], 0);
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ((*a)["id"].get<std::string>().rfind("fbk-", 0), 0u);
  auto list = get_file_bookmarks();
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  EXPECT_EQ((*list)[0].dump(), a->dump());
  ASSERT_TRUE(remove_file_bookmark((*a)["id"]));
  // Removing an unknown id counts as success and changes nothing: of three bookmarks, two remain.
  ASSERT_TRUE(remove_file_bookmark("fbk-missing"));
  EXPECT_EQ(get_file_bookmarks()->size(), 2u);
  {
    // The block ends the use of this database handle before get_file_bookmarks is called again.
    auto db = db::lock_database();
    ASSERT_TRUE(db->exec("INSERT INTO file_bookmarks (id, name, path, is_dir) VALUES ('fbk-null', 'n', '/n', NULL)"));
  }
  EXPECT_EQ(get_file_bookmarks()->size(), 2u);  // an unreadable row is left out
}

}  // namespace
}  // namespace tessary::commands
