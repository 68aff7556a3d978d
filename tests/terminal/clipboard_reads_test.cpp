// Clipboard reads for the terminal pane, against a real X server (Xvfb) and GTK's clipboard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/terminal.hpp"
#include "host/clipboard_reads.hpp"
#include "support/temp_home.hpp"

namespace tessary::host {
namespace {

namespace fs = std::filesystem;

// Checks clipboard reads from two sides: storing PNG bytes straight into a folder, and reading
// whatever a GTK clipboard currently offers. The fixture starts a single Xvfb process for the
// suite and makes its display GTK's default, so its tests share one clipboard while each gets its
// own home. A desktop test first puts data on the clipboard, then calls a read function and
// compares the result, or the stored file, with what was offered. The offered bytes stay in the
// fixture and are handed over on request, so they have to outlive the read.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Uses lstat so that a symlink would report its own mode, not its target's. The mask drops the
// file type but keeps setuid, setgid and sticky: a regular file with st_mode 0100600 yields 0600,
// and a stray setgid bit on a folder would break the comparison with 0700.
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(StorePastedPng, PrivateFolderAndExclusiveFile) {
  testing::TempHome home;
  auto folder = pasted_images_dir();
  ASSERT_TRUE(folder) << folder.error();
  // A PNG signature followed by plain text is not a decodable image, so storing is expected to
  // keep the bytes without decoding them.
  auto first = store_pasted_png("\x89PNG\r\n\x1a\nfirst", *folder);
  auto second = store_pasted_png("\x89PNG\r\n\x1a\nsecond", *folder);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  // FullMatch anchors both ends, and 36 hex digits or dashes is the length of a UUID in text form.
  EXPECT_TRUE(RE2::FullMatch(first->filename().string(), "tessary-paste-[0-9a-f-]{36}\\.png"));
  EXPECT_EQ(mode_of(*folder), 0700u);
  EXPECT_EQ(mode_of(*first), 0600u);
  EXPECT_EQ(read_file(*first), "\x89PNG\r\n\x1a\nfirst");
}

TEST(StorePastedPng, RefusesAFolderThatIsASymlink) {
  testing::TempHome home;
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, home.root() / "link");
  // The link leads to a real directory, so a check that followed links would accept it. The empty
  // target afterwards shows that nothing was written through the link.
  auto stored = store_pasted_png("\x89PNG", home.root() / "link");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Not a directory");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// An X server of the test's own, with GTK connected to it for the suite.
class DesktopClipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    // The pipe carries the display number back: with -displayfd the server picks a free display
    // itself and writes its number and a newline, so parallel runs don't collide.
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = ::fork();
    // The child leads its own process group so that teardown can signal the whole group through
    // the negative pid.
    if (xvfb_ == 0) {
      ::setpgid(0, 0);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      // The write end is not close-on-exec, so it stays open in Xvfb under the same number, which
      // is passed as text.
      const std::string fd_text = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so a server that dies early gives end of file here
    // instead of a hang. "99\n" becomes "99", and then ":99".
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string name = ":" + number;
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in a test
    // The result is left unchecked because the display that matters is opened explicitly next and
    // asserted there.
    gtk_init_check(nullptr, nullptr);
    display_ = gdk_display_open(name.c_str());
    ASSERT_NE(display_, nullptr);
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display_);
  }

  static void TearDownTestSuite() {
    // The connection goes first, as Xlib treats a lost server as a fatal error.
    if (display_ != nullptr) gdk_display_close(display_);
    display_ = nullptr;
    // Without this guard the initial -1 would turn into kill(1, SIGTERM), aimed at init.
    if (xvfb_ > 0) {
      ::kill(-xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }

  GtkClipboard* clipboard() { return gtk_clipboard_get_for_display(display_, GDK_SELECTION_CLIPBOARD); }

  // Offers `data` under one target, as another application would.
  void offer(const char* target, std::string data) {
    // The callback gets a pointer to this member and runs when the data is requested, after
    // offer() has returned; a pointer to the parameter would dangle by then.
    offered_ = std::move(data);
    GtkTargetEntry entry{const_cast<gchar*>(target), 0, 0};
    ASSERT_TRUE(gtk_clipboard_set_with_data(
        clipboard(), &entry, 1,
        [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer self) {
          const auto* text = static_cast<const std::string*>(self);
          // Format 8 means units of 8 bits, so the length is a byte count and zero bytes inside an
          // image survive.
          gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                 reinterpret_cast<const guchar*>(text->data()), static_cast<gint>(text->size()));
        },
        nullptr, &offered_));
  }

  std::string red_square_png() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    gdk_pixbuf_fill(pixbuf, 0xff0000ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    // Copies by length, since PNG data contains zero bytes, and before g_free releases the buffer.
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
  }

  testing::TempHome home;
  std::string offered_;
  static inline pid_t xvfb_ = -1;
  static inline GdkDisplay* display_ = nullptr;
};

TEST_F(DesktopClipboard, PngIsStoredAsCopied) {
  const std::string png = red_square_png();
  offer("image/png", png);
  auto path = commands::read_clipboard_image();
  ASSERT_TRUE(path) << path.error();
  ASSERT_TRUE(path->is_string()) << path->dump();
  const fs::path file = path->get<std::string>();
  EXPECT_EQ(file.extension(), ".png");
  // Byte equality, not just an equal picture: data already offered as PNG has to reach the file
  // unchanged.
  EXPECT_EQ(read_file(file), png);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(DesktopClipboard, OtherImageFormatsBecomeRealPng) {
  // Unequal sides, 3 by 2, let the size checks below notice swapped dimensions.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(pixbuf, 0x00ff00ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "bmp", nullptr, nullptr));
  offer("image/bmp", std::string(buffer, size));
  g_free(buffer);
  g_object_unref(pixbuf);

  auto path = read_clipboard_image_to_file();
  ASSERT_TRUE(path) << path.error();
  // The outer result carries an error, the inner optional says whether there was an image at all.
  ASSERT_TRUE(*path);
  const std::string bytes = read_file(**path);
  EXPECT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n"));
  // Decoding the file goes beyond the signature check: BMP bytes behind a PNG header would fail
  // here.
  GdkPixbuf* stored = gdk_pixbuf_new_from_file((*path)->c_str(), nullptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(stored), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(stored), 2);
  g_object_unref(stored);
}

TEST_F(DesktopClipboard, TextIsNeitherImageNorFiles) {
  gtk_clipboard_set_text(clipboard(), "just text", -1);
  // No image is a JSON null and no files is an empty array; neither counts as an error.
  EXPECT_EQ(*commands::read_clipboard_image(), nullptr);
  EXPECT_EQ(*commands::read_clipboard_file_paths(), nlohmann::ordered_json::array());
}

TEST_F(DesktopClipboard, CopiedFilesBecomeTheirPathsInOrder) {
  // Of the four lines two survive: the comment and the https address are dropped, and %20 is
  // decoded to a space.
  offer("text/uri-list", "file:///home/me/b%20c.txt\r\n# a comment\r\nhttps://example.org/x\r\nfile:///tmp/a.txt\r\n");
  EXPECT_EQ(*commands::read_clipboard_file_paths(), (nlohmann::ordered_json{"/home/me/b c.txt", "/tmp/a.txt"}));
}

}  // namespace
}  // namespace tessary::host
