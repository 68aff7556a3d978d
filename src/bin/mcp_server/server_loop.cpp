#include "bin/mcp_server/server_loop.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace tessary::mcp {
namespace {

struct QueuedItem {
  enum class Kind { message, end, fatal } kind = Kind::end;
  Framing framing = Framing::line;
  std::string body;  // the message text, parsed when its turn comes
  std::string error;
};

// The request being handled on the main thread, as far as cancellation is concerned.
struct RunningRequest {
  std::mutex mutex;
  Json id;
  CancelSignal* signal = nullptr;
};

// Message text read but not yet handled is bounded by this.
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;

// Holds at most kMaxQueuedBytes of message text (and always at least one message): when full,
// the reader waits, so a client that writes faster than requests are handled is slowed down
// instead of growing the server.
class MessageQueue {
 public:
  void push(QueuedItem item, std::size_t bytes) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return queued_bytes_ == 0 || queued_bytes_ + bytes <= kMaxQueuedBytes; });
      queued_bytes_ += bytes;
      items_.push_back({std::move(item), bytes});
    }
    ready_.notify_one();
  }
  QueuedItem pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty(); });
    auto [item, bytes] = std::move(items_.front());
    items_.pop_front();
    queued_bytes_ -= bytes;
    lock.unlock();
    room_.notify_one();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::pair<QueuedItem, std::size_t>> items_;
  std::size_t queued_bytes_ = 0;
};

bool is_cancellation(const Json& request) {
  if (!request.is_object()) return false;
  auto method = request.find("method");
  return method != request.end() && method->is_string() && *method == "notifications/cancelled";
}

void forward_cancellation(const Json& notification, RunningRequest& running) {
  auto params = notification.find("params");
  if (params == notification.end() || !params->is_object()) return;
  auto request_id = params->find("requestId");
  if (request_id == params->end() || !(request_id->is_string() || request_id->is_number())) return;
  std::lock_guard lock(running.mutex);
  if (running.signal != nullptr && running.id == *request_id) running.signal->requested.store(true);
}

void read_messages(int input_fd, MessageQueue& queue, RunningRequest& running) {
  MessageReader reader(input_fd);
  while (true) {
    auto next = reader.next();
    if (!next) {
      queue.push({QueuedItem::Kind::fatal, Framing::line, {}, next.error()}, 0);
      return;
    }
    if (!*next) {
      queue.push({QueuedItem::Kind::end, Framing::line, {}, {}}, 0);
      return;
    }
    // Only a cancellation is read here, so it reaches the run in progress; everything else is
    // queued as text and parsed when its turn comes.
    if ((*next)->body.find("notifications/cancelled") != std::string::npos) {
      Json request = parse_message((*next)->body);
      if (is_cancellation(request)) {
        forward_cancellation(request, running);
        continue;  // a notification: nothing to answer
      }
    }
    const std::size_t bytes = (*next)->body.size();
    queue.push({QueuedItem::Kind::message, (*next)->framing, std::move((*next)->body), {}}, bytes);
  }
}

// Errors are dropped: a client that closed its end just stops getting answers.
void write_all(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

int serve(ServerState& state, int input_fd, int output_fd) {
  MessageQueue queue;
  RunningRequest running;
  std::thread reader(read_messages, input_fd, std::ref(queue), std::ref(running));

  int exit_status = 0;
  while (true) {
    QueuedItem item = queue.pop();
    if (item.kind == QueuedItem::Kind::end) break;
    if (item.kind == QueuedItem::Kind::fatal) {
      std::fprintf(stderr, "tessary-mcp: read error: %s\n", item.error.c_str());
      std::fflush(stderr);
      exit_status = 1;
      break;
    }
    Json request = parse_message(item.body);
    item.body = std::string();
    if (request.is_discarded()) {
      write_all(output_fd, frame_reply(parse_error_reply(), item.framing));
      continue;
    }

    CancelSignal signal;
    {
      std::lock_guard lock(running.mutex);
      running.id = request.is_object() && request.contains("id") ? request["id"] : Json();
      running.signal = &signal;
    }
    auto reply = handle_request(request, state, signal);
    {
      std::lock_guard lock(running.mutex);
      running.signal = nullptr;
    }
    // A request the client cancelled gets no answer; it has stopped waiting for one.
    if (reply && !signal.requested.load()) write_all(output_fd, frame_reply(std::move(*reply), item.framing));
  }
  reader.join();
  return exit_status;
}

}  // namespace tessary::mcp
