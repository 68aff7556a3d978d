/*
 * Accepts connections on a loopback port and gives each its own thread, which reads one request,
 * records it, takes a reply and writes it. The acceptor, the connection threads and the test's own
 * calls share the reply queue, the recorded requests and the open sockets under one mutex. The
 * destructor first raises the stop flag, then wakes the blocked threads, and joins them before it
 * closes the listening socket and the pipe.
 */
#include "support/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tessary::testing {
namespace {

// The sizes are compared first because std::equal reads b for as long as a lasts.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// send may take only part of the data, so the sent part is dropped and the rest tried again.
// MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE, which would
// end the test process.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

std::string LoopbackHttpServer::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

LoopbackHttpServer::LoopbackHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("loopback server: socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the system picks a free one; getsockname writes it back into
  // address.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback server: bind");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once the socket and the pipe that the thread polls are ready.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shut down but not closed: a thread blocked in recv wakes up, and serve still closes its own
    // descriptor.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  (void)!::write(stop_pipe_[1], "x", 1);
  // The acceptor is joined first because it adds to connections_; after that the vector can be
  // walked without the lock, which the connection threads still need in order to finish.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpServer::enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void LoopbackHttpServer::set_default_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  default_reply_ = std::move(reply);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

LoopbackHttpServer::Reply LoopbackHttpServer::next_reply() {
  std::lock_guard lock(mutex_);
  // The default reply is copied and stays in place, while a queued one is used up.
  if (queue_.empty()) return default_reply_;
  Reply reply = std::move(queue_.front());
  queue_.pop_front();
  return reply;
}

void LoopbackHttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // A connection accepted after the destructor's pass over open_fds_ would not be shut down by
    // it, so it is closed here. The flag and the list are handled under one lock, so no socket
    // falls between the two.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackHttpServer::serve(int fd) {
  std::string data;
  char buffer[16384];
  std::size_t header_end = std::string::npos;
  // The headers may arrive in several pieces. If the client closes before the blank line,
  // header_end stays npos and nothing is recorded or answered.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  Request request;
  if (header_end != std::string::npos) {
    const std::string head = data.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const std::size_t space = request_line.find(' ');
    const std::size_t second = request_line.find(' ', space + 1);
    request.method = request_line.substr(0, space);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4
    // on.
    request.target = request_line.substr(space + 1, second - space - 1);
    std::size_t content_length = 0;
    // line_end marks the line break before the next header. After "GET /a HTTP/1.1" it is 15, so
    // the first header starts at 17; the last header has no break after it, and npos ends the
    // loop.
    while (line_end != std::string::npos && line_end < head.size()) {
      const std::size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      line_end = next;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
      if (same_name(line.substr(0, colon), "Content-Length")) content_length = std::stoul(value);
    }
    // Bytes that came along with the headers already belong to the body; the loop fetches only
    // what Content-Length still lacks.
    request.body = data.substr(header_end + 4);
    while (request.body.size() < content_length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the reply goes out, so a client that has its answer can already find its
      // request in requests(). The lock must end before next_reply, which takes the same mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const Reply reply = next_reply();
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // With cut_body a body of 20 bytes is announced as 1020, so the connection closes 1000 bytes
    // too early for the client.
    const std::size_t announced = reply.cut_body ? reply.body.size() + 1000 : reply.body.size();
    // Without a length the body lasts until the connection closes, which keeps the client of a
    // hanging reply waiting.
    if (!reply.hang) out += "Content-Length: " + std::to_string(announced) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (reply.hang) {
      out += reply.body;
      write_all(fd, out);
      std::unique_lock lock(mutex_);
      // The wait releases the mutex while it sleeps, so other connections are still served. The
      // condition also covers a stop raised before the wait began.
      stopped_cv_.wait(lock, [this] { return stopping_; });
    } else {
      out += reply.body;
      write_all(fd, out);
    }
  }
  std::lock_guard lock(mutex_);
  // Removed and closed under one lock, so the destructor cannot shut down a number that the system
  // has since given to another descriptor.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace tessary::testing
