// Events on their way to the pages. A flood (a command printing thousands of lines, a terminal
// running `cat` on a large file) would otherwise cost one script call per line or chunk; instead
// each window's events wait here and reach its page as one batch per frame, in order, each payload
// exactly as emitted.
//
// Two bounds keep a slow page from exhausting memory:
//   - `EventBacklog`: the bytes emitted but not yet taken by a page, across all windows. Past its
//     soft limit, threads that emit (terminal readers, running schedules) wait for the pages to
//     catch up, so a flooding program is slowed down the way a terminal slows it, and nothing is
//     lost. They wait only while pages are making progress: a page that took nothing for a while
//     (hung, or busy for seconds) no longer holds them.
//   - `PendingEvents`: one window's queue. Past its hard limit the oldest events are dropped; the
//     count travels with the next batch, and the page and the log both report it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::host {

inline constexpr std::chrono::milliseconds kEventFrame{16};
inline constexpr std::size_t kBacklogSoftLimit = 8u << 20;     // bytes emitted, not yet taken by a page
inline constexpr std::size_t kWindowQueueHardLimit = 64u << 20;  // bytes waiting for one window
inline constexpr std::chrono::milliseconds kStalledPageAfter{1000};
// Over the soft limit an emitter waits only while its own event name has more than this waiting:
// a quiet terminal's echo is never held behind another terminal's flood.
inline constexpr std::size_t kBacklogNameShare = 1u << 20;
// One script call carries at most this much and this many events (but always one event): a page
// that fell behind catches up in steps that leave its event loop free between them. The bytes
// bound what a terminal's flood hands over per call (a page that draws slowly takes one batch
// per drawn frame, so a small bound would cap its throughput); the count bounds the handlers run
// per call when the events are small (a schedule's output lines).
inline constexpr std::size_t kBatchByteLimit = 1u << 20;
inline constexpr std::size_t kBatchEventLimit = 4096;
// While another name had a small text lately (a key's echo in one terminal while another floods),
// a batch carries at most this much: the page takes it in a shorter task, and the echo's call,
// waiting for that task to end, runs sooner.
inline constexpr std::size_t kSharedBatchByteLimit = 256u << 10;
inline constexpr std::size_t kQuietTextBytes = 1024;
inline constexpr std::chrono::milliseconds kSharedPageTime{1000};
// A full batch still takes along small texts of other names waiting behind it: events of at most
// this size, this much in all, looking this many events ahead.
inline constexpr std::size_t kOvertakeEventLimit = 16u << 10;
inline constexpr std::size_t kOvertakeByteLimit = 64u << 10;
inline constexpr std::size_t kOvertakeScan = 4096;
// Calls of small texts passing a held batch that may be in flight at once.
inline constexpr int kSmallTextCallsInFlight = 4;
// A batch whose texts come to at least this much hands them to the page as one body of raw bytes
// (fetched from the app's scheme) instead of script strings; smaller ones (a key's echo) travel
// in the call itself and spare the page the fetch's round trip.
inline constexpr std::size_t kEventBodyMinBytes = 16u << 10;

// One window's waiting events.
class PendingEvents {
 public:
  explicit PendingEvents(std::size_t byte_limit = kWindowQueueHardLimit) : byte_limit_(byte_limit) {}

  // Queues an event; `payload_json` is the payload's JSON text. Answers the bytes the queue gave
  // up to stay within its limit (the oldest events go first; the newest event is always kept).
  std::size_t push(std::string_view name, std::string payload_json);
  // Queues an event whose payload is a text that reaches the page as it is, without JSON escaping
  // (terminal output is mostly escape sequences, which JSON would write as six characters each).
  // `text` must be valid UTF-8 without NUL: it travels as one string value of the script call.
  std::size_t push_text(std::string_view name, std::string text);

  struct Batch {
    // [[name, payload], ...] in the order pushed; an event pushed as text is [name] alone, and its
    // text is the next one of `texts`.
    std::string json;
    std::vector<std::string> texts;
    std::size_t count = 0;      // events in `json`
    std::size_t bytes = 0;      // their counted size
    std::size_t dropped = 0;    // events given up since the last batch
    std::vector<std::string> names;  // the names of its events, each once
    std::vector<std::size_t> name_bytes;  // the counted size of each name's events
    std::vector<std::size_t> text_names;  // for each of `texts`, its name's place in `names`
    // For each of `names`: all its events here are texts of at most kOvertakeEventLimit (a key's
    // echo), which need not wait for the others' body (see Host::Impl::call_page).
    std::vector<bool> name_small;
    bool texts_only = true;  // no event of the batch has a JSON payload
  };
  // Takes the oldest waiting events as one batch of at most `byte_limit` bytes and `event_limit`
  // events, or of the one oldest event when that alone is larger (empty `json` when nothing waits);
  // a full batch takes along small texts of other names waiting behind it (see the limits above).
  Batch take(std::size_t byte_limit = kBatchByteLimit, std::size_t event_limit = kBatchEventLimit);
  // Takes only small texts (see the overtaking limits) of names other than `busy`, each the first
  // waiting event of its name, up to the first event that is not a text: what may pass a batch
  // the page still holds (a key's echo in one terminal while another floods it).
  Batch take_small_texts(const std::vector<std::string>& busy);
  // Forgets everything waiting (a page that loads again); answers the bytes forgotten.
  std::size_t clear();

  bool empty() const { return events_.empty(); }
  // The name of the next event to go; empty when nothing waits.
  std::string_view front_name() const { return events_.empty() ? std::string_view() : events_.front().name; }
  std::size_t bytes() const { return bytes_; }
  // Events ever pushed, and whether one of the first `pushed_before` of them still waits here: an
  // answer that must follow the events pushed so far notes `pushed()` and waits while this holds.
  std::uint64_t pushed() const { return pushed_; }
  bool waits_for(std::uint64_t pushed_before) const {
    return !events_.empty() && events_.front().serial <= pushed_before;
  }

 private:
  struct Event {
    std::string name;
    std::string payload;
    bool is_text = false;  // `payload` is the text itself, not JSON
    std::uint64_t serial = 0;  // 1 for the first event pushed, and so on
    std::size_t size() const { return name.size() + payload.size(); }
  };
  std::size_t push_event(Event event);
  static void add_to(Batch& batch, Event& event);
  // Moves small texts of names not in `left_behind` from the front part of the queue into `batch`.
  void add_small_texts(Batch& batch, std::vector<std::string> left_behind, std::size_t event_limit);
  std::size_t byte_limit_;
  std::deque<Event> events_;
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
  std::uint64_t pushed_ = 0;
};

// Bytes emitted and not yet taken by any page; shared by the emitting threads and the main thread.
class EventBacklog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EventBacklog(std::size_t soft_limit = kBacklogSoftLimit,
                        std::chrono::milliseconds stalled_after = kStalledPageAfter,
                        std::size_t name_share = kBacklogNameShare)
      : soft_limit_(soft_limit), stalled_after_(stalled_after), name_share_(name_share) {}

  // Counts `bytes` more of event `name`; from a thread other than the main one, first waits while
  // the backlog is over the soft limit, more than the name's share of it is of `name`, and a page
  // took something within the stall time (or until `close`).
  void add(std::size_t bytes, bool may_wait, std::string_view name = {});
  // Counts `bytes` fewer (of `name` when given); `taken_by_page` marks progress (a page finished a
  // batch). Bytes given up without a name leave the names' counts as they are until the backlog
  // is empty.
  void release(std::size_t bytes, bool taken_by_page, std::string_view name = {});
  // Wakes every waiting thread for good (the host is going away).
  void close();

  std::size_t bytes() const;

 private:
  std::size_t soft_limit_;
  std::chrono::milliseconds stalled_after_;
  std::size_t name_share_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t bytes_ = 0;
  std::map<std::string, std::size_t, std::less<>> name_bytes_;
  Clock::time_point last_progress_ = Clock::now();
  bool closed_ = false;
};

}  // namespace tessary::host
