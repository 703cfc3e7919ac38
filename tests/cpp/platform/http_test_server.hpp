#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests: each accepted connection gets its own
// thread; the handler is called for every request read on it until it closes the connection or
// the client does. Every socket wait is bounded, so a misbehaving test ends instead of hanging.
// Also a CONNECT proxy that records the targets it was asked for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing {

constexpr int kSocketWaitMs = 10'000;

struct RawRequest {
  std::string method, target, head, body;  // head: request line and header lines, raw
  // The value of header `name` (ASCII case-insensitive), if present.
  std::optional<std::string> header(std::string_view name) const {
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      std::size_t end = head.find("\r\n", pos + 2);
      std::string_view line(head.data() + pos + 2, (end == std::string::npos ? head.size() : end) - pos - 2);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos && colon == name.size()) {
        bool same = true;
        for (std::size_t i = 0; i < colon; ++i) {
          char a = line[i], b = name[i];
          if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
          if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
          if (a != b) same = false;
        }
        if (same) {
          std::string_view v = line.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
          return std::string(v);
        }
      }
      pos = end;
    }
    return std::nullopt;
  }
};

inline bool wait_fd(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, kSocketWaitMs) > 0;
}

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads one request (headers and a content-length body); nullopt on EOF or timeout.
  std::optional<RawRequest> read_request() {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    RawRequest r;
    r.head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t sp1 = r.head.find(' '), sp2 = r.head.find(' ', sp1 + 1);
    r.method = r.head.substr(0, sp1);
    r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t len = 0;
    if (auto cl = r.header("content-length")) len = std::stoul(*cl);
    while (buf_.size() < len)
      if (!fill()) return std::nullopt;
    r.body = buf_.substr(0, len);
    buf_.erase(0, len);
    return r;
  }
  bool send(std::string_view data) {
    while (!data.empty()) {
      if (!wait_fd(fd_, POLLOUT)) return false;
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Closes with an RST instead of a FIN.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::string take_buffered() { return std::exchange(buf_, {}); }

 private:
  bool fill() {
    if (fd_ < 0 || !wait_fd(fd_, POLLIN)) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

inline int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Accepts connections on a thread and hands each to `on_connection` on a thread of its own.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(Connection&)> on_connection) : on_connection_(std::move(on_connection)) {
    fd_ = listen_loopback(port_);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackListener() {
    stop_ = true;
    accept_thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int port() const { return port_; }
  int connections() const { return accepted_; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++accepted_;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, c] {
        Connection conn(c);
        on_connection_(conn);
      });
    }
  }
  std::function<void(Connection&)> on_connection_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

// Serves requests with `handler` (which writes the whole answer itself) until either side closes.
class TestServer {
 public:
  using Handler = std::function<void(Connection&, const RawRequest&)>;
  explicit TestServer(Handler handler)
      : handler_(std::move(handler)), listener_([this](Connection& c) {
          while (c.open()) {
            auto r = c.read_request();
            if (!r) return;
            {
              std::lock_guard lock(mu_);
              requests_.push_back(*r);
            }
            handler_(c, *r);
          }
        }) {}
  int port() const { return listener_.port(); }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }
  int connections() const { return listener_.connections(); }
  std::vector<RawRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  Handler handler_;
  std::mutex mu_;
  std::vector<RawRequest> requests_;
  LoopbackListener listener_;  // last: its threads stop before the members above go
};

// A whole HTTP/1.1 answer with a content-length.
inline std::string answer(int status, std::string_view reason, std::string_view body,
                          std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// A CONNECT proxy: records each target, then splices bytes both ways.
class ConnectProxy {
 public:
  ConnectProxy()
      : listener_([this](Connection& c) {
          auto r = c.read_request();
          if (!r) return;
          {
            std::lock_guard lock(mu_);
            targets_.push_back(r->method + " " + r->target);
          }
          if (r->method != "CONNECT") {
            c.send(answer(502, "Bad Gateway", "only CONNECT"));
            return;
          }
          std::size_t colon = r->target.rfind(':');
          std::string host = r->target.substr(0, colon);
          int port = std::stoi(r->target.substr(colon + 1));
          // Loopback targets only: the proxy never reaches out further.
          if (host != "127.0.0.1" && host != "localhost") {
            c.send(answer(403, "Forbidden", ""));
            return;
          }
          int up = connect_loopback(port);
          if (up < 0) {
            c.send(answer(502, "Bad Gateway", ""));
            return;
          }
          c.send("HTTP/1.1 200 Connection established\r\n\r\n");
          std::string early = c.take_buffered();
          if (!early.empty()) ::send(up, early.data(), early.size(), MSG_NOSIGNAL);
          splice(c.fd(), up);
          ::close(up);
        }) {}
  int port() const { return listener_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<std::string> targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  static void splice(int a, int b) {
    char buf[65536];
    for (;;) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, kSocketWaitMs) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        int to = i == 0 ? b : a;
        if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }
  std::mutex mu_;
  std::vector<std::string> targets_;
  LoopbackListener listener_;
};

// Bounds a test's run time: a hang ends the test binary instead of the whole suite waiting.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds = 60) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
};

// Sets or clears environment variables for one scope and restores them afterwards.
class EnvScope {
 public:
  EnvScope& set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
    return *this;
  }
  EnvScope& clear(const char* name) {
    remember(name);
    ::unsetenv(name);
    return *this;
  }
  ~EnvScope() {
    for (auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    for (auto& s : saved_)
      if (s.first == name) return;
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Clears every proxy variable (both cases) for the scope.
inline void clear_proxy_env(EnvScope& env) {
  for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                        "NO_PROXY", "no_proxy"})
    env.clear(v);
}

}  // namespace brenvik::testing
