// The desktop host: WebKitGTK windows addressed by label, pages served from app://, the page
// bridge that carries `invoke` calls to the installed command handler, and events from the core
// to every window. All methods run on the main thread except `emit`, which any thread may call.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "host/embedded_files.hpp"
#include "host/permissions.hpp"
#include "host/window_spec.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tessary::host {

// A reply value already written as JSON text (the command router writes records in their field
// order in one pass); the bridge sends it on as it is, without reading or writing it again.
struct WrittenJson {
  std::string text;
};

// What a call is answered with: a JSON value whose objects keep their keys in the order they
// were added (a value built as nlohmann::json arrives with its keys sorted), or written text.
class ReplyContent {
 public:
  ReplyContent(WrittenJson written) : written_(std::move(written.text)), is_written_(true) {}
  template <typename T>
    requires(!std::same_as<std::remove_cvref_t<T>, WrittenJson> &&
             !std::same_as<std::remove_cvref_t<T>, ReplyContent> &&
             std::constructible_from<nlohmann::ordered_json, T>)
  ReplyContent(T&& value) : value_(std::forward<T>(value)) {}

  bool is_written() const { return is_written_; }
  const std::string& written() const { return written_; }
  const nlohmann::ordered_json& value() const { return value_; }

 private:
  nlohmann::ordered_json value_;
  std::string written_;
  bool is_written_ = false;
};

// Answers one call exactly once: ok with the command's JSON result, or not ok with the error
// text as a JSON string. Callable from any thread.
using CommandReply = std::function<void(bool ok, ReplyContent value_or_error_text)>;

// Receives every permitted application command (never "host:" services) on the main thread.
using CommandHandler = std::function<void(std::string name, nlohmann::json args, std::string window_label,
                                          CommandReply reply)>;

using EventListener = std::function<void(const std::string& event, const nlohmann::json& payload)>;

struct HostOptions {
  std::span<const EmbeddedFile> assets;
  PermissionTable permissions;
  std::string content_security_policy;
  std::string app_version;
  bool automation = false;  // lets WebKitWebDriver drive the windows; only for the test harness
  bool share_web_process = false;  // every window after the first runs in the first one's web process
};

// Texts a page receives when the host refuses a call.
inline constexpr std::string_view kForeignPageError = "Calls are accepted only from the application's own pages";
inline constexpr std::string_view kMalformedCallError = "Invalid call: expected {cmd: string, args: object}";
inline constexpr std::string_view kNotTextCallError = "Invalid call: expected one JSON text {cmd, args}";
inline constexpr std::string_view kMalformedPieceError =
    "Invalid call piece: expected \"piece <call> <index> <count> <bytes>\" and a line break";
inline constexpr std::string_view kMalformedReplyPieceError =
    "Invalid reply piece: expected \"reply-piece <reply> <index>\"";
inline constexpr std::string_view kNoHandlerError = "No command handler is installed";
// The longest call text a page may send (above the 10 MiB a page can read from a file).
inline constexpr std::size_t kMaxCallBytes = 16 << 20;
// "Invalid call: 16777217 bytes, at most 16777216"
std::string call_too_large_text(std::size_t bytes);
std::string permission_denied_text(std::string_view window_label, std::string_view name);
std::string window_not_found_text(std::string_view label);

// Called on the main thread after each call's answer has gone back to its page (start-up
// measurements use it). Process-wide; empty by default.
void set_answer_observer(std::function<void(const std::string& name)> observer);

class Host {
 public:
  explicit Host(HostOptions options);  // after gtk_init, on the main thread; the web context comes with the first view
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void set_command_handler(CommandHandler handler);

  // Creates a window and starts loading its page; fails when the label is taken. A shown window
  // whose page path has a spare kept for it (see keep_spare) takes the spare when its page is ready.
  Status create_window(const WindowSpec& spec);
  // Keeps `count` windows of `spec` made ahead of time, hidden, with their pages loaded (their
  // first showing rehearsed out of sight), made one after the other `replace_after_ms` apart. A
  // spare's label is `spec.label`, "-" and a number counted per kind; its address is `spec.url`
  // with the query "?spare=1", which tells the page to wait for its own. When create_window asks
  // for a shown window with the same page path, the oldest ready spare becomes that window: it
  // takes the label, title, sizes and place of the call, its page is handed the call's address
  // (window.__tessaryAddress, which the page defines) and it is shown; `replace_after_ms` later a
  // new spare is made. A taken window is like any other: closed, it is destroyed.
  void keep_spare(WindowSpec spec, std::size_t count = 1, unsigned replace_after_ms = 1000);
  // Creates a shown window whose page comes after its first frame: the window maps and draws in
  // the page background colour first; then its web view is made (with the web context, when it is
  // the first view) and starts loading, and `on_view` runs with it. Until then `web_view` answers
  // null. Hiding the window, or creating another one, makes the view at once.
  Status create_window_page_after_frame(const WindowSpec& spec, std::function<void(WebKitWebView*)> on_view);
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  Status show(std::string_view label);
  Status hide(std::string_view label);
  Status focus(std::string_view label);
  // A close request, as from the title bar: the close handler may keep the window.
  Status request_close(std::string_view label);
  Status destroy(std::string_view label);
  Status set_size(std::string_view label, int width, int height);
  Status move(std::string_view label, int x, int y);
  Status set_keep_above(std::string_view label, bool above);
  Result<bool> is_visible(std::string_view label) const;
  // The window's size including any frame, in pixels: width, height.
  Result<std::pair<int, int>> outer_size(std::string_view label) const;

  // Runs on a close request; answering true keeps the window (the handler usually hides it).
  void set_close_handler(std::string_view label, std::function<bool()> handler);
  // Runs when the window gains (true) or loses (false) the keyboard focus.
  void set_focus_handler(std::string_view label, std::function<void(bool focused)> handler);
  // Runs each time any window is mapped on screen.
  void set_map_handler(std::function<void(const std::string& label)> handler);
  // Runs when a window is destroyed, with its label (what belonged to its page is freed then).
  void add_destroy_observer(std::function<void(const std::string& label)> observer);

  // A "host:" service provided by the application (main thread; the reply may come later, from any
  // thread). Granted per window by the permission table like the built-in ones.
  using ServiceHandler = std::function<void(const std::string& window_label, const nlohmann::json& args,
                                            CommandReply reply)>;
  void add_service(std::string name, ServiceHandler handler);

  // Sends the event to every window's page and to the core's listeners. Any thread.
  void emit(std::string event, nlohmann::json payload);
  int listen(std::string event, EventListener listener);
  void unlisten(int id);

  // What each window may call, emit and receive (the table the host was made with).
  const PermissionTable& permissions() const;

  GtkWindow* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessary::host
