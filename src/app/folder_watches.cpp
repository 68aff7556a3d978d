/*
 * Lets pages watch folders and tells them which paths changed. The watch service checks the
 * folder, registers it with inotify and answers an id and an event name; the main loop then calls
 * drain when changes arrive, which groups the paths by watch and sends them to the window that
 * asked. Two maps must agree: watches_ lists each watch's descriptors, and descriptors_ lists the
 * watches sharing each descriptor. There are no locks, so every call must run on the main loop's
 * thread.
 */
#include "app/folder_watches.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/inotify.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/path_scope.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// IN_ONLYDIR makes the kernel refuse a path that is no longer a folder by the time it is added.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// One page's request. The window label is kept because only that window may stop the watch and
// receive its event.
struct Watch {
  std::string window;
  std::string event;
  std::vector<int> descriptors;
};

// One inotify instance for the process. inotify answers the same descriptor when a folder is
// added twice, so each descriptor keeps the set of watches that share it.
class FolderWatches {
 public:
  FolderWatches() = default;
  FolderWatches(const FolderWatches&) = delete;
  FolderWatches& operator=(const FolderWatches&) = delete;
  ~FolderWatches() {
    // The source goes before the descriptor it polls is closed.
    if (source_ != 0) g_source_remove(source_);
    if (fd_ >= 0) ::close(fd_);
  }

  // The host is only borrowed, so it must outlive this object.
  void attach(host::Host& host) { host_ = &host; }

  // The id of the new watch, or the reason it could not start.
  // Paths are reported under `shown`, the folder as the page named it.
  std::string start(const std::string& window, const fs::path& folder, const std::string& shown, bool recursive,
                    int& id_out) {
    if (fd_ < 0) {
      // Opened on the first watch and then kept. IN_NONBLOCK is essential: drain reads until
      // nothing is left, and a blocking read would hang the main loop there.
      fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd_ < 0) return std::string("Cannot watch folders: ") + std::strerror(errno);
      source_ = g_unix_fd_add(fd_, G_IO_IN, &FolderWatches::on_readable, this);
    }
    std::vector<fs::path> folders{folder};
    if (recursive) {
      std::error_code error;
      // inotify does not look below a folder, so a recursive watch needs one descriptor per
      // subfolder. The cap counts the top folder too, and a walk that fails midway keeps the
      // folders found so far.
      for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
           !error && it != end && folders.size() < kMaxWatchedFolders; it.increment(error)) {
        // is_directory follows links, so the second test is what keeps linked folders out.
        if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path());
      }
    }
    const int id = next_id_++;
    Watch watch{window, "fs-change-" + std::to_string(id), {}};
    for (const fs::path& path : folders) {
      const int wd = inotify_add_watch(fd_, path.c_str(), kWatchMask);
      if (wd < 0) {
        if (path != folder) continue;  // a subfolder that went away meanwhile
        // The asked folder is first in the list, so this return comes before any descriptor has
        // been recorded under the id.
        return "Cannot watch " + folder.string() + ": " + std::strerror(errno);
      }
      auto& shared = descriptors_[wd];
      // Translates the resolved path back: with folder "/home/u/real" shown as "/home/u/link", the
      // subfolder "/home/u/real/src" is recorded as "/home/u/link/src".
      shared.folder = path == folder ? shown : shown + "/" + path.lexically_relative(folder).string();
      shared.watches.insert(id);
      watch.descriptors.push_back(wd);
    }
    watches_.emplace(id, std::move(watch));
    id_out = id;
    return {};
  }

  std::string event_of(int id) const { return watches_.at(id).event; }

  void stop(int id, const std::string& window) {
    auto found = watches_.find(id);
    // An unknown id and another window's id are both ignored silently.
    if (found == watches_.end() || found->second.window != window) return;
    for (int wd : found->second.descriptors) release(wd, id);
    watches_.erase(found);
  }

  void stop_window(const std::string& window) {
    // The ids are collected first because stop erases from watches_, which would invalidate the
    // loop's iterator.
    std::vector<int> ids;
    for (const auto& [id, watch] : watches_) {
      if (watch.window == window) ids.push_back(id);
    }
    for (int id : ids) stop(id, window);
  }

 private:
  struct Shared {
    std::string folder;
    std::set<int> watches;
  };

  void release(int wd, int id) {
    auto shared = descriptors_.find(wd);
    if (shared == descriptors_.end()) return;
    shared->second.watches.erase(id);
    // The kernel watch is removed only with its last user; until then other watches still depend
    // on the descriptor.
    if (shared->second.watches.empty()) {
      inotify_rm_watch(fd_, wd);
      descriptors_.erase(shared);
    }
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    static_cast<FolderWatches*>(data)->drain();
    return G_SOURCE_CONTINUE;
  }

  // Empties the inotify queue before delivering, so each watch gets a single event with its paths,
  // however many reads that took.
  void drain() {
    std::map<int, std::vector<std::string>> changed;  // watch id -> paths, in arrival order
    alignas(inotify_event) std::array<char, 16384> buffer{};
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
        // Advanced before the lookup, so that skipping an event still moves on to the next one.
        // The length covers the name with its padding.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        auto shared = descriptors_.find(event->wd);
        // Events still queued for a descriptor that was already released end here.
        if (shared == descriptors_.end()) continue;
        const std::string path =
            event->len > 0 ? shared->second.folder + "/" + event->name : shared->second.folder;
        for (int id : shared->second.watches) {
          auto& paths = changed[id];
          // Drops only direct repeats: creating, writing and closing one file gives its path once,
          // while changes to a, b and a again give three entries.
          if (paths.empty() || paths.back() != path) paths.push_back(path);
        }
        // Done last, since it erases the entry whose folder and watches were just used.
        if (event->mask & IN_IGNORED) forget_descriptor(event->wd);
      }
    }
    for (auto& [id, paths] : changed) {
      auto watch = watches_.find(id);
      if (watch == watches_.end() || host_ == nullptr) continue;
      deliver_to_window(watch->second.window, watch->second.event, json{{"paths", paths}});
    }
  }

  // Only the asking window's page gets the change, whatever other pages listen to.
  void deliver_to_window(const std::string& label, const std::string& event, const json& payload) {
    if (!host_->permissions().allows_receive(label, event)) return;
    WebKitWebView* view = host_->web_view(label);
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (uri == nullptr || !std::string_view(uri).starts_with("app://")) return;
    // File names may hold any bytes; replacing invalid UTF-8 keeps dump from throwing and gives
    // GVariant the valid text it requires.
    const std::string payload_text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    static constexpr const char* kDeliver =
        "if (typeof window.__tessaryEmit === 'function') window.__tessaryEmit(name, JSON.parse(payload));";
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // Name and payload travel as arguments of the script, not as part of its text, so no path
    // needs quoting for JavaScript.
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
    webkit_web_view_call_async_javascript_function(view, kDeliver, -1, g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  // The kernel dropped the descriptor (its folder was removed).
  void forget_descriptor(int wd) {
    auto shared = descriptors_.find(wd);
    if (shared == descriptors_.end()) return;
    for (int id : shared->second.watches) {
      auto watch = watches_.find(id);
      // The watch itself stays, so its id can still be stopped and its other folders still report.
      if (watch != watches_.end()) std::erase(watch->second.descriptors, wd);
    }
    descriptors_.erase(shared);
  }

  host::Host* host_ = nullptr;
  int fd_ = -1;
  guint source_ = 0;
  int next_id_ = 1;
  std::map<int, Watch> watches_;
  std::map<int, Shared> descriptors_;
};

// The folder after resolving symlinks, or the reason it may not be watched.
std::string checked_folder(const std::string& path, fs::path& folder) {
  auto in_home = host::resolve_in_home(path);
  if (!in_home) return in_home.error();
  std::error_code error;
  // canonical also requires that the path exists, so a missing folder is refused here with the
  // system's reason.
  folder = fs::canonical(*in_home, error);
  if (error) return "Cannot watch " + path + ": " + error.message();
  if (!fs::is_directory(folder, error)) return "Not a directory: " + path;
  return {};
}

}  // namespace

void install_folder_watch_services(host::Host& host) {
  // Shared by the three callbacks below, which together keep it alive.
  auto watches = std::make_shared<FolderWatches>();
  watches->attach(host);
  host.add_service(kFsWatchService, [watches](const std::string& label, const json& args, host::CommandReply reply) {
    if (!args.contains("path") || !args["path"].is_string()) {
      reply(false, "Invalid arguments: path must be a string");
      return;
    }
    const std::string path = args["path"].get<std::string>();
    fs::path folder;
    if (std::string refused = checked_folder(path, folder); !refused.empty()) {
      reply(false, refused);
      return;
    }
    // A missing or non-boolean value counts as false.
    const bool recursive = args.contains("recursive") && args["recursive"].is_boolean() && args["recursive"].get<bool>();
    // Trailing slashes would double up in reported paths: "/home/u/p/" becomes "/home/u/p", while
    // "/" alone is kept.
    std::string shown = path;
    while (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
    int id = 0;
    if (std::string failed = watches->start(label, folder, shown, recursive, id); !failed.empty()) {
      reply(false, failed);
      return;
    }
    // The page must listen to the returned event name, such as "fs-change-3" for id 3, and hand
    // the id back to stop.
    reply(true, json{{"id", id}, {"event", watches->event_of(id)}});
  });
  host.add_service(kFsUnwatchService, [watches](const std::string& label, const json& args, host::CommandReply reply) {
    if (!args.contains("id") || !args["id"].is_number_integer()) {
      reply(false, "Invalid arguments: id must be a number");
      return;
    }
    watches->stop(args["id"].get<int>(), label);
    reply(true, nullptr);
  });
  // Ends the watches of a destroyed window, whose page can no longer ask for it.
  host.add_destroy_observer([watches](const std::string& label) { watches->stop_window(label); });
}

}  // namespace tessary::app
