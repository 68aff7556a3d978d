// The page bridge: a page posts {cmd, args} as one JSON text to the "tessary" script message
// handler and awaits the reply, {ok: true, value} or {ok: false, error}. Calls are accepted only
// from pages on app:// and only for what the calling window's permission set allows; every call is
// answered once.
// The pages send each call as one JSON text, so that its size is known before anything reads it:
// a text above kMaxCallBytes is refused unread, and a long one is read on a thread of its own.
// A long text comes in pieces (see read_piece), so that no message holds the main thread for
// long while WebKit hands it over and it is converted. A long reply goes back in pieces the same
// way when the call asks for it (see hold_reply_in_pieces): handing one string of tens of MiB to
// the page holds the web process all windows share for as long as it takes.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/log.hpp"
#include "host/bridge_call.hpp"
#include "host/host_internal.hpp"
#include "host/host_services.hpp"
#include "host/main_thread.hpp"

namespace tessary::host {
namespace {

std::function<void(const std::string&)>& answer_observer() {
  static std::function<void(const std::string&)> observer;
  return observer;
}

// With TESSARY_BRIDGE_TIMING naming a file, each message's size and time on the main thread (in
// the handler) are appended to it, a line each, and each text reply's (handing it to WebKit) on a
// line of its own beginning with "reply" (for benchmarks).
std::FILE* message_times_file() {
  static std::FILE* file = [] {
    const char* path = g_getenv("TESSARY_BRIDGE_TIMING");
    return path != nullptr && *path != '\0' ? std::fopen(path, "a") : nullptr;
  }();
  return file;
}

void note_time(const char* what, std::size_t bytes, std::chrono::steady_clock::time_point start) {
  if (std::FILE* times = message_times_file()) {
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::fprintf(times, "%s%zu bytes %.1f ms\n", what, bytes, took.count());
    std::fflush(times);
  }
}

// A text reply longer than this goes to a page that asked for pieces as pieces of at most this
// many bytes: about a frame's time to hand over each (WebKit copies the text into the web process
// and converts it there, holding every window's page meanwhile).
constexpr std::size_t kReplyPieceBytes = 512 << 10;
// Replies a window keeps for its page to fetch, at most, and for how long: a page fetches a
// piece a task, and one that has gone (or stopped asking) does not keep tens of MiB here.
constexpr std::size_t kMaxRepliesInPieces = 4;
constexpr std::chrono::seconds kReplyInPiecesLifetime{60};

// The piece ends of a UTF-8 text: at most kReplyPieceBytes each, never inside a character (the
// page gets each piece as a string of its own).
std::vector<std::size_t> reply_piece_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(start + kReplyPieceBytes, text.size());
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    ends.push_back(end);
    start = end;
  }
  return ends;
}

void drop_replies_out_of_time(HostWindow& window) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(window.replies_in_pieces,
                [&](const auto& held) { return now - held.second.made >= kReplyInPiecesLifetime; });
}

struct HeldReplyTimer {
  std::weak_ptr<Host::Impl> host;
  std::string label;
};

// The mark of a long reply text: its length and a 64-bit hash of it, for a page to name the text
// it holds when it asks again (each palette appearance asks for the whole library anew, and it
// has mostly not changed). Not a guard against a forged text: the page names its own.
std::string reply_mark(std::string_view text) {
  char mark[40];
  const int length = std::snprintf(mark, sizeof mark, "%zx-%016zx", text.size(), std::hash<std::string_view>{}(text));
  return std::string(mark, static_cast<std::size_t>(length));
}

// Keeps a long reply text in its window and gives the answer that goes in its place:
// "pieces <reply> <count> <mark>" (the host's number for the reply in this window, the number of
// pieces, the text's mark), a line break and the first piece. The page asks for the others in turn (see
// answer_reply_piece) and puts the same text together. The oldest one kept goes when more than a
// few are waiting, and each goes once its time is up.
std::string hold_reply_in_pieces(HostWindow& window, std::string text, const std::string& mark) {
  drop_replies_out_of_time(window);
  while (window.replies_in_pieces.size() >= kMaxRepliesInPieces) {
    window.replies_in_pieces.erase(window.replies_in_pieces.begin());
  }
  std::vector<std::size_t> ends = reply_piece_ends(text);
  const std::uint64_t number = window.next_reply_in_pieces++;
  std::string first = "pieces " + std::to_string(number) + " " + std::to_string(ends.size()) + " " + mark + "\n";
  first.append(text, 0, ends.front());
  window.replies_in_pieces.emplace(
      number, HostWindow::ReplyInPieces{std::move(text), std::move(ends), 1, std::chrono::steady_clock::now()});
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(kReplyInPiecesLifetime.count()) + 1,
      [](gpointer data) -> gboolean {
        auto* timer = static_cast<HeldReplyTimer*>(data);
        if (auto impl = timer->host.lock()) {
          if (HostWindow* held = impl->find(timer->label)) drop_replies_out_of_time(*held);
        }
        return G_SOURCE_REMOVE;
      },
      new HeldReplyTimer{window.host, window.label}, [](gpointer data) { delete static_cast<HeldReplyTimer*>(data); });
  return first;
}

// One pending call. Whoever answers first wins; a call dropped unanswered still gets an error,
// so no page promise waits forever.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name, bool as_text,
               bool in_pieces, std::string known, const HostWindow* window)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        name_(std::move(name)),
        as_text_(as_text),
        in_pieces_(as_text && in_pieces),
        known_(std::move(known)) {
    if (window != nullptr) {
      host_ = window->host;
      window_label_ = window->label;
    }
  }
  ~PendingReply() {
    if (!answered_.load()) answer(false, "Command \"" + name_ + "\" ended without an answer");
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, ReplyContent content) {
    if (answered_.exchange(true)) return;
    std::string text = envelope_text(ok, content);
    // Marked where the answer was made (off the main thread for the long ones).
    std::string mark = in_pieces_ && text.size() > kReplyPieceBytes ? reply_mark(text) : std::string();
    const bool same = !mark.empty() && mark == known_;
    // A text reply is one string for WebKit to copy to the page; an object reply is rebuilt here
    // and then copied value by value, which costs seconds for a list of thousands of records.
    // A long text reply to a page that asked for pieces is kept in its window, and its first
    // piece goes in its place; one whose text is the one the page named as held goes as "same".
    post_to_main([reply = reply_, context = context_, text = std::move(text), mark = std::move(mark), name = name_,
                  as_text = as_text_, same, host = host_,
                  label = window_label_]() mutable {
      auto deliver = [reply, context, text = std::move(text), mark = std::move(mark), name = std::move(name), as_text,
                      same, host, label]() mutable {
        const auto start = std::chrono::steady_clock::now();
        if (same) {
          text = "same " + mark;
        } else if (!mark.empty()) {
          if (auto impl = host.lock()) {
            if (HostWindow* window = impl->find(label)) text = hold_reply_in_pieces(*window, std::move(text), mark);
          }
        }
        JSCValue* result = as_text ? jsc_value_new_string(context, text.c_str())
                                   : jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
        if (as_text) note_time("reply ", text.size(), start);
        if (answer_observer()) answer_observer()(name);
      };
      // Events emitted before this answer reach the page before it, as they were sent.
      if (auto impl = host.lock()) {
        if (HostWindow* window = impl->find(label)) {
          impl->answer_after_events(*window, std::move(deliver));
          return;
        }
      }
      deliver();
    });
  }

 private:
  static std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

  // {"ok":true,"value":…} or {"ok":false,"error":"…"}, the value's keys in the order it holds
  // them; written text is copied in as it is (a large reply is not written a second time).
  static std::string envelope_text(bool ok, const ReplyContent& content) {
    if (!ok) {
      std::string error = content.is_written() ? content.written()
                          : content.value().is_string() ? content.value().get<std::string>()
                                                        : dump(content.value());
      return dump(nlohmann::ordered_json{{"ok", false}, {"error", std::move(error)}});
    }
    constexpr std::string_view kHead = R"({"ok":true,"value":)";
    std::string value_text = content.is_written() ? std::string() : dump(content.value());
    const std::string& body = content.is_written() ? content.written() : value_text;
    std::string text;
    text.reserve(kHead.size() + body.size() + 1);
    text.append(kHead).append(body).push_back('}');
    return text;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string name_;
  bool as_text_;
  bool in_pieces_;
  std::string known_;
  std::weak_ptr<Host::Impl> host_;
  std::string window_label_;
  std::atomic<bool> answered_{false};
};

CommandReply make_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name, bool as_text = false,
                        bool in_pieces = false, std::string known = {}, const HostWindow* window = nullptr) {
  auto pending =
      std::make_shared<PendingReply>(reply, context, std::move(name), as_text, in_pieces, std::move(known), window);
  return [pending](bool ok, ReplyContent value) { pending->answer(ok, std::move(value)); };
}

CommandReply make_reply(WebKitScriptMessageReply* reply, JSCValue* message, std::string name) {
  return make_reply(reply, jsc_value_get_context(message), std::move(name));
}

// A call's text as WebKit hands it over (UTF-8, freed with g_free), kept without a copy: copying
// a long text is as slow as converting it. Or the text put together from its pieces.
struct CallText {
  CallText() = default;
  explicit CallText(char* chars) : chars_(chars), size_(chars != nullptr ? std::strlen(chars) : 0) {}
  explicit CallText(std::string text) : assembled_(std::move(text)), size_(assembled_.size()) {}
  std::string_view view() const { return chars_ != nullptr ? std::string_view(chars_.get(), size_) : assembled_; }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(char* chars) const { g_free(chars); }
  };
  std::unique_ptr<char, Free> chars_;
  std::string assembled_;
  std::size_t size_ = 0;
};

// Calls up to this size are read at once on the main thread (well under a millisecond).
constexpr std::size_t kReadAtOnceBytes = 64 << 10;
// After a call this large has been handled, the memory freed is given back to the system.
constexpr std::size_t kGiveBackAfterBytes = 1 << 20;

// Reads call texts on a thread of its own, one after the other, and hands each result back to the
// main thread in the order the texts came. While a window has a text being read, even its short
// ones queue behind it, so that a page's calls reach the commands in the order it sent them; other
// windows' short calls are read at once meanwhile.
class CallReader {
 public:
  using Then = std::function<void(std::optional<BridgeCall>)>;

  // Main thread.
  bool busy(const std::string& window_label) const { return waiting_.contains(window_label); }

  // Main thread; `then` runs on the main thread.
  void read(const std::string& window_label, CallText text, Then then) {
    ++waiting_[window_label];
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({window_label, std::move(text), std::move(then)});
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    wake_.notify_one();
  }

 private:
  struct Job {
    std::string window_label;
    CallText text;
    Then then;  // none: give freed memory back to the system
  };

  // Once a large call has been handled, the memory its reading took is free but kept by the
  // allocator (much of it in this thread's arena); it is given back here, off the main thread.
  void give_back_memory() {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({});
    }
    wake_.notify_one();
  }

  [[noreturn]] void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (!job.then) {
        ::malloc_trim(0);
        continue;
      }
      const bool large = job.text.size() > kGiveBackAfterBytes;
      auto call = read_bridge_call(job.text.view());
      job.text = CallText();
      post_to_main([this, label = std::move(job.window_label), then = std::move(job.then), call = std::move(call),
                    large]() mutable {
        if (auto waiting = waiting_.find(label); waiting != waiting_.end() && --waiting->second == 0) {
          waiting_.erase(waiting);
        }
        then(std::move(call));
        if (large) give_back_memory();
      });
    }
  }

  std::map<std::string, int, std::less<>> waiting_;  // texts being read per window; main thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool started_ = false;
};

CallReader& call_reader() {
  static auto* reader = new CallReader();  // lives as long as the process, like its thread
  return *reader;
}

// Checks the read call against the window's permissions and hands it on. Main thread.
void handle_call(HostWindow& window, std::optional<BridgeCall> call, WebKitScriptMessageReply* reply,
                 JSCContext* context) {
  auto host = window.host.lock();
  if (!host) {
    make_reply(reply, context, "")(false, std::string(kNoHandlerError));
    return;
  }
  if (!call) {
    make_reply(reply, context, "")(false, std::string(kMalformedCallError));
    return;
  }
  CommandReply answer =
      make_reply(reply, context, call->name, call->reply_as_text, call->reply_in_pieces, call->known, &window);
  if (!is_bridge_service(call->name) && !host->options.permissions.allows_call(window.label, call->name)) {
    spdlog::warn("Refused \"{}\" from window {}", call->name, window.label);
    answer(false, permission_denied_text(window.label, call->name));
    return;
  }
  if (is_host_service_name(call->name)) {
    call_host_service(*host, window, call->name, call->args, std::move(answer));
    return;
  }
  if (!host->handler) {
    answer(false, std::string(kNoHandlerError));
    return;
  }
  auto handler = host->handler;
  handler(std::move(call->name), std::move(call->args), window.label, std::move(answer));
}

// Reads a call sent as text: refused unread above kMaxCallBytes, read at once when short and
// nothing of its window is queued before it, otherwise on the reader's thread.
void read_text_call(HostWindow& window, CallText text, WebKitScriptMessageReply* reply, JSCContext* context) {
  if (text.size() > kMaxCallBytes) {
    spdlog::warn("Refused a call of {} bytes from window {}", text.size(), window.label);
    make_reply(reply, context, "")(false, call_too_large_text(text.size()));
    return;
  }
  if (text.size() <= kReadAtOnceBytes && !call_reader().busy(window.label)) {
    handle_call(window, read_bridge_call(text.view()), reply, context);
    return;
  }
  // The window may be gone when the call has been read; its reply and context are kept till then.
  std::weak_ptr<Host::Impl> host = window.host;
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  call_reader().read(window.label, std::move(text),
                     [host, label = window.label, reply, context](std::optional<BridgeCall> call) {
    HostWindow* still_open = nullptr;
    if (auto impl = host.lock()) still_open = impl->find(label);
    if (still_open != nullptr) {
      handle_call(*still_open, std::move(call), reply, context);
    } else {
      make_reply(reply, context, "")(false, std::string(kNoHandlerError));
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

// A piece of a long call: a header line "piece <call> <index> <count> <bytes>" (the page's number
// for the call, the piece's index from 0, the number of pieces, the whole text's length in UTF-8
// bytes), then the piece's characters as they are. A call is a JSON object, so it never starts so.
constexpr std::string_view kPieceHead = "piece ";

struct Piece {
  std::uint64_t call = 0;
  std::size_t index = 0;
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::string_view body;
};

std::optional<Piece> read_piece_head(std::string_view text) {
  const std::size_t line_end = text.find('\n');
  if (!text.starts_with(kPieceHead) || line_end == std::string_view::npos) return std::nullopt;
  const char* at = text.data() + kPieceHead.size();
  const char* const end = text.data() + line_end;
  Piece piece;
  auto number = [&](auto& value, char after) {
    auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || next == at || (after != '\0' && (next == end || *next != after))) return false;
    at = after != '\0' ? next + 1 : next;
    return true;
  };
  if (!number(piece.call, ' ') || !number(piece.index, ' ') || !number(piece.count, ' ') ||
      !number(piece.bytes, '\0') || at != end) {
    return std::nullopt;
  }
  piece.body = text.substr(line_end + 1);
  return piece;
}

// Takes one piece of a long call: refused by its declared length before anything is kept when that
// is above kMaxCallBytes; acknowledged (so that the page sends the next one) until the last, which
// hands the whole text on as one call. A piece that does not follow the one before ends the call
// being sent with an error.
void read_piece(HostWindow& window, CallText text, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto refuse = [&](std::string error) {
    spdlog::warn("Refused a call piece from window {}: {}", window.label, error);
    window.call_in_pieces.reset();
    make_reply(reply, context, "")(false, std::move(error));
  };
  const std::optional<Piece> piece = read_piece_head(text.view());
  if (!piece) return refuse(std::string(kMalformedPieceError));
  const std::string call = std::to_string(piece->call);
  if (piece->index >= piece->count) {
    return refuse("Invalid call piece: piece " + std::to_string(piece->index) + " of call " + call + " in " +
                  std::to_string(piece->count) + " pieces");
  }
  auto& partial = window.call_in_pieces;
  if (piece->index == 0) {
    if (piece->bytes > kMaxCallBytes) return refuse(call_too_large_text(piece->bytes));
    if (partial) {
      return refuse("Invalid call piece: call " + call + " began while call " + std::to_string(partial->call) +
                    " was still being sent");
    }
    partial.emplace(HostWindow::CallInPieces{piece->call, piece->count, 0, piece->bytes, {}});
    partial->text.reserve(piece->bytes);
  } else if (!partial || partial->call != piece->call) {
    return refuse("Invalid call piece: call " + call + " is not being sent");
  }
  if (piece->index != partial->next) {
    return refuse("Invalid call piece: piece " + std::to_string(piece->index) + " of call " + call + " came, expected " +
                  std::to_string(partial->next));
  }
  if (piece->count != partial->count || piece->bytes != partial->bytes) {
    return refuse("Invalid call piece: piece " + std::to_string(piece->index) + " of call " + call +
                  " declares another length");
  }
  if (partial->text.size() + piece->body.size() > partial->bytes) {
    return refuse("Invalid call piece: call " + call + " is longer than the " + std::to_string(partial->bytes) +
                  " bytes it declared");
  }
  partial->text.append(piece->body);
  if (++partial->next < partial->count) {
    make_reply(reply, context, "")(true, nullptr);
    return;
  }
  if (partial->text.size() != partial->bytes) {
    return refuse("Invalid call piece: call " + call + " is " + std::to_string(partial->text.size()) + " bytes, not the " +
                  std::to_string(partial->bytes) + " it declared");
  }
  std::string whole = std::move(partial->text);
  partial.reset();
  read_text_call(window, CallText(std::move(whole)), reply, context);
}

// A request for the next piece of a long reply: "reply-piece <reply> <index>" (the numbers the
// reply's first piece gave, the piece's index from 1). Answered with the piece as a string; a
// piece asked out of turn ends the reply with an error, and one of a reply not kept (dropped,
// never made or fetched already) is refused.
constexpr std::string_view kReplyPieceHead = "reply-piece ";

void answer_reply_piece(HostWindow& window, std::string_view text, WebKitScriptMessageReply* reply,
                        JSCContext* context) {
  auto refuse = [&](std::string error) {
    spdlog::warn("Refused a reply piece asked by window {}: {}", window.label, error);
    make_reply(reply, context, "")(false, std::move(error));
  };
  std::uint64_t number = 0;
  std::size_t index = 0;
  const char* at = text.data() + kReplyPieceHead.size();
  const char* const end = text.data() + text.size();
  auto [after_number, number_error] = std::from_chars(at, end, number);
  if (number_error != std::errc() || after_number == at || after_number == end || *after_number != ' ') {
    return refuse(std::string(kMalformedReplyPieceError));
  }
  auto [after_index, index_error] = std::from_chars(after_number + 1, end, index);
  if (index_error != std::errc() || after_index == after_number + 1 || after_index != end) {
    return refuse(std::string(kMalformedReplyPieceError));
  }
  drop_replies_out_of_time(window);
  const std::string name = std::to_string(number);
  auto held = window.replies_in_pieces.find(number);
  if (held == window.replies_in_pieces.end()) {
    return refuse("Invalid reply piece: reply " + name + " is not kept (fetched, dropped or never made)");
  }
  HostWindow::ReplyInPieces& pieces = held->second;
  if (index != pieces.next) {
    const std::size_t expected = pieces.next;
    window.replies_in_pieces.erase(held);
    return refuse("Invalid reply piece: piece " + std::to_string(index) + " of reply " + name + " asked, expected " +
                  std::to_string(expected));
  }
  const std::size_t start = pieces.ends[index - 1];
  GBytes* bytes = g_bytes_new_static(pieces.text.data() + start, pieces.ends[index] - start);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  g_bytes_unref(bytes);
  if (++pieces.next == pieces.ends.size()) window.replies_in_pieces.erase(held);
}

}  // namespace

std::string call_too_large_text(std::size_t bytes) {
  return "Invalid call: " + std::to_string(bytes) + " bytes, at most " + std::to_string(kMaxCallBytes);
}

void set_answer_observer(std::function<void(const std::string& name)> observer) {
  answer_observer() = std::move(observer);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<HostWindow*>(data);
  auto host = window->host.lock();
  if (!host) {
    // The window outlived its host (the application is ending): the call still gets its answer.
    make_reply(reply, message, "")(false, std::string(kNoHandlerError));
    return TRUE;
  }

  if (!is_app_page(window->view)) {
    spdlog::warn("Refused a call from a foreign page in window {}", window->label);
    make_reply(reply, message, "")(false, std::string(kForeignPageError));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    // Anything but one JSON text is refused unread: its size is not known before it is walked.
    make_reply(reply, message, "")(false, std::string(kNotTextCallError));
    return TRUE;
  }
  const auto start = std::chrono::steady_clock::now();
  CallText text(jsc_value_to_string(message));
  const std::size_t size = text.size();
  if (text.view().starts_with(kPieceHead)) {
    read_piece(*window, std::move(text), reply, jsc_value_get_context(message));
  } else if (text.view().starts_with(kReplyPieceHead)) {
    answer_reply_piece(*window, text.view(), reply, jsc_value_get_context(message));
  } else {
    read_text_call(*window, std::move(text), reply, jsc_value_get_context(message));
  }
  note_time("", size, start);
  return TRUE;
}

}  // namespace tessary::host
