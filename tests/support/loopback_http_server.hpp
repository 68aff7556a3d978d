// A small HTTP/1.1 server on 127.0.0.1 that plays remote APIs (model chat, plan usage) in tests.
// It answers each connection with the next queued reply (or the default one), one request per
// connection, and records every request exactly as it arrived: method, target, headers in order,
// body. A reply can also hang (headers, then nothing until the server stops) or promise more
// body than it sends.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessary::testing {

class LoopbackHttpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string method;
    std::string target;  // path and query
    Headers headers;     // in the order received, names as sent
    std::string body;
    // The value of the first header of that name (case-insensitive), or "" when absent.
    std::string header(std::string_view name) const;
  };

  struct Reply {
    int status = 200;
    std::string body;
    Headers headers = {{"Content-Type", "application/json"}};
    bool hang = false;            // send the status line and headers, then never finish
    bool cut_body = false;        // announce more body than is sent, then close
  };

  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const { return port_; }

  void enqueue(Reply reply);
  // Answered once the queue is empty (at first: 404 with an empty body).
  void set_default_reply(Reply reply);
  std::vector<Request> requests() const;
  std::size_t request_count() const;

 private:
  void accept_loop();
  void serve(int fd);
  Reply next_reply();

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::deque<Reply> queue_;
  Reply default_reply_{404, "", {}, false, false};
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
};

}  // namespace tessary::testing
