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
  Json request;  // discarded when the body was not JSON
  std::string error;
};

// The request being handled on the main thread, as far as cancellation is concerned.
struct RunningRequest {
  std::mutex mutex;
  Json id;
  CancelSignal* signal = nullptr;
};

class MessageQueue {
 public:
  void push(QueuedItem item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }
  QueuedItem pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty(); });
    QueuedItem item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<QueuedItem> items_;
};

// Deeper values are refused like text that is not JSON: copying, comparing and writing a value
// recurse, and a megabyte of brackets would otherwise exhaust the stack.
constexpr int kMaxNestingDepth = 512;

struct TooDeep {};

// The request, or a discarded value when the body is not JSON or nests too deeply.
Json parse_request(const std::string& body) {
  try {
    return Json::parse(
        body,
        [](int depth, Json::parse_event_t, Json&) {
          if (depth > kMaxNestingDepth) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return Json(Json::value_t::discarded);
  }
}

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
      queue.push({QueuedItem::Kind::fatal, Framing::line, {}, next.error()});
      return;
    }
    if (!*next) {
      queue.push({QueuedItem::Kind::end, Framing::line, {}, {}});
      return;
    }
    Json request = parse_request((*next)->body);
    if (is_cancellation(request)) {
      forward_cancellation(request, running);
      continue;  // a notification: nothing to answer
    }
    queue.push({QueuedItem::Kind::message, (*next)->framing, std::move(request), {}});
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
    if (item.request.is_discarded()) {
      write_all(output_fd, frame_reply(parse_error_reply(), item.framing));
      continue;
    }

    CancelSignal signal;
    {
      std::lock_guard lock(running.mutex);
      running.id = item.request.is_object() && item.request.contains("id") ? item.request["id"] : Json();
      running.signal = &signal;
    }
    auto reply = handle_request(item.request, state, signal);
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
