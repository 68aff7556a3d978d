// Shared state of the host's parts (windows, page bridge, host services). Not for other folders.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/event_batches.hpp"
#include "host/host.hpp"

namespace tessary::host {

struct HostWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<bool()> on_close;
  std::function<void(bool)> on_focus;
  std::weak_ptr<Host::Impl> host;
  std::string uri;           // the page the window shows
  bool transparent = false;  // the page draws on a see-through window
  gint64 last_crash_reload_us = 0;  // monotonic time of the last reload after a web process crash
  // Events the window's page listens to; only these are delivered to it. A new page starts empty.
  std::set<std::string, std::less<>> listened_events;
  // Events waiting for the next batch, and the batches the page has not finished yet.
  PendingEvents pending_events;
  int batches_in_flight = 0;
  // The names of the batch in flight when it has a body (the page may hold it while it draws, and
  // fetches the body before it hands the texts on), and the calls of small texts of other names,
  // which pass a held batch, in flight too (each delivers its texts before it awaits anything, so
  // they reach the page in the order sent).
  std::vector<std::string> names_in_flight;
  int small_texts_in_flight = 0;
  // The name of the last small text queued (see kQuietTextBytes) and when: while it is recent,
  // batches of other names are cut smaller (kSharedBatchByteLimit).
  std::string quiet_name;
  std::chrono::steady_clock::time_point quiet_at;
  // Answers to the page's calls waiting until the events emitted before them are sent: each with
  // the count of events pushed before it (see PendingEvents::waits_for).
  std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting_answers;
  std::size_t bytes_in_flight = 0;
  // The output of batches in flight that the page fetches as raw bytes (see Impl::call_page), by
  // number; each is handed out once, to this window's page alone.
  std::map<std::uint64_t, std::string> event_bodies;
  std::uint64_t serial = 0;  // tells a batch's answer whether its window is still the same one
  // A window shown before its page (see Host::create_window_page_after_frame): its view waits
  // for the window's first frame; `on_view` runs once the view is made.
  bool view_waits = false;
  guint view_source = 0;
  std::function<void(WebKitWebView*)> on_view;
  // A hidden window's rehearsal of its first showing (see Host::create_window): due once its page
  // has loaded, while it has never been shown; `rehearsing` while it is mapped out of sight.
  bool rehearsal_due = false;
  bool rehearsing = false;
  bool centered = false;
  std::pair<int, int> position_before_rehearsal{0, 0};
  guint rehearsal_source = 0;
  // A window made ahead of time for a call to come (see Host::keep_spare); `spare_ready` once its
  // page has loaded and can take an address.
  bool spare = false;
  bool spare_ready = false;
  // Where the window was and its size when it was last hidden, however that happened: the next
  // showing puts it back there, unless it was moved meanwhile (a placement of its own wins).
  std::optional<GdkRectangle> place_when_hidden;
  // The call the page is sending in pieces (see the page bridge): one at a time, gone when the
  // page loads again or the window goes.
  struct CallInPieces {
    std::uint64_t call = 0;    // the page's number for it
    std::size_t count = 0;     // pieces it comes in
    std::size_t next = 0;      // index of the piece expected next
    std::size_t bytes = 0;     // its declared length (UTF-8)
    std::string text;          // the pieces so far
  };
  std::optional<CallInPieces> call_in_pieces;
  // Long replies the page fetches in pieces (see the page bridge), by the host's number for each:
  // a few at most, each dropped once fetched, when it is not fetched in time, when the page
  // loads again or the window goes.
  struct ReplyInPieces {
    std::string text;               // the whole reply text (UTF-8)
    std::vector<std::size_t> ends;  // where each piece ends in it
    std::size_t next = 1;           // index of the piece to be asked for next (0 went with the answer)
    std::chrono::steady_clock::time_point made;
  };
  std::map<std::uint64_t, ReplyInPieces> replies_in_pieces;
  std::uint64_t next_reply_in_pieces = 1;
};

// Hides a window (remembering its place) and shows it again where it was; every way a window is
// hidden and shown goes through these two.
void hide_in_place(HostWindow& window);
void show_in_place(HostWindow& window);

// A window's page once it has loaded (connected to the view's "load-changed"); a rehearsal of the
// first showing ends at once when the window is shown, hidden or taken; a taken spare's page is
// given its address.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer host_window);
void end_rehearsal(HostWindow& window);
void give_address(HostWindow& window, const std::string& address);

// The title, sizes and desktop attributes of a spec, on a new window or on a spare being taken.
void apply_window_spec(GtkWindow* gtk, const WindowSpec& spec);

// A kind of window kept made ahead of time (see Host::keep_spare).
struct SpareKind {
  WindowSpec spec;                  // its label is the prefix of the spares' labels
  std::string path;                 // the page path the calls that take it have
  std::vector<std::string> labels;  // the spares kept now, oldest first
  std::size_t count = 1;            // how many are kept
  std::uint64_t made = 0;           // spares made so far (numbers their labels)
  unsigned replace_after_ms = 0;
  guint due_source = 0;             // the next spare's making
  std::weak_ptr<Host::Impl> host;
};

struct Host::Impl : std::enable_shared_from_this<Host::Impl> {
  HostOptions options;
  WebKitWebContext* context = nullptr;  // made with the first view (see web_context)
  CommandHandler handler;
  std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows;
  std::map<int, std::pair<std::string, EventListener>> listeners;
  int next_listener_id = 1;
  std::function<void(const std::string&)> on_map;
  std::vector<std::function<void(const std::string&)>> destroy_observers;
  std::map<std::string, Host::ServiceHandler, std::less<>> services;
  Host* owner = nullptr;
  EventBacklog backlog;
  guint flush_source = 0;
  bool flush_is_timer = false;  // `flush_source` waits for the next frame (else it runs when idle)
  std::chrono::steady_clock::time_point last_flush{};
  std::uint64_t next_window_serial = 1;
  std::uint64_t next_event_body = 1;
  // Windows whose shared web process ended, waiting to be loaded again in one new process.
  std::vector<std::string> crashed_windows;
  guint recover_source = 0;

  std::vector<std::unique_ptr<SpareKind>> spares;

  HostWindow* find(std::string_view label) const {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
  }
  // Runs the core's listeners and queues the event for every page that listens to it; `size` is
  // what `emit` counted into the backlog. With `as_text`, `payload_text` is the payload itself (a
  // text that travels unescaped) and `payload` is unused.
  void deliver_event(const std::string& event, const nlohmann::json& payload, const std::string& payload_text,
                     std::size_t size, bool as_text);
  // Queues an event for one window when its page listens to it and may receive it.
  bool queue_event(HostWindow& window, const std::string& event, const std::string& payload_text, std::size_t size,
                   bool as_text);
  // Files dropped on a window from another program: {"paths": [...]} to that window's page only.
  void deliver_file_drop(HostWindow& window, const std::vector<std::string>& paths);
  // Sends each window's waiting events at the next frame (one batch in flight per window), or at
  // once when `now` (a small text that can go straight away: a key's echo).
  void schedule_flush(bool now = false);
  // Whether a small text of `name` queued for the window would be sent by a flush right away.
  bool goes_at_once(const HostWindow& window, const std::string& name, std::size_t size) const;
  void flush_due();
  // Sends one batch of what waits for a window, then the answers that waited for it.
  void send_batch(HostWindow& window);
  // Small texts of names the batch in flight does not hold, sent while the page still holds it.
  void send_small_texts(HostWindow& window);
  // Calls the page with a batch. Texts of a large batch do not travel as script strings (each one
  // converted character by character on both sides) but as one body of raw bytes the page fetches
  // from app:// while it unpacks the batch.
  void call_page(HostWindow& window, PendingEvents::Batch batch, bool small_texts);
  // Answers the page's request for a batch's body (`path` below the host prefix): only the
  // window the body was made for gets it, once.
  void answer_host_request(WebKitURISchemeRequest* request, std::string_view path);
  // Forgets a window's waiting and in-flight events (the window goes or its page loads again).
  void forget_events(HostWindow& window, bool in_flight_too);
  // The web context, made (with the app:// scheme) on first use: it is the slowest step of a
  // start, so a window can be on screen before it.
  WebKitWebContext* web_context();
  // Makes the window's web view (running in `related`'s web process when given) and loads its page.
  void build_view(HostWindow& window, WebKitWebView* related);
  // Makes the view of a window that waits for its first frame, now.
  void build_waiting_view(HostWindow& window);
  // The view new windows share a web process with: the first window's that has one.
  WebKitWebView* shared_view() const;
  // Loads the pages of every window whose shared web process ended again, all in one new process.
  void recover_crashed_windows();
  // Makes a spare of a kind (when it has fewer than it keeps), and the next one later while it
  // still has fewer; the next one too after a spare is taken or lost.
  void make_spare(SpareKind& kind);
  void make_spare_later(SpareKind& kind);
  // The spare a shown window of `spec` can be made from now, with its kind; null when none is ready.
  std::pair<SpareKind*, HostWindow*> ready_spare_for(const WindowSpec& spec) const;
  // Turns the spare into the window of `spec` and shows it.
  void take_spare(SpareKind& kind, HostWindow& window, const WindowSpec& spec);
  // Runs `answer` once every event queued for the window so far has been sent to its page: now
  // when none waits, else in turn with the batches (which keep their own pace).
  void answer_after_events(HostWindow& window, std::function<void()> answer);
  void release_answers(HostWindow& window);
};

// True when the view shows one of our own pages.
bool is_app_page(WebKitWebView* view);

// The page bridge: handles one `invoke` message of a window.
gboolean on_bridge_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer host_window);

// Runs a "host:" service for the calling window on the main thread.
void call_host_service(Host::Impl& host, HostWindow& caller, const std::string& name, const nlohmann::json& args,
                       CommandReply reply);

}  // namespace tessary::host
