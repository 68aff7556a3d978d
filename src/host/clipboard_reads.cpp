/*
 * Reads images and copied files from the desktop clipboard. An image passes through clipboard_png,
 * which yields PNG bytes, and store_pasted_png, which writes them to a new file in a private
 * folder; its path is the result. Copied files are not read, only their URIs turned into paths.
 */
#include "host/clipboard_reads.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/data_paths.hpp"
#include "common/ids.hpp"

namespace tessary::host {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::string errno_text(int error) { return std::strerror(error); }

// File names on Linux may hold arbitrary bytes; invalid ones are replaced, so the result can
// differ from the name on disk.
std::string to_valid_utf8(const char* text) {
  gchar* valid = g_utf8_make_valid(text, -1);
  std::string result(valid);
  g_free(valid);
  return result;
}

GtkClipboard* desktop_clipboard() {
  if (gdk_display_get_default() == nullptr) return nullptr;
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// PNG bytes as copied when the owner offers image/png, else any image GTK can read, encoded.
std::optional<std::string> clipboard_png(GtkClipboard* clipboard) {
  // The GTK wait calls run the main loop until the owner replies, so other events can be handled
  // in the meantime.
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("image/png"));
  if (data != nullptr) {
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    std::string png;
    if (bytes != nullptr && length > 0) png.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    gtk_selection_data_free(data);
    // An owner may offer image/png and deliver something else or nothing; without the signature,
    // the decoded image below is tried instead.
    if (png.starts_with(kPngSignature)) return png;
  }
  GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(clipboard);
  if (pixbuf == nullptr) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  std::optional<std::string> png;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
    png = std::string(buffer, size);
  } else if (error != nullptr) {
    g_error_free(error);
  }
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

}  // namespace

Result<std::filesystem::path> pasted_images_dir() {
  auto data_dir = ensure_app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  return *data_dir / "pasted-images";
}

Result<std::filesystem::path> store_pasted_png(std::string_view png, const std::filesystem::path& folder) {
  // An existing folder is fine. Only the last level is created, so the parent must exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  // Holding the folder open ties the checks and the file creation to one directory, even if the
  // path is renamed meanwhile. O_NOFOLLOW makes a symlink fail here.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return fail(errno_text(errno));
  struct stat info{};
  if (::fstat(dir_fd, &info) != 0 || info.st_uid != ::geteuid()) {
    int error = errno != 0 ? errno : EPERM;
    ::close(dir_fd);
    return fail(errno_text(error == 0 ? EPERM : error));
  }
  // mkdir leaves an existing folder's mode alone, and the umask can narrow a new one's.
  if ((info.st_mode & 0777) != 0700) ::fchmod(dir_fd, 0700);

  const std::string name = "tessary-paste-" + new_uuid_v4() + ".png";
  int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  while (error == 0 && !png.empty()) {
    // A write may take only part of the data, so the view shrinks by what was written and the loop
    // goes on. An interrupted call is repeated, and a write of zero bytes counts as EIO to avoid
    // looping forever.
    ssize_t n = ::write(fd, png.data(), png.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    else png.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing can report a late write error; an earlier error is kept.
  if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
  // A partly written file is removed.
  if (error != 0 && fd >= 0) ::unlinkat(dir_fd, name.c_str(), 0);
  ::close(dir_fd);
  if (error != 0) return fail(errno_text(error));
  return folder / name;
}

Result<std::optional<std::string>> read_clipboard_image_to_file() {
  GtkClipboard* clipboard = desktop_clipboard();
  if (clipboard == nullptr) return std::optional<std::string>();
  auto png = clipboard_png(clipboard);
  // No image is an empty success, not an error.
  if (!png || png->empty()) return std::optional<std::string>();
  auto folder = pasted_images_dir();
  if (!folder) return fail(folder.error());
  auto path = store_pasted_png(*png, *folder);
  if (!path) return fail(path.error());
  return std::optional<std::string>(path->string());
}

std::vector<std::string> read_clipboard_file_paths() {
  GtkClipboard* clipboard = desktop_clipboard();
  if (clipboard == nullptr) return {};
  gchar** uris = gtk_clipboard_wait_for_uris(clipboard);
  if (uris == nullptr) return {};
  std::vector<std::string> paths = local_file_paths(uris);
  g_strfreev(uris);
  return paths;
}

// The array itself must not be null, as its first element is read at once.
std::vector<std::string> local_file_paths(const char* const* uris) {
  std::vector<std::string> paths;
  for (const char* const* uri = uris; *uri != nullptr; ++uri) {
    gchar* filename = g_filename_from_uri(*uri, nullptr, nullptr);
    if (filename == nullptr) continue;  // not a local file
    paths.push_back(to_valid_utf8(filename));
    g_free(filename);
  }
  return paths;
}

}  // namespace tessary::host
