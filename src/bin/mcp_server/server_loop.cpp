#include "bin/mcp_server/server_loop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <span>
#include <string_view>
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
  // The main thread has handled one queued message.
  void handled() {
    std::lock_guard lock(mutex_);
    --unhandled_;
  }
  // Whether a message is queued or in progress on the main thread: then another one read must be
  // queued behind it; else the reader may handle it itself without overtaking one.
  bool must_queue() {
    std::lock_guard lock(mutex_);
    return unhandled_ != 0;
  }
  // Counts a message about to be pushed for the main thread (which calls `handled` after it).
  void count_queued_message() {
    std::lock_guard lock(mutex_);
    ++unhandled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::pair<QueuedItem, std::size_t>> items_;
  std::size_t queued_bytes_ = 0;
  std::size_t unhandled_ = 0;  // messages queued or being handled on the main thread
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

// Errors are dropped: a client that closed its end just stops getting answers.
void write_all(int fd, std::span<const std::string_view> parts) {
  std::array<iovec, 3> vectors{};
  std::size_t count = 0;
  for (std::string_view part : parts) {
    if (!part.empty()) vectors[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  std::size_t first = 0;
  while (first < count) {
    ssize_t n = ::writev(fd, vectors.data() + first, static_cast<int>(count - first));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    auto written = static_cast<std::size_t>(n);
    while (first < count && written >= vectors[first].iov_len) written -= vectors[first++].iov_len;
    if (first < count) {
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + written;
      vectors[first].iov_len -= written;
    }
  }
}

std::string content_length_header(std::size_t body_bytes) {
  return "Content-Length: " + std::to_string(body_bytes) + "\r\n\r\n";
}

// A reply body in the framing of its request.
void write_reply(int fd, std::string_view body, Framing framing) {
  if (framing == Framing::line) {
    const std::string_view parts[] = {body, "\n"};
    write_all(fd, parts);
    return;
  }
  const std::string header = content_length_header(body.size());
  const std::string_view parts[] = {header, body};
  write_all(fd, parts);
}

// The same for a reply in a buffer of ours. A header framing puts the header in front of the body
// in the buffer and writes one piece: written after a header of its own, the body lands in the
// pipe's pages at an offset that differs from its offset in memory, and the kernel's copy of a
// megabyte misaligned that way took three times as long as the move of the body here.
void write_reply(int fd, std::string& body, Framing framing) {
  if (framing == Framing::line) {
    write_reply(fd, std::string_view(body), framing);
    return;
  }
  body.insert(0, content_length_header(body.size()));
  const std::string_view parts[] = {body};
  write_all(fd, parts);
}

// The reply to a plain request: the id spliced between the fixed texts, which are written from
// where they stand rather than copied into a reply first (the catalogue is some kilobytes).
void write_plain_reply(int fd, const PlainRequest& request, Framing framing, std::string& head) {
  const std::string_view rest = reply_after_id(request.method);
  head.clear();
  if (framing == Framing::header)
    head += content_length_header(kReplyBeforeId.size() + request.id.size() + rest.size());
  head += kReplyBeforeId;
  head += request.id;
  const std::string_view parts[] = {head, rest, framing == Framing::line ? "\n" : ""};
  write_all(fd, parts);
}

// Reply buffers keep their capacity from one request to the next (a large reply would otherwise
// take fresh pages each time), unless one grew past this.
constexpr std::size_t kKeptBufferBytes = 8 * 1024 * 1024;

void release_if_large(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

// A pipe of the default 64 KiB takes a megabyte reply in sixteen rounds of the reader waking up;
// at 1 MiB (the unprivileged limit) it usually takes it in one. Not a pipe, or not allowed: as is.
void widen_output_pipe(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) (void)::fcntl(fd, F_SETPIPE_SZ, 1024 * 1024);
}

// A run can last long, and only a request handled on the main thread can be cancelled (the
// reader thread goes on reading meanwhile).
bool is_run_request(const Json& request) {
  if (!request.is_object()) return false;
  auto method = request.find("method");
  if (method == request.end() || !method->is_string() || *method != "tools/call") return false;
  auto params = request.find("params");
  if (params == request.end() || !params->is_object()) return false;
  auto name = params->find("name");
  return name != params->end() && name->is_string() && *name == "run_now";
}

struct Output {
  int fd;
  ServerState& state;
};

// Handles one parsed message and writes its answer, unless the client cancelled it meanwhile.
void answer(const Json& request, std::string_view id, Framing framing, const CancelSignal& signal, Output& output,
            std::string& reply) {
  if (request.is_discarded()) {
    write_reply(output.fd, std::string_view(parse_error_reply()), framing);
    return;
  }
  const bool answered = handle_request(request, id, output.state, signal, reply);
  // A request the client cancelled gets no answer; it has stopped waiting for one.
  if (answered && !signal.requested.load()) write_reply(output.fd, reply, framing);
  release_if_large(reply);
  release_if_large(output.state.tool_text);
}

// Reads every message. One that arrives while the main thread has nothing queued or in progress
// is handled right here (a round trip then wakes one thread, not two); a run, and everything that
// arrives while the main thread is busy, is queued for the main thread in order. Only the main
// thread's request can be cancelled: this thread reads the cancellation meanwhile. A ping or
// tools/list in its usual form is answered from its text, without a parsed value.
void read_messages(int input_fd, MessageQueue& queue, RunningRequest& running, Output output) {
  MessageReader reader(input_fd);
  std::string reply;
  const CancelSignal never_cancelled;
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
    if ((*next)->body.find("notifications/cancelled") != std::string::npos) {
      Json request = parse_message((*next)->body);
      if (is_cancellation(request)) {
        forward_cancellation(request, running);
        continue;  // a notification: nothing to answer
      }
    }
    if (!queue.must_queue()) {
      if (auto plain = read_plain_request((*next)->body)) {
        write_plain_reply(output.fd, *plain, (*next)->framing, reply);
        continue;
      }
      Json request = parse_message((*next)->body);
      if (!is_run_request(request)) {
        answer(request, id_text(request, (*next)->body), (*next)->framing, never_cancelled, output, reply);
        continue;
      }
    }
    // Queued as text, parsed when its turn comes.
    const std::size_t bytes = (*next)->body.size();
    queue.count_queued_message();
    queue.push({QueuedItem::Kind::message, (*next)->framing, std::move((*next)->body), {}}, bytes);
  }
}

}  // namespace

int serve(ServerState& state, int input_fd, int output_fd) {
  widen_output_pipe(output_fd);
  MessageQueue queue;
  RunningRequest running;
  std::thread reader(read_messages, input_fd, std::ref(queue), std::ref(running), Output{output_fd, state});
  Output output{output_fd, state};
  std::string reply;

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
    const std::string id = request.is_discarded() ? std::string() : id_text(request, item.body);
    item.body = std::string();
    CancelSignal signal;
    {
      std::lock_guard lock(running.mutex);
      running.id = request.is_object() && request.contains("id") ? request["id"] : Json();
      running.signal = &signal;
    }
    answer(request, id, item.framing, signal, output, reply);
    {
      std::lock_guard lock(running.mutex);
      running.signal = nullptr;
    }
    queue.handled();
  }
  reader.join();
  return exit_status;
}

}  // namespace tessary::mcp
